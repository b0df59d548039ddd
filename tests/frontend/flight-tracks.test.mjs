// Vols enregistrés : point de reprise, stockage des traces closes, reprise au démarrage, quota,
// renommage ; scrutateur du simulateur.
import { test, describe, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import {
  beginTrackRecording, recordFlightFix, endTrackRecording, recoverInterruptedTrack, buildTrackDocument,
  setTrackRecorderDependencies, LIVE_NAMESPACE,
} from '../../frontend/src/js/storage/TrackRecorderManager.js';
import {
  applyTrackQuota, formatTrackDuration, newFlightTrackId, saveFlightTrack, renameFlightTrack, setFlightTracksDependencies,
  getFlightTrackSummaries, trackQuotaWarning,
} from '../../frontend/src/js/storage/FlightTracksManager.js';
import { FlightRecorder } from '../../frontend/src/js/flight/FlightRecorder.js';
import { SimulationReceiver } from '../../frontend/src/js/flight/SimulationReceiver.js';

const T0 = Date.UTC(2026, 5, 1, 8, 0, 0);
const flush = () => new Promise((r) => setTimeout(r, 0));

// Base factice : cache et traces, journal des appels.
function fakeDb({ failPut = false } = {}) {
  const db = { cache: new Map(), calls: [], docs: new Map() };
  db.deps = {
    hasDb: () => true,
    getCache: async (ns, key) => db.cache.get(`${ns}/${key}`) ?? null,
    putCache: async (ns, key, value) => { db.calls.push(['put', ns, value.track.points.t.length]); db.cache.set(`${ns}/${key}`, value); },
    deleteCacheNamespace: async (ns) => { db.calls.push(['delete', ns]); db.cache.clear(); },
    saveTrack: async (doc) => {
      db.calls.push(['save', doc.id]);
      if (failPut) throw new Error('disque plein');
      db.docs.set(doc.id, doc);
    },
    findAirfield: async () => null,
    prepareAirfields: async () => {},
  };
  return db;
}

function* flight(start, { park = true } = {}) {
  let t = start;
  const push = (n, gs, alt) => { const out = []; for (let i = 0; i < n; i += 1) { out.push({ tMs: t, lat: 48.6, lon: 2.3 + t / 1e9, altFt: alt(i), gsKt: gs, trackDeg: 90 }); t += 1000; } return out; };
  yield* push(40, 10, () => 300);
  yield* push(10, 60, (i) => 400 + i * 20);
  yield* push(60, 90, () => 1500);
  yield* push(20, 20, () => 300);
  if (park) yield* push(181, 0, () => 300);
}

describe('point de reprise et stockage', () => {
  let db;
  beforeEach(() => {
    db = fakeDb();
    setTrackRecorderDependencies(db.deps);
  });

  test('entrer et sortir sans rouler n’écrit ni n’efface rien', async () => {
    beginTrackRecording('flight');
    recordFlightFix({ tMs: T0, lat: 48, lon: 2, altFt: 300, gsKt: 0, trackDeg: null });
    assert.equal(await endTrackRecording(), null);
    assert.deepEqual(db.calls, []);
  });

  test('premier point de reprise au point qui ouvre la trace, le suivant 30 s plus tard', async () => {
    beginTrackRecording('flight');
    for (let i = 0; i < 61; i += 1) recordFlightFix({ tMs: T0 + i * 1000, lat: 48, lon: 2 + i * 1e-4, altFt: 300, gsKt: 10, trackDeg: 90 });
    await flush();
    assert.deepEqual(db.calls.map((c) => c[0]), ['put', 'put', 'put']);
    assert.deepEqual(db.calls.map((c) => c[2]), [1, 7, 13], 'points gardés à 0, 30 et 60 s');
    assert.equal(await endTrackRecording(), null, 'sans décollage, rien n’est stocké');
    assert.deepEqual(db.calls.at(-1), ['delete', LIVE_NAMESPACE]);
  });

  test('une trace close au parking est stockée puis le point de reprise effacé', async () => {
    beginTrackRecording('flight');
    for (const f of flight(T0)) recordFlightFix(f);
    await flush(); await flush();
    const order = db.calls.map((c) => c[0]).filter((c) => c !== 'put');
    assert.deepEqual(order, ['save', 'delete']);
    assert.equal(db.docs.size, 1);
    assert.equal(await endTrackRecording(), null);
  });

  test('échec du stockage : le point de reprise reste, la reprise au démarrage suivant stocke le vol', async () => {
    const failing = fakeDb({ failPut: true });
    setTrackRecorderDependencies(failing.deps);
    beginTrackRecording('simulation');
    for (const f of flight(T0, { park: false })) recordFlightFix(f);
    assert.equal(await endTrackRecording(), null);
    assert.ok(!failing.calls.some((c) => c[0] === 'delete'), JSON.stringify(failing.calls));
    assert.equal(failing.cache.size, 1);
    // démarrage suivant, écriture rétablie
    const healed = fakeDb();
    healed.cache = failing.cache;
    setTrackRecorderDependencies(healed.deps);
    const doc = await recoverInterruptedTrack();
    assert.ok(doc);
    assert.equal(doc.source, 'simulation');
    assert.deepEqual(doc.events.map((e) => e.type), ['offBlock', 'takeoff', 'landing', 'onBlock'], 'la trace close entière, atterrissage compris');
    assert.equal(healed.cache.size, 0, 'point de reprise effacé après le stockage');
  });

  test('reprise après un arrêt brutal en vol : dernier événement le décollage', async () => {
    const rec = new FlightRecorder();
    rec.begin('flight');
    for (const f of [...flight(T0)].slice(0, 80)) rec.onFix(f);
    db.cache.set(`${LIVE_NAMESPACE}/current`, JSON.parse(JSON.stringify(rec.snapshot())));
    const doc = await recoverInterruptedTrack();
    assert.equal(doc.events.at(-1).type, 'takeoff');
    assert.equal(db.cache.size, 0);
    assert.equal(await recoverInterruptedTrack(), null, 'rien à reprendre ensuite');
  });

  test('document : nom, terrains à 3 NM, statistiques, « — » sans terrain', async () => {
    const rec = new FlightRecorder();
    rec.begin('flight');
    for (const f of flight(T0)) rec.onFix(f);
    const track = rec.snapshot() ?? null;
    assert.equal(track, null, 'trace close, enregistreur au repos');
    const rec2 = new FlightRecorder();
    rec2.begin('flight');
    let closed = null;
    for (const f of flight(T0)) closed = rec2.onFix(f) ?? closed;
    const radii = [];
    const doc = await buildTrackDocument(closed, {
      id: 'trk-x',
      findAirfield: async (p, r) => { radii.push(r); return radii.length === 1 ? { code: 'LFPN', name: 'Toussus' } : null; },
    });
    assert.deepEqual(radii, [3, 3]);
    assert.equal(doc.id, 'trk-x');
    assert.equal(doc.v, 1);
    assert.match(doc.name, /^LFPN → — · \d\d\D\d\d$/);
    assert.deepEqual(doc.departure, { code: 'LFPN', name: 'Toussus' });
    assert.equal(doc.arrival, null);
    assert.equal(doc.stats.landings, 1);
  });

  test('vol ouvert en vol à 2 800 ft : gardé, départ « en vol au départ », aucun terrain cherché', async () => {
    const rec = new FlightRecorder();
    rec.begin('simulation');
    for (let i = 0; i < 300; i += 1) {
      rec.onFix({ tMs: T0 + i * 1000, lat: 47.1, lon: 2.3 + i * 0.0008, altFt: 2800, gsKt: 110, trackDeg: 90, groundFt: i < 2 ? null : 600 });
    }
    const closed = rec.finish();
    assert.ok(closed, 'trace gardée');
    const radii = [];
    const doc = await buildTrackDocument(closed, { id: 'trk-air', findAirfield: async (p, r) => { radii.push(r); return null; } });
    assert.deepEqual(doc.departure, { code: '', name: 'en vol au départ' });
    assert.match(doc.name, /^en vol au départ → — · /);
    assert.deepEqual(radii, [], 'pas d’arrivée : aucun terrain cherché');
    assert.equal(doc.stats.flightMin, 5);
  });
});

describe('liste et quota', () => {
  let store;
  let alerts;
  beforeEach(() => {
    store = new Map();
    alerts = [];
    setFlightTracksDependencies({
      hasDb: () => true,
      list: async () => [...store.values()].map(({ points, ...s }) => s),
      get: async (id) => store.get(id) ?? null,
      put: async (doc) => { store.set(doc.id, structuredClone(doc)); },
      remove: async (id) => { store.delete(id); },
      alert: (m) => alerts.push(m),
      layer: async () => null,
      render: () => {},
    });
  });
  const doc = (i) => ({ id: `trk-${i}`, name: `Vol ${i}`, startedAt: T0 + i * 1000, points: { t: [] } });

  test('le dix-huitième avertit, le vingt et unième évince le plus ancien et le nomme', async () => {
    for (let i = 1; i <= 17; i += 1) await saveFlightTrack(doc(i), { notify: false });
    await saveFlightTrack(doc(18));
    assert.deepEqual(alerts, ['18 vols enregistrés sur 20. Au-delà de 20, le plus ancien sera supprimé automatiquement.']);
    await saveFlightTrack(doc(19), { notify: false });
    await saveFlightTrack(doc(20), { notify: false });
    alerts.length = 0;
    const out = await saveFlightTrack(doc(21));
    assert.deepEqual(out, { evicted: ['trk-1'], count: 20 });
    assert.equal(store.has('trk-1'), false);
    assert.deepEqual(alerts, ['Limite de 20 vols atteinte : le plus ancien, « Vol 1 », a été supprimé.']);
    // un vol repris plus ancien que les vingt est évincé aussitôt
    alerts.length = 0;
    const old = await saveFlightTrack(doc(0));
    assert.deepEqual(old.evicted, ['trk-0']);
    assert.match(alerts[0], /« Vol 0 »/);
    assert.equal(getFlightTrackSummaries()[0].id, 'trk-21');
    assert.equal('points' in getFlightTrackSummaries()[0], false);
  });

  test('sans id : refusé ; renommage : blanc refusé, 80 caractères coupés à 60', async () => {
    assert.deepEqual(await saveFlightTrack({ name: 'x' }), { evicted: [], count: 0 });
    await saveFlightTrack(doc(1), { notify: false });
    assert.equal(await renameFlightTrack('trk-1', '   '), false);
    assert.equal(await renameFlightTrack('absent', 'Nom'), false);
    assert.equal(await renameFlightTrack('trk-1', `  ${'a'.repeat(80)}`), true);
    assert.equal(store.get('trk-1').name, 'a'.repeat(60));
    assert.equal(getFlightTrackSummaries()[0].name, 'a'.repeat(60));
  });

  test('quota pur, avertissement, durée, identifiant', () => {
    const { kept, evicted } = applyTrackQuota([{ id: 'a', startedAt: 3 }, { id: 'b' }, { id: 'c', startedAt: 5 }], 2);
    assert.deepEqual([kept.map((s) => s.id), evicted.map((s) => s.id)], [['c', 'a'], ['b']]);
    assert.deepEqual([17, 18].map(trackQuotaWarning), [false, true]);
    for (const [m, s] of [[65, '1h05'], [0, '0h00'], [NaN, '0h00'], [600, '10h00']]) assert.equal(formatTrackDuration(m), s);
    assert.match(newFlightTrackId(36 ** 3, () => 0.5), /^trk-1000-iiiiii$/);
  });
});

describe('SimulationReceiver', () => {
  // Horloge manuelle : les scrutations programmées partent à la demande.
  function harness(answers) {
    const calls = [];
    const timers = [];
    const positions = [];
    const statuses = [];
    const invoke = async (cmd) => {
      calls.push(cmd);
      if (cmd !== 'simulation_status') return null;
      const a = answers.shift();
      if (a instanceof Error) throw a;
      return a ?? null;
    };
    const rx = new SimulationReceiver(invoke, (p) => positions.push(p), (s) => statuses.push(s), {
      setTimer: (fn) => { timers.push(fn); return timers.length; }, clearTimer: () => {}, now: () => 10000,
    });
    const tick = async () => { const fn = timers.shift(); fn?.(); await flush(); };
    return { rx, calls, positions, statuses, tick };
  }
  const fix = (sequence, ageMs = 0) => ({ latitude: 48, longitude: 2, altitude: 100, heading: 90, speed: 50, ageMs, sequence });

  test('attente, connexion, même séquence livrée une fois, données périmées perdues, reprise', async () => {
    const h = harness([null, fix(1), fix(1), fix(1, 5001), new Error('x'), fix(2)]);
    await h.rx.start();
    assert.deepEqual(h.statuses, ['waiting', 'waiting']);
    for (let i = 0; i < 5; i += 1) await h.tick();
    assert.deepEqual(h.statuses.slice(2), ['connected', 'connected', 'lost', 'lost', 'connected']);
    assert.equal(h.positions.length, 2);
    assert.deepEqual(h.positions[0], { coords: { ...fix(1), accuracy: 1 }, timestamp: 10000 });
    await h.rx.stop();
    assert.deepEqual(h.calls.filter((c) => c !== 'simulation_status'), ['simulation_start', 'simulation_stop']);
  });

  test('arrêté pendant une scrutation : la réponse est ignorée, plus de scrutation', async () => {
    const h = harness([fix(1)]);
    const started = h.rx.start();
    const stopping = h.rx.stop();
    await started;
    await stopping;
    assert.deepEqual(h.positions, []);
    assert.deepEqual(h.statuses, []);
  });
});

describe('couche de rejeu', async () => {
  const { flightTrackGeoJson, flightTrackBounds } = await import('../../frontend/src/js/map/FlightTrackLayer.js');
  const events = [
    { type: 'offBlock', lat: 48, lon: 2 }, { type: 'takeoff', lat: 48.1, lon: 2.1 }, { type: 'landing', lat: NaN, lon: 2 },
    { type: 'landing', lat: 48.3, lon: 2.3 }, { type: 'onBlock', lat: 48.3, lon: 2.3 },
  ];

  test('ligne des points puis décollages et atterrissages à coordonnées finies, dans l’ordre', () => {
    const fc = flightTrackGeoJson({ startedAt: 0, events, points: { t: [0, 5], lat: [4800000, 4820000], lon: [200000, 230000] } });
    assert.deepEqual(fc.features.map((f) => f.properties.kind), ['line', 'takeoff', 'landing']);
    assert.deepEqual(fc.features[0].geometry.coordinates, [[2, 48], [2.3, 48.2]]);
    assert.deepEqual(flightTrackBounds({ startedAt: 0, points: { t: [0, 5], lat: [4800000, 4820000], lon: [230000, 200000] } }), [[2, 48], [2.3, 48.2]]);
  });

  test('un seul point : pas de ligne ; sans points : pas d’emprise', () => {
    const one = { startedAt: 0, events, points: { t: [0], lat: [4800000], lon: [200000] } };
    assert.deepEqual(flightTrackGeoJson(one).features.map((f) => f.properties.kind), ['takeoff', 'landing']);
    assert.deepEqual(flightTrackBounds(one), [[2, 48], [2, 48]]);
    assert.equal(flightTrackBounds({ points: {} }), null);
  });
});
