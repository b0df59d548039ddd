// Carnet de vol : ligne d'un vol enregistré, totaux, corrections à la main, CSV ; la ligne
// survit à l'éviction de la trace et garde les corrections du pilote.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import {
  correctedEntry, formatLogDuration, logbookCsv, logbookEntryFromTrack, logbookTotals, logbookTotalsBySource, parseDuration,
} from '../../frontend/src/js/flight/logbookModel.js';
import {
  correctLogbookEntry, fitToWidth, getLogbookEntries, PENDING_LOGBOOK_KEY, recordLogbookForTrack, reloadLogbook,
  restorePendingLogbookLines, setLogbookDependencies,
} from '../../frontend/src/js/flight/LogbookManager.js';

// Hors cales 23:40:00Z le 31/12/2026, décollage 23:52:30, atterrissage 00:47:10 (le 1er janvier),
// sur cales 00:55:00 : bloc 75 min, vol 54 min 40 s → 55 min (arrondi à la minute).
const OFF = Date.UTC(2026, 11, 31, 23, 40, 0);
const doc = {
  id: 'trk-1', name: 'LFPN → LFOB · 31/12', startedAt: OFF, endedAt: OFF + 75 * 60000, source: 'flight',
  departure: { code: 'LFPN', name: 'Toussus-le-Noble' }, arrival: { code: '', name: "Beauvais-Tillé" },
  events: [
    { type: 'offBlock', tMs: OFF },
    { type: 'takeoff', tMs: OFF + 12 * 60000 + 30000 },
    { type: 'landing', tMs: OFF + 67 * 60000 + 10000 },
    { type: 'onBlock', tMs: OFF + 75 * 60000 },
  ],
  points: { t: [0, 4500], lat: [4875190, 4945440], lon: [210619, 211278], alt: [538, 359], gs: [5, 2], trk: [0, 0] },
};

describe('logbookEntryFromTrack', () => {
  test('date, terrains, instants et temps du vol', () => {
    const e = logbookEntryFromTrack(doc, { aircraft: 'F-GKAB (DR400)' });
    assert.equal(e.id, 'log-trk-1');
    assert.equal(e.date, '2026-12-31');
    assert.equal(e.departure, 'LFPN');
    assert.equal(e.arrival, 'Beauvais-Tillé');
    assert.equal(e.blockMin, 75);
    assert.equal(e.flightMin, 55);
    assert.equal(e.landings, 1);
    assert.equal(e.aircraft, 'F-GKAB (DR400)');
  });
});

describe('parseDuration / formatLogDuration', () => {
  const cases = [['1h05', 65], ['1:05', 65], ['65', 65], ['2h', 120], ['0h50', 50], ['1h75', null], ['abc', null], ['', null]];
  for (const [text, want] of cases) test(`${text || '(vide)'} → ${want}`, () => assert.equal(parseDuration(text), want));
  test('affichage h:mm', () => {
    assert.equal(formatLogDuration(65), '1:05');
    assert.equal(formatLogDuration(0), '0:00');
    assert.equal(formatLogDuration(600), '10:00');
  });
});

describe('correctedEntry', () => {
  const e = logbookEntryFromTrack(doc);
  test('corrige temps, atterrissages et remarques', () => {
    const c = correctedEntry(e, { blockText: '1h20', flightText: '1:00', landings: '3', remarks: '  Tours de piste  ' });
    assert.deepEqual([c.blockMin, c.flightMin, c.landings, c.remarks, c.edited], [80, 60, 3, 'Tours de piste', true]);
  });
  test('refuse un vol plus long que le bloc, une durée illisible, des atterrissages négatifs', () => {
    assert.throws(() => correctedEntry(e, { blockText: '0h30', flightText: '0h40', landings: '1' }), /dépasser/);
    assert.throws(() => correctedEntry(e, { blockText: 'x', flightText: '0h40', landings: '1' }), /bloc illisible/);
    assert.throws(() => correctedEntry(e, { blockText: '1h', flightText: '0h40', landings: '-1' }), /atterrissages/);
  });
});

describe('logbookCsv', () => {
  test('en-tête, dates ISO, ordre chronologique, guillemets, formule neutralisée, totaux', () => {
    const a = { ...logbookEntryFromTrack(doc, { aircraft: 'F-GKAB' }), remarks: 'Vent "fort", rafales' };
    const b = { ...logbookEntryFromTrack({ ...doc, id: 'trk-0', startedAt: OFF - 86400000, events: doc.events.map((ev) => ({ ...ev, tMs: ev.tMs - 86400000 })) }), remarks: '=1+1' };
    const lines = logbookCsv([a, b]).split('\r\n');
    assert.equal(lines[0].split(',').length, 15);
    assert.equal(lines[1].split(',')[0], '2026-12-30');
    assert.equal(lines[2], "2026-12-31,F-GKAB,LFPN,Beauvais-Tillé,2026-12-31T23:40:00Z,2026-12-31T23:52:30Z,2027-01-01T00:47:10Z,2027-01-01T00:55:00Z,1:15,0:55,75,55,1,non,\"Vent \"\"fort\"\", rafales\"");
    assert.ok(lines[1].endsWith(",'=1+1"));
    assert.equal(lines[3], 'total,,,,,,,,2:30,1:50,150,110,2,,2 vols');
    assert.equal(lines[4], '');
  });
  test('totaux', () => {
    assert.deepEqual(logbookTotals([{ blockMin: 10, flightMin: 5, landings: 1 }, { blockMin: 20, flightMin: 15, landings: 2 }]),
      { flights: 2, blockMin: 30, flightMin: 20, landings: 3 });
  });
});

describe('LogbookManager', () => {
  test('une ligne par vol, gardée à part ; une ligne corrigée garde les corrections', async () => {
    const rows = new Map();
    setLogbookDependencies({
      hasDb: () => true,
      list: async () => [...rows.values()],
      put: async (e) => { rows.set(e.id, e); },
      aircraft: async () => ({ registration: 'F-GKAB', type: 'DR400' }),
      render: () => {},
    });
    await reloadLogbook();
    await recordLogbookForTrack(doc);
    assert.equal(rows.get('log-trk-1').blockMin, 75);
    assert.equal(rows.get('log-trk-1').aircraft, 'F-GKAB (DR400)');
    await correctLogbookEntry('log-trk-1', { blockText: '1h20', flightText: '1h00', landings: '2', remarks: 'corrigé' });
    await recordLogbookForTrack(doc);  // le même vol stocké de nouveau (renommage, reprise)
    assert.equal(rows.get('log-trk-1').blockMin, 80);
    assert.equal(getLogbookEntries().length, 1);
    setLogbookDependencies();
  });
});

describe('séances au simulateur', () => {
  // Un vol de 75/55 min et deux séances de 60/45 et 30/20 min : totalisées à part.
  const flight = logbookEntryFromTrack(doc);
  const sim = (id, day, block, fl) => ({
    ...logbookEntryFromTrack({ ...doc, id, source: 'simulation', startedAt: OFF + day * 86400000, events: [] }),
    blockMin: block, flightMin: fl, landings: 1,
  });
  const list = [flight, sim('s1', 1, 60, 45), sim('s2', 2, 30, 20)];
  test('totaux des vols et du simulateur à part', () => {
    assert.deepEqual(logbookTotalsBySource(list), {
      flights: { flights: 1, blockMin: 75, flightMin: 55, landings: 1 },
      simulator: { flights: 2, blockMin: 90, flightMin: 65, landings: 2 },
    });
  });
  test('CSV : la ligne des vols, puis celle du simulateur', () => {
    const lines = logbookCsv(list).split('\r\n');
    assert.equal(lines[2].split(',')[13], 'oui');
    assert.equal(lines[4], 'total,,,,,,,,1:15,0:55,75,55,1,,1 vol');
    assert.equal(lines[5], 'total,,,,,,,,1:30,1:05,90,65,2,oui,2 séances au simulateur');
  });
});

describe('fitToWidth', () => {
  const measure = (s) => Array.from(s).length;  // un caractère = 1 mm
  const cases = [
    ['LFPN', 10, 'LFPN'],
    ['Aérodrome de Saint-Cyr-l’École', 12, 'Aérodrome d…'],
    ['Toussus le Noble', 7, 'Toussu…'],
    ['abc', 0, ''],
  ];
  for (const [text, width, want] of cases) test(`${text} en ${width} mm`, () => {
    assert.equal(fitToWidth(text, width, measure), want);
    assert.ok(measure(fitToWidth(text, width, measure)) <= width);
  });
});

describe('écriture du carnet impossible', () => {
  const storage = () => {
    const m = new Map();
    return { getItem: (k) => (m.has(k) ? m.get(k) : null), setItem: (k, v) => m.set(k, String(v)), removeItem: (k) => m.delete(k) };
  };
  const SQLITE = 'database is locked';
  const SENTENCE = 'Le carnet de vol n’a pas pu être enregistré : la base de données du programme est indisponible, réessayez.';

  test('une correction refusée par la base : une phrase en français, pas le texte de SQLite', async () => {
    const rows = new Map();
    let fail = false;
    setLogbookDependencies({
      hasDb: () => true, storage: storage, list: async () => [...rows.values()],
      put: async (e) => { if (fail) throw SQLITE; rows.set(e.id, e); },
      aircraft: async () => ({}), render: () => {}, alert: () => {},
    });
    await reloadLogbook();
    await recordLogbookForTrack(doc);
    fail = true;
    const warn = console.warn;
    console.warn = () => {};
    try {
      await assert.rejects(correctLogbookEntry('log-trk-1', { blockText: '1h20', flightText: '1h00', landings: '2', remarks: '' }),
        (err) => err.message === SENTENCE && !err.message.includes('locked'));
    } finally {
      console.warn = warn;
    }
    assert.equal(rows.get('log-trk-1').blockMin, 75, 'la ligne stockée reste');
    setLogbookDependencies();
  });

  test('la ligne d’un vol stocké qui n’a pas pu être écrite est dite, puis refaite de la trace stockée', async () => {
    const rows = new Map();
    const store = storage();
    const alerts = [];
    let fail = true;
    setLogbookDependencies({
      hasDb: () => true, storage: () => store, list: async () => [...rows.values()],
      put: async (e) => { if (fail) throw SQLITE; rows.set(e.id, e); },
      aircraft: async () => ({ registration: 'F-GKAB', type: '' }), render: () => {}, alert: (m) => alerts.push(m),
    });
    await reloadLogbook();
    const warn = console.warn;
    console.warn = () => {};
    try {
      await assert.rejects(recordLogbookForTrack(doc));
    } finally {
      console.warn = warn;
    }
    assert.deepEqual(alerts, ['Le vol est enregistré, mais sa ligne du carnet n’a pas pu être écrite : elle sera refaite au prochain démarrage.']);
    assert.deepEqual(JSON.parse(store.getItem(PENDING_LOGBOOK_KEY)), ['trk-1']);
    // Prochain démarrage : la base répond ; un vol marqué mais supprimé depuis est oublié.
    fail = false;
    store.setItem(PENDING_LOGBOOK_KEY, JSON.stringify(['trk-1', 'trk-gone']));
    await reloadLogbook();
    const tracks = { 'trk-1': doc };
    const restored = await restorePendingLogbookLines(async (id) => tracks[id] ?? null);
    assert.equal(restored.length, 1);
    assert.deepEqual([rows.get('log-trk-1').blockMin, rows.get('log-trk-1').flightMin, rows.get('log-trk-1').aircraft], [75, 55, 'F-GKAB']);
    assert.deepEqual(JSON.parse(store.getItem(PENDING_LOGBOOK_KEY)), []);
    assert.equal(alerts.length, 1, 'la reprise ne dérange pas le pilote');
    setLogbookDependencies();
  });
});
