// Pages PDF du kneeboard produites par jsPDF sous node, relues en texte : pdftotext et pdffonts
// (poppler-utils) quand ils sont installés, sinon les flux de contenu non compressés de jsPDF.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, writeFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { jsPDF } from 'jspdf';
import { drawDatacard, logRowHeight } from '../../frontend/src/js/print/KneeboardDatacardPage.js';
import { drawFrequencyPages } from '../../frontend/src/js/print/KneeboardFrequencyPage.js';
import { drawNotamPages } from '../../frontend/src/js/print/KneeboardNotamPage.js';
import { drawWeatherPages } from '../../frontend/src/js/print/KneeboardWeatherPage.js';
import { drawAerodromePage } from '../../frontend/src/js/print/KneeboardAerodromePage.js';
import { buildKneeboardPdf, createDocState } from '../../frontend/src/js/print/KneeboardManager.js';

const hasTool = (name) => {
  try {
    execFileSync(name, ['-v'], { stdio: 'ignore' });
    return true;
  } catch (err) {
    return err.code !== 'ENOENT';
  }
};
const POPPLER = hasTool('pdftotext') && hasTool('pdffonts');

const WIN_ANSI = { 0x80: '€', 0x85: '…', 0x91: '‘', 0x92: '’', 0x93: '“', 0x94: '”', 0x95: '•', 0x96: '–', 0x97: '—' };

// Chaînes « (…) Tj » d'une page jsPDF (WinAnsi, échappements PDF).
function contentText(stream) {
  const out = [];
  const re = /\(((?:\\.|[^\\)])*)\)\s*Tj/g;
  let m;
  while ((m = re.exec(stream))) {
    const s = m[1].replace(/\\([()\\])/g, '$1').replace(/\\(\d{3})/g, (_, o) => String.fromCharCode(parseInt(o, 8)));
    out.push([...s].map((c) => WIN_ANSI[c.charCodeAt(0)] ?? c).join(''));
  }
  return out.join('\n');
}

// Texte de chaque page et noms des polices réellement employées.
function readBack(doc) {
  const bytes = Buffer.from(doc.output('arraybuffer'));
  assert.equal(bytes.subarray(0, 5).toString('latin1'), '%PDF-');
  if (POPPLER) {
    const dir = mkdtempSync(join(tmpdir(), 'kb-'));
    try {
      const file = join(dir, 'kb.pdf');
      writeFileSync(file, bytes);
      const n = doc.getNumberOfPages();
      const pages = [];
      for (let i = 1; i <= n; i++) pages.push(execFileSync('pdftotext', ['-f', String(i), '-l', String(i), '-layout', file, '-']).toString('utf8'));
      const fonts = execFileSync('pdffonts', [file]).toString('utf8');
      return { pages, fonts };
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  }
  const raw = doc.internal.pages.slice(1).map((p) => p.join('\n'));
  const used = new Set();
  for (const p of raw) for (const m of p.matchAll(/\/(F\d+) [\d.]+ Tf/g)) used.add(m[1]);
  const names = [];
  for (const [family, styles] of Object.entries(doc.getFontList())) {
    for (const style of styles) {
      const f = doc.internal.getFont(family, style);
      if (used.has(f.id)) names.push(f.postScriptName);
    }
  }
  return { pages: raw.map(contentText), fonts: names.join('\n') };
}

const wp = (i, extra = {}) => ({ idx: i + 1, name: `WP${i + 1}`, legAltFt: i ? 3500 : null, hdg: i ? 45 : null, distNm: i ? 12.3 : null, eteMin: i ? 6.5 : null, vors: ['PGS 117,20 045°/12', 'CHW 115,00 300°/40'], ...extra });

function model(rows = 6, patch = {}) {
  return {
    navName: 'LFPN ▸ LFAQ', date: '15/12/26', immat: 'F-GABC', type: 'DR40', pilot: 'J. Dupont',
    waypoints: Array.from({ length: rows }, (_, i) => wp(i, i === 2 ? { name: 'PONT ▸ NORD' } : {})),
    altnLeg: null, altnVors: [], dep: { icao: 'LFPN', twr: '119.250', rwy: '07L/25R' }, arr: { icao: 'LFAQ' }, altn: {},
    fuel: { consoLph: null, minL: null, fobL: null, autonMin: null }, totals: { distNm: 61.5, timeMin: 32.5 },
    sr: '07:40', ss: '16:55', gsAvgKt: 110, headwindKt: -5.4, windOn: true, freqs: [{ label: 'Paris Info', freq: '125.700', note: '' }], reps: [{ code: 'N', label: '', note: 'entrée' }],
    airfields: [], routeAsp: { info: [], zones: [] }, mapScale: 250000, day: Date.UTC(2026, 11, 15),
    ...patch,
  };
}

const a5 = () => new jsPDF({ orientation: 'p', unit: 'mm', format: 'a5' });

describe('datacard', () => {
  test('texte, symboles rendus sûrs, cases inconnues et polices Courier', () => {
    const doc = a5();
    drawDatacard(doc, model());
    const { pages, fonts } = readBack(doc);
    const text = pages[0];
    for (const s of ['DATA', 'CARD', 'LFPN » LFAQ', 'PONT » NORD', 'F-GABC DR40', 'J. Dupont', '110 kt · -5 kt', 'TOTAL 62 NM · 0h33 avec vent', 'COM Paris Info 125.700', 'REP N (entrée)', 'PGS 117,20 045°/12', 'M/R']) {
      // Mise en page de pdftotext : l'écart entre colonnes dépend de la version de poppler.
      assert.ok(text.replace(/[ \t]+/g, ' ').includes(s), `« ${s} » absent :\n${text}`);
    }
    assert.ok(!text.includes('▸'));
    assert.equal((text.match(/____/g) ?? []).length, 3, 'MIN, FOB et AUTON inconnus');
    assert.match(fonts, /Courier/);
    if (!POPPLER) assert.doesNotMatch(fonts, /Helvetica|Times/, 'seul Courier sert au texte');
  });

  test('branche infaisable et minimum inconnu : XWIND sans temps, MIN « — » et sa raison, AUTON 0h00', () => {
    const doc = a5();
    const rows = [wp(0), wp(1, { eteMin: null, unflyable: true }), wp(2)];
    drawDatacard(doc, model(3, {
      waypoints: rows, totals: { distNm: 24.6, timeMin: null },
      fuel: { consoLph: 30, minL: null, minReason: 'débit de croisière inconnu', fobL: 20, autonMin: 0 },
    }));
    const text = readBack(doc).pages[0].replace(/[ \t]+/g, ' ');
    for (const s of ['XWIND', 'TOTAL 25 NM · — avec vent', 'MIN — · FOB 20 L · AUTON 0h00', 'MIN : débit de croisière inconnu', 'XWIND : vent traversier égal ou supérieur à la vitesse propre']) {
      assert.ok(text.includes(s), `« ${s} » absent :\n${text}`);
    }
    assert.equal((text.match(/06:30/g) ?? []).length, 1, 'seule la branche faisable a son ETE');
  });

  test('hauteur des rangées du log selon leur nombre', () => {
    const cases = [[20, 6.1, 1], [6, 7, 2], [28, 4.5, 1], [40, 4.5, 1]];
    for (const [rows, height, vorLines] of cases) {
      const log = drawDatacard(a5(), model(rows));
      assert.equal(log.top, 68, 'le log commence à 68 mm');
      assert.ok(Math.abs(log.rowHeight - height) < 1e-9, `${rows} rangées : ${log.rowHeight}`);
      assert.equal(log.vorLines, vorLines);
    }
    assert.ok(Math.abs(logRowHeight(68, 20) - 6.1) < 1e-9);
  });
});

describe('fréquences et NOTAM sur plusieurs pages', () => {
  test('une synthèse longue continue sur une seconde page avec le même en-tête', () => {
    const airfields = Array.from({ length: 14 }, (_, i) => ({
      icao: `LF${String.fromCharCode(65 + i)}X`, name: `TERRAIN ${i}`, roleLabel: 'EN ROUTE',
      freqs: Array.from({ length: 6 }, (_, k) => ({ tag: 'TWR', name: `TOUR ${k}`, value: `11${k}.250` })),
    }));
    const doc = a5();
    const n = drawFrequencyPages(doc, { airfields, info: [{ tag: 'SIV', name: 'SIV SEINE', value: '120.075', lower: 'SFC', upper: 'FL065' }], zones: [] });
    assert.ok(n >= 2);
    assert.equal(doc.getNumberOfPages(), n);
    const { pages } = readBack(doc);
    for (const p of pages) assert.ok(p.includes('FRÉQUENCES RADIO'), 'en-tête sur chaque page');
    assert.ok(pages[0].includes('14 terrains'));
    assert.ok(pages[n - 1].includes('SFC » FL065'), 'bande verticale avec flèche rendue sûre');
  });

  test('un NOTAM trop long pour la place restante passe entier à la page suivante', () => {
    const short = { id: 'A0001/26', text: 'PISTE 07/25 FERMEE.', start: '15/12 08:00', end: '15/12 18:00', type: 'N' };
    const long = { id: 'A0002/26', text: 'TRAVAUX '.repeat(180), type: 'R', referred: 'A0999/25', permanent: true };
    const doc = a5();
    const pib = { productionDate: '15/12/2026 07:00', validFrom: '2026-12-15T08:00:00Z', validTo: '2026-12-16T08:00:00Z', count: 3 };
    const fill = Array.from({ length: 15 }, (_, i) => ({ ...short, id: `A01${i}/26` }));
    const n = drawNotamPages(doc, { pib, blocks: [{ title: 'LFPN', subtitle: 'DÉPART · TOUSSUS', categories: [{ label: 'Aérodrome', notams: [...fill, long] }] }] });
    assert.equal(n, 2);
    const { pages } = readBack(doc);
    assert.ok(pages[0].includes('Validité 15/12 08:00 » 16/12 08:00 UTC · 3 NOTAM'), pages[0]);
    assert.ok(!pages[0].includes('A0002/26') && pages[1].includes('A0002/26'), 'pas de coupure');
    assert.ok(pages[1].includes('REMPL A0999/25 · PERM'));
    assert.ok(pages[1].includes('PIB 15/12/2026 07:00 UTC'), 'en-tête répété');
  });
});

describe('météo et page aérodrome', () => {
  test('bannière d’erreur, catégorie inconnue et terrain sans donnée', () => {
    const doc = a5();
    drawWeatherPages(doc, { items: [{ icao: 'LFPN', name: 'TOUSSUS', roleLabel: 'DÉPART', category: '', metar: '', taf: '' }], error: 'HTTP 503' });
    const { pages } = readBack(doc);
    for (const s of ['MÉTÉO · METAR / TAF', 'Service NOAA indisponible — METAR / TAF à relever avant le vol.', 'N/A', 'Pas de donnée NOAA pour LFPN.']) assert.ok(pages[0].includes(s), s);
  });

  test('7 fréquences sur 3 rangées ; sans blocs, tout l’espace au diagramme', () => {
    const det = (freqs) => ({ coordText: "N48°45.12'  E002°06.50'", elevFt: 499, hpa: 19, declText: '1°E', freqs, runways: [], eph: null });
    const freqs = Array.from({ length: 7 }, (_, i) => ({ tag: 'TWR', name: `T${i}`, value: `118.${i}00` }));
    const withFreqs = drawAerodromePage(a5(), { icao: 'LFPN', name: 'TOUSSUS', roleLabel: 'DÉPART' }, det(freqs));
    const bare = drawAerodromePage(a5(), { icao: 'LFPN', name: 'TOUSSUS', roleLabel: 'DÉPART' }, det([]));
    assert.ok(Math.abs(bare.diagramBox.h - (203 - 23.5)) < 1e-9, String(bare.diagramBox.h));
    assert.ok(Math.abs(bare.diagramBox.h - withFreqs.diagramBox.h - (4 + 3 * 8.6 + 2.5)) < 1e-9, 'trois rangées de 8,6 mm');
    const doc = a5();
    drawAerodromePage(doc, { icao: 'LFPN', name: 'TOUSSUS', roleLabel: 'DÉPART' }, det([]), { error: 'SVG non rendu' });
    assert.ok(readBack(doc).pages[0].includes('Diagramme indisponible (SVG non rendu)'));
  });
});

describe('assemblage du kneeboard', () => {
  const lfpn = { key: 'LFPN', icao: 'LFPN', name: 'TOUSSUS', role: 'dep', latlng: { lat: 48.75, lng: 2.1 }, feature: { type: 'Feature', geometry: { type: 'Point', coordinates: [2.1, 48.75] }, properties: { icaoCode: 'LFPN', frequencies: [{ value: '119.250', type: 14 }] } }, wx: true, vac: false };

  test('pages selon l’état : NOTAM en erreur, NOTAM vide, sans terrain français', async () => {
    const m = model(4, { airfields: [lfpn] });
    const run = async (notam, airfields = [lfpn]) => {
      const mm = { ...m, airfields };
      const st = createDocState(mm);
      st.mapOn = false;
      // forme du cache météo : METAR et TAF par code OACI
      st.weather = { status: 'ready', metars: { LFPN: { raw: 'LFPN 151030Z 24008KT CAVOK 08/03 Q1021', fltCat: 'VFR' } }, tafs: {}, fetchedAt: Date.UTC(2026, 11, 15, 10, 30) };
      st.notam = notam;
      const steps = [];
      const pdf = await buildKneeboardPdf(jsPDF, mm, st, { onStep: (s) => steps.push(s) });
      return { st, steps, pages: readBack(pdf).pages };
    };
    const failed = await run({ status: 'error', message: 'HTTP 502' });
    assert.deepEqual(failed.steps, ['Fréquences…', 'Météo…', 'NOTAM…']);
    assert.equal(failed.pages.length, 4);
    assert.ok(failed.pages[2].includes('LFPN 151030Z 24008KT CAVOK'));
    assert.ok(failed.pages[3].includes('NOTAM indisponibles') && failed.pages[3].includes('HTTP 502'));
    const empty = await run({ status: 'ready', mode: 'aero', pib: {}, blocks: [{ title: 'LFPN', categories: [] }] });
    assert.equal(empty.pages.length, 3, 'rien en vigueur : pas de page NOTAM');
    const foreign = await run(null, [{ ...lfpn, key: 'EGLL', icao: 'EGLL' }]);
    assert.equal(foreign.st.notamOn, false);
    assert.ok(!foreign.steps.includes('NOTAM…'));
  });

  test('chaque sorte de page, dans l’ordre : datacard, fréquences, météo, NOTAM, zones traversées, aérodrome', async () => {
    const m = model(2, { airfields: [{ ...lfpn, vac: true }] });
    const st = createDocState(m);
    Object.assign(st, {
      mapOn: false,
      weather: { status: 'ready', metars: {}, tafs: {}, fetchedAt: Date.UTC(2026, 11, 15, 10, 30) },
      notam: { status: 'ready', mode: 'aero', pib: {}, blocks: [{ title: 'LFPN', categories: [{ label: 'Pistes', notams: [{ id: 'A1/26', text: 'RWY 07L CLSD' }] }] }] },
      zoneActivity: { judgedAt: [Date.UTC(2026, 11, 15, 9), Date.UTC(2026, 11, 15, 11)], timesKnown: true, zones: [{ name: 'R 45 A', leg: 0, verdict: 'active' }] },
      zonesOn: true,
    });
    // plan du terrain déjà en échec : la page aérodrome se fait sans diagramme
    st.vacSvg.set('LFPN', { status: 'error', message: 'plan indisponible' });
    const pages = readBack(await buildKneeboardPdf(jsPDF, m, st)).pages.map((p) => p.replace(/[ \t]+/g, ' '));
    const heads = ['DATA', 'FRÉQUENCES RADIO', 'MÉTÉO · METAR / TAF', 'RWY 07L CLSD', 'ZONES TRAVERSÉES · ACTIVITÉ', 'VAC · DÉPART'];
    assert.equal(pages.length, heads.length, pages.join('\n----\n'));
    heads.forEach((h, i) => assert.ok(pages[i].includes(h), `page ${i + 1} sans « ${h} » :\n${pages[i]}`));
  });
});

describe('pages carte du kneeboard', () => {
  test('une page carte qui ne se rend pas : le kneeboard est produit, la page dit pourquoi ; les manques sont notés', async () => {
    const { state } = await import('../../frontend/src/js/state.js');
    const saved = { routePoints: state.routePoints, alternateAirport: state.alternateAirport };
    // route longue : plusieurs pages A5 au 1:250 000
    state.routePoints = [{ lat: 48.75, lng: 2.1 }, { lat: 49.4, lng: 3.2 }];
    state.alternateAirport = null;
    try {
      const m = model(4);
      const st = createDocState(m);
      Object.assign(st, { freqOn: false, weatherOn: false, notamOn: false, mapOn: true });
      const rendered = [];
      const renderMapPage = async (bounds, scale, n, total) => {
        rendered.push([n, total, scale]);
        if (n === 1) throw new Error('Carte OACI non initialisée');
        // canevas minimal accepté par jsPDF : une image PNG d'un pixel, avec un manque noté
        return Object.assign(new Uint8Array(Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==', 'base64')), { printNotes: ['Fond incomplet : 3 tuile(s) sur 12 indisponible(s)'] });
      };
      const pdf = await buildKneeboardPdf(jsPDF, m, st, { renderMapPage });
      const total = rendered[0][1];
      assert.ok(total >= 2, `${total} pages carte`);
      assert.deepEqual(rendered.map((r) => r[0]), Array.from({ length: total }, (_, i) => i + 1));
      const { pages } = readBack(pdf);
      assert.equal(pages.length, 1 + total, 'datacard puis une page par carte, même en échec');
      assert.ok(pages[1].includes(`Carte 1/${total} non rendue : Carte OACI non initialisée`), pages[1]);
      assert.equal(pdf.kneeboardNotes[0], `Carte 1/${total} non rendue : Carte OACI non initialisée`);
      assert.equal(pdf.kneeboardNotes[1], `Carte 2/${total} : Fond incomplet : 3 tuile(s) sur 12 indisponible(s)`);
    } finally {
      Object.assign(state, saved);
    }
  });
});

describe('face incorporée du kneeboard', () => {
  test('Noto Sans Condensed incorporée en sous-ensemble : « Ł », « ő » relus ; Courier quand les fichiers manquent', async () => {
    const { readFileSync } = await import('node:fs');
    const { KB_FONT_FILES } = await import('../../frontend/src/js/print/KneeboardPdf.js');
    const served = [];
    // fichiers de fonts-noto-extra, servis comme la page les lit (src/fonts/)
    const fetchImpl = async (url) => {
      const file = String(url).split('/').pop();
      served.push(file);
      const bytes = readFileSync(`/usr/share/fonts/truetype/noto/${file}`);
      return { ok: true, status: 200, arrayBuffer: async () => bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength) };
    };
    const m = model(3, { navName: 'ŁÓDŹ ▸ GYŐR', waypoints: [wp(0, { name: 'ŁÓDŹ' }), wp(1, { name: 'GYŐR' }), wp(2)] });
    const st = createDocState(m);
    Object.assign(st, { freqOn: false, weatherOn: false, notamOn: false, mapOn: false });
    const pdf = await buildKneeboardPdf(jsPDF, m, st, { fetchImpl });
    assert.deepEqual(served.sort(), Object.values(KB_FONT_FILES).sort());
    const bytes = Buffer.from(pdf.output('arraybuffer'));
    assert.ok(bytes.length < 400000, `${bytes.length} octets : sous-ensemble, pas les ${3 * 500} ko des fichiers`);
    if (POPPLER) {
      const { pages, fonts } = readBack(pdf);
      assert.ok(pages[0].includes('ŁÓDŹ') && pages[0].includes('GYŐR'), pages[0]);
      assert.match(fonts, /NotoSansCondensed.*yes/);
    }
    const fallback = await buildKneeboardPdf(jsPDF, m, st, { fetchImpl: async () => ({ ok: false, status: 404 }) });
    assert.equal(fallback.__kbFamily, 'courier');
  });
});
