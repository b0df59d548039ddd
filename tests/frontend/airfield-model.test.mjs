// Modèle des pistes, accès partagé aux données OSM, entités du plan de la carte et diagramme SVG,
// sur des éléments OSM et des aérodromes faits main.
import { afterEach, describe, it } from 'node:test';
import assert from 'node:assert/strict';

import {
  mergeOsmRunwayWays, buildAirfieldRunwayModel, displacementM,
} from '../../frontend/src/js/map/AirfieldRunwayModel.js';
import {
  airfieldOverpassQuery, pickAerodromeField, loadAirfieldRecord, loadAirfieldDiagramElements, setAirfieldDataEnvironment,
  resetAirfieldDataCache, setAirfieldPlanHooks,
} from '../../frontend/src/js/map/AirfieldData.js';
import {
  buildAirfieldFeatures, osmAerodromeToFeature, vacRetryDelayMs, boundsIntersectsMapBounds,
} from '../../frontend/src/js/map/AirfieldPlanFeatures.js';
import { buildAirfieldDiagramSvg, clampView, zoomViewAt } from '../../frontend/src/js/map/AirfieldDiagram.js';

const ARP = { lat: 44.0, lon: 4.0 };
const K = Math.cos((ARP.lat * Math.PI) / 180);
// Point à (x est, y nord) mètres de l'ARP.
const M_DEG = (6371000 * Math.PI) / 180;
const at = (x, y) => ({ lat: ARP.lat + y / M_DEG, lon: ARP.lon + x / (M_DEG * K) });
// Tronçon de piste nord-sud de y0 à y1 (mètres), décalé de x.
const way = (id, tags, y0, y1, x = 0) => ({ type: 'way', id, tags: { aeroway: 'runway', ...tags }, geometry: [at(x, y0), at(x, y1)] });
const measure = (value) => ({ value, unit: 0 });
const official = (designator, { length, width, tora, lda, code = 0, main = false } = {}) => ({
  designator, mainRunway: main, surface: { mainComposite: code },
  dimension: { length: length ? measure(length) : undefined, width: width ? measure(width) : undefined },
  declaredDistance: { tora: tora !== undefined ? measure(tora) : undefined, lda: lda !== undefined ? measure(lda) : undefined },
});
const apt = (icaoCode, runways = [], name = icaoCode) => ({
  type: 'Feature', geometry: { type: 'Point', coordinates: [ARP.lon, ARP.lat] }, properties: { icaoCode, name, runways },
});

afterEach(() => {
  setAirfieldDataEnvironment(null);
  setAirfieldPlanHooks(null);
  resetAirfieldDataCache();
});

describe('fusion des tronçons de piste', () => {
  const asphalt = { ref: '17/35', surface: 'asphalt' };
  const cases = [
    { name: 'trois tronçons contigus alignés', ways: [way(1, asphalt, 0, -844), way(2, asphalt, -844, -1050), way(3, asphalt, -1050, -1285)], count: 1 },
    { name: 'deux tronçons à 110 m', ways: [way(1, asphalt, 0, -500), way(2, asphalt, -610, -900)], count: 2 },
    { name: 'deux tronçons en angle', ways: [way(1, asphalt, 0, -500), { ...way(2, asphalt, 0, 0), geometry: [at(0, -500), at(400, -800)] }], count: 2 },
    { name: 'même étiquette ULM', ways: [way(1, { ref: '16/34 ULM' }, 0, -200), way(2, { ref: '16/34 ULM' }, -200, -400)], count: 1 },
    { name: 'ULM et tronçon sans étiquette', ways: [way(1, { ref: '16/34 ULM' }, 0, -200), way(2, { ref: '16/34' }, -200, -400)], count: 2 },
  ];
  for (const c of cases) {
    it(c.name, () => {
      const before = JSON.stringify(c.ways);
      assert.equal(mergeOsmRunwayWays(c.ways).length, c.count);
      assert.equal(JSON.stringify(c.ways), before, 'entrée non modifiée');
    });
  }

  it('la piste fusionnée mesure la somme et garde une paire de QFU', () => {
    const ways = [way(1, { ref: '17/35', runway: 'displaced_threshold' }, 0, -844), way(2, { ref: '35/17' }, -844, -1050), way(3, { ref: '17/35' }, -1050, -1285)];
    const [model] = buildAirfieldRunwayModel(apt('LFXX'), ways);
    assert.equal(model.dimensionText, '1\u202f285 x 30');
    assert.equal(model.way.tags.runway, undefined);
    assert.deepEqual(model.ends.map((e) => e.designator), ['17', '35']);
  });

  it('LFPG 09L/27R en deux tronçons : 2660,9 m mesurés (GeographicLib, sphère de 6 371 000 m), QFU 09L puis 27R', () => {
    // seuils réels ; point intermédiaire sur l'orthodromie à 40 % (GeographicLib)
    const g = [{ lat: 49.024619, lon: 2.524878 }, { lat: 49.025345173, lon: 2.5394332819 }, { lat: 49.026431, lon: 2.561267 }];
    const piece = (id, geometry) => ({ type: 'way', id, tags: { aeroway: 'runway', ref: '09L/27R', surface: 'asphalt', width: '45' }, geometry });
    const [model] = buildAirfieldRunwayModel(apt('LFPG'), [piece(1, g.slice(0, 2)), piece(2, g.slice(1))]);
    assert.equal(model.way.tags.length, '2660.9');
    assert.equal(model.dimensionText, '2\u202f661 x 45');
    assert.deepEqual(model.ends.map((e) => e.designator), ['09L', '27R']);
  });
});

describe('seuils décalés', () => {
  const cases = [
    [{ length: 1880, tora: 2080, lda: 1880 }, 1880, 0],
    [{ length: 1880, lda: 1680 }, 1880, 200],
    [{ length: 1880, lda: undefined }, 1880, 0],
    [{ length: 1880, lda: 0 }, 1880, 0],
    [{ length: 1880, lda: -5 }, 1880, 0],
    [{ length: 1880, lda: 'abc' }, 1880, 0],
    [{ length: 1700, tora: 2050, lda: 1800 }, 1700, 250],
    [{ tora: 2200, lda: 2000 }, 1800, 200],
    [{ length: 1700, tora: 1750, lda: 1800 }, 1700, 0],
  ];
  for (const [off, modelLength, expected] of cases) {
    it(`${JSON.stringify(off)} → ${expected} m`, () => {
      assert.equal(displacementM(official('17', off), modelLength), expected);
    });
  }
});

// LFMV (fait main) : piste principale revêtue 17/35 de 1 800 m dans OSM, 1 880 m officiels, et deux pistes en herbe.
function lfmv() {
  const feature = apt('LFMV', [
    official('17', { length: 1880, width: 45, lda: 1680, main: true }),
    official('35', { length: 1880, width: 45, lda: 1560 }),
    official('17L', { length: 700, width: 60, code: 2 }),
    official('35R', { length: 700, width: 60, code: 2 }),
    official('17R', { length: 600, width: 60, code: 2 }),
    official('35L', { length: 600, width: 60, code: 2 }),
  ]);
  const runways = [
    way(1, { ref: '17/35', surface: 'asphalt', length: '1800', width: '45' }, 900, -900),
    way(2, { ref: '17L/35R', surface: 'grass' }, 350, -350, -150),
    way(3, { ref: '17R/35L', surface: 'grass' }, 300, -300, 150),
  ];
  return { feature, runways };
}

describe('modèle de pistes', () => {
  it('LFMV : longueur officielle, QFU et seuils décalés, pistes en herbe sans décalage', () => {
    const { feature, runways } = lfmv();
    const models = buildAirfieldRunwayModel(feature, runways);
    const main = models.find((m) => m.way.id === 1);
    assert.equal(main.lengthM, 1880);
    assert.deepEqual(main.ends.map((e) => [e.designator, e.displacementM]), [['17', 200], ['35', 320]]);
    for (const m of models.filter((x) => x.way.id !== 1)) {
      assert.equal(m.surfaceClass, 'grass');
      assert.ok(m.ends.every((e) => e.displacementM === 0));
    }
  });

  it('LFMV sur la carte : trois remplissages, deux barres, sept chevrons, QFU 45 à 60 m au-delà du seuil', () => {
    const { feature, runways } = lfmv();
    const g = buildAirfieldFeatures(feature, runways);
    assert.equal(g.rwyFill.length, 3);
    const bars = g.thr.filter((f) => f.geometry.coordinates.length === 2);
    const chevrons = g.thr.filter((f) => f.geometry.coordinates.length === 3);
    assert.equal(bars.length, 2);
    assert.equal(chevrons.length, 7);
    const qfu = g.labels.filter((l) => l.properties._kind === 'qfu' && ['17', '35'].includes(l.properties._text));
    for (const l of qfu) {
      const y = (l.geometry.coordinates[1] - ARP.lat) * M_DEG;
      const beyond = l.properties._text === '17' ? 900 - 200 - y : y - (-900 + 320);
      assert.ok(beyond >= 45 && beyond <= 60, `${l.properties._text}: ${beyond}`);
    }
  });

  it('30 m de décalage ne marque rien, 31 m une barre et un chevron', () => {
    for (const [lda, marks] of [[1770, 0], [1769, 2]]) {
      const feature = apt('LFXX', [official('18', { length: 1800, width: 30, lda }), official('36', { length: 1800, width: 30 })]);
      const g = buildAirfieldFeatures(feature, [way(1, { ref: '18/36', surface: 'asphalt' }, 900, -900)]);
      assert.equal(g.thr.length, marks);
    }
  });

  it('LFNR : la bande ULM reste à part, auxiliaire, sans QFU, avec surcharge de dimensions', () => {
    const feature = apt('LFNR', [
      official('08', { length: 1090, width: 60, code: 2, main: true }), official('26', { length: 1090, width: 60, code: 2 }),
      official('16', { length: 940, width: 60, code: 2 }), official('34', { length: 940, width: 60, code: 2 }),
    ]);
    const ulm = { ...way(3, { ref: '16/34 ULM', surface: 'grass' }, 150, -150, 200) };
    const input = [
      { type: 'way', id: 1, tags: { aeroway: 'runway', ref: '08/26', surface: 'grass' }, geometry: [at(-545, 0), at(545, 0)] },
      way(2, { ref: '16/34', surface: 'grass' }, 470, -470, -100),
      ulm,
    ];
    const tagsBefore = JSON.stringify(ulm.tags);
    const models = buildAirfieldRunwayModel(feature, input);
    const texts = models.map((m) => m.dimensionText).sort();
    assert.deepEqual(texts, ['1\u202f090 x 60', '940 x 60', 'ULM · 240 x 14']);
    const aux = models.find((m) => m.isAuxiliaryRunway);
    assert.equal(aux.usageLabel, 'ULM');
    assert.equal(aux.ends.length, 0);
    assert.deepEqual(models.flatMap((m) => m.ends.map((e) => e.designator)).sort(), ['08', '16', '26', '34']);
    assert.equal(JSON.stringify(ulm.tags), tagsBefore);
  });

  it('bande revêtue dans une piste en herbe : bande de surface, dernière, sans extrémités ; surcharge LFNE', () => {
    const feature = apt('LFNE', [official('15R', { length: 1200, width: 150, code: 2 }), official('33L', { length: 1200, width: 150, code: 2 })]);
    const models = buildAirfieldRunwayModel(feature, [
      way(2, { ref: '15R/33L', surface: 'asphalt', width: '12' }, 400, -400, 20),
      way(1, { ref: '15R/33L', surface: 'grass' }, 600, -600),
    ]);
    assert.equal(models.length, 2);
    assert.equal(models[1].isSurfaceStrip, true);
    assert.equal(models[1].dimensionText, '800 x 15');
    assert.equal(models[1].ends.length, 0);
    assert.equal(models[0].dimensionText, '1\u202f200 x 150');
  });

  it('pistes parallèles : dimensions les plus proches, même revêtement, suffixe OSM', () => {
    const offs = [official('09', { length: 1000, width: 30 }), official('27', { length: 1000, width: 30 }),
      official('09', { length: 600, width: 80, code: 2 }), official('27', { length: 600, width: 80, code: 2 })];
    const [a, b] = [way(1, { ref: '09/27', surface: 'asphalt', width: '30' }, 0, 0), way(2, { ref: '09/27', surface: 'grass', width: '80' }, 0, 0)];
    a.geometry = [at(-500, 0), at(500, 0)];
    b.geometry = [at(-300, 300), at(300, 300)];
    const models = buildAirfieldRunwayModel(apt('LFXX', offs), [a, b]);
    assert.deepEqual(models.map((m) => [m.way.id, m.lengthM]).sort(), [[1, 1000], [2, 600]]);

    const suffixed = [official('13L', { length: 2000, width: 45, lda: 1900 }), official('31R', { length: 2000, width: 45 }),
      official('13R', { length: 1500, width: 45, lda: 1200 }), official('31L', { length: 1500, width: 45 })];
    const r = { type: 'way', id: 5, tags: { aeroway: 'runway', ref: '13R/31L', surface: 'asphalt' }, geometry: [at(-500, 500), at(500, -500)] };
    const [m] = buildAirfieldRunwayModel(apt('LFXX', suffixed), [r]);
    assert.deepEqual(m.ends.map((e) => [e.designator, e.displacementM]), [['13R', 300], ['31L', 0]]);
  });
});

describe('données partagées', () => {
  it('requête Overpass : ARP à 6 décimales, bâtiments dans les aérodromes seulement, une sortie', () => {
    const q = airfieldOverpassQuery(46.1792, -1.1953);
    assert.ok(q.includes('is_in(46.179200,-1.195300)->.inside;'));
    assert.ok(q.startsWith('[out:json][timeout:25];\n'));
    assert.ok(q.includes('way(area.fields)["building"];'));
    assert.ok(!/around:[^)]*\)\["building"\]/.test(q));
    assert.equal(q.match(/out geom;/g).length, 1);
    assert.ok(q.endsWith(');\nout geom;'));
  });

  it('contour : celui qui contient l’ARP, sinon le plus proche, sinon aucun', () => {
    const square = (id, cx, cy, r) => ({ type: 'way', id, tags: { aeroway: 'aerodrome' }, geometry: [at(cx - r, cy - r), at(cx + r, cy - r), at(cx + r, cy + r), at(cx - r, cy + r)] });
    const far = square(1, 3000, 0, 500);
    const nearer = square(2, 1500, 0, 500);
    const inside = square(3, 100, 0, 400);
    assert.equal(pickAerodromeField([far, inside], ARP).id, 3);
    assert.equal(pickAerodromeField([far, nearer], ARP).id, 2);
    assert.equal(pickAerodromeField([{ type: 'way', tags: { aeroway: 'taxiway' }, geometry: far.geometry }], ARP), null);
  });

  it('la carte et la fiche demandant le même aérodrome : une requête ; cache frais ensuite, périmé refait', async () => {
    let calls = 0;
    let now = 1_000_000;
    const stored = [];
    setAirfieldDataEnvironment({
      native: () => true,
      now: () => now,
      db: { get: async () => null, put: async (...args) => { stored.push(args); } },
      fetch: async (url) => {
        calls++;
        assert.ok(String(url).startsWith('http://127.0.0.1:14300/overpass?data='));
        await new Promise((r) => setTimeout(r, 5));
        return { ok: true, status: 200, json: async () => ({ elements: [{ type: 'node', id: calls }] }) };
      },
    });
    const update = [];
    setAirfieldPlanHooks({ isBuilt: () => false, requestUpdate: () => update.push(1) });
    const [a, b] = await Promise.all([loadAirfieldRecord('LFXX', ARP), loadAirfieldDiagramElements(apt('LFXX'))]);
    assert.equal(calls, 1);
    assert.deepEqual(a.elements, b);
    assert.equal(update.length, 1);
    assert.deepEqual(stored.map((s) => [s[0], s[1]]), [['vac_airfield', 'LFXX']]);
    now += 2_591_999_999;
    await loadAirfieldRecord('LFXX', ARP);
    assert.equal(calls, 1);
    now += 1;
    await loadAirfieldRecord('LFXX', ARP);
    assert.equal(calls, 2);
  });

  it('erreurs : relais HTTP, direct puis relais, position absente', async () => {
    setAirfieldDataEnvironment({ native: () => true, db: null, fetch: async () => ({ ok: false, status: 502 }) });
    await assert.rejects(loadAirfieldRecord('A', ARP), /^Error: Overpass \(proxy\) HTTP 502$/);
    setAirfieldDataEnvironment({ native: () => false, db: null, fetch: async (url) => ({ ok: false, status: String(url).includes('127.0.0.1') ? 504 : 429 }) });
    await assert.rejects(loadAirfieldRecord('B', ARP), { message: 'Overpass (proxy) HTTP 504 après échec direct : Overpass HTTP 429' });
    await assert.rejects(loadAirfieldDiagramElements({ type: 'Feature', geometry: null, properties: {} }), { message: 'Position de l’aérodrome indisponible.' });
  });
});

describe('plan de la carte', () => {
  it('terrain en herbe : taxiways et aires sans étiquette revêtus, étiquetés herbe verts', () => {
    const feature = apt('LFXX', [official('09', { code: 2, main: true })]);
    const line = (id, aeroway, surface) => ({ type: 'way', id, tags: { aeroway, ...(surface ? { surface } : {}) }, geometry: [at(0, 100), at(100, 100), at(100, 200), at(0, 100)] });
    const g = buildAirfieldFeatures(feature, [line(1, 'taxiway'), line(2, 'taxiway', 'grass'), line(3, 'apron'), line(4, 'apron', 'grass')]);
    assert.deepEqual(g.twy.map((f) => f.properties._fill), ['#c5c9ce', '#a9cd7d']);
    assert.deepEqual(g.areas.map((f) => f.properties._fill), ['#d3d7dc', '#bcd98f']);
  });

  it('délais de reprise et aérodromes découverts', () => {
    assert.deepEqual([1, 2, 3, 4, 5, 9].map(vacRetryDelayMs), [15000, 30000, 60000, 120000, 120000, 120000]);
    assert.deepEqual(osmAerodromeToFeature({ type: 'node', id: 7, lat: 49.6, lon: 6.2, tags: { icao: 'ellx', name: 'Luxembourg' } }).feature.properties,
      { icaoCode: 'ELLX', altIdentifier: 'ELLX', name: 'Luxembourg', runways: [], _osmDiscovered: true });
    assert.match(osmAerodromeToFeature({ type: 'way', id: 9, center: { lat: 45, lon: 3 }, tags: {} }).key, /^OSM-way-9$/);
    assert.equal(osmAerodromeToFeature({ type: 'node', id: 1, tags: { icao: 'LFXX' } }), null);
    const view = { getSouth: () => 44, getWest: () => 4, getNorth: () => 45, getEast: () => 5 };
    assert.equal(boundsIntersectsMapBounds({ south: 45, west: 5, north: 46, east: 6 }, view), true);
    assert.equal(boundsIntersectsMapBounds({ south: 45.1, west: 5, north: 46, east: 6 }, { south: 44, west: 4, north: 45, east: 5 }), false);
  });
});

describe('diagramme SVG', () => {
  const elements = [
    { type: 'way', id: 10, tags: { aeroway: 'aerodrome' }, geometry: [at(-700, -700), at(700, -700), at(700, 700), at(-700, 700), at(-700, -700)] },
    way(1, { ref: '17/35', surface: 'asphalt' }, 600, -600),
    { type: 'way', id: 20, tags: { aeroway: 'taxiway', ref: 'A' }, geometry: [at(50, 0), at(300, 0)] },
    { type: 'way', id: 30, tags: { building: 'yes' }, geometry: [at(5000, 0), at(5010, 0), at(5010, 10)] },
  ];

  it('nom échappé dans le libellé accessible, textes en clair absents', () => {
    const svg = buildAirfieldDiagramSvg(apt('LFXX', [], 'Club "Les <Ailes>" & Co'), elements);
    assert.match(svg, /^<svg [^>]*class="airfield-diagram-svg"[^>]*viewBox="0 0 1176 1004"[^>]*role="img"/);
    assert.ok(svg.includes('aria-label="Diagramme de l’aérodrome Club &quot;Les &lt;Ailes&gt;&quot; &amp; Co"'));
    assert.ok(!svg.includes('<Ailes>'));
    assert.equal((svg.match(/class="rwy-qfu"/g) ?? []).length, 2);
    assert.equal((svg.match(/class="building"/g) ?? []).length, 0, 'bâtiment hors du contour écarté');
    assert.equal((svg.match(/class="twy-label"/g) ?? []).length, 1);
  });

  it('erreurs : position, aucune géométrie', () => {
    assert.throws(() => buildAirfieldDiagramSvg({ properties: {} }, elements), { message: 'Position de l’aérodrome indisponible.' });
    assert.throws(() => buildAirfieldDiagramSvg(apt('LFXX'), [{ type: 'node', id: 1, lat: 44, lon: 4, tags: { aeroway: 'windsock' } }]),
      { message: 'Aucune géométrie d’aérodrome disponible dans OpenStreetMap.' });
  });

  it('vue : zoom autour d’un point, bornes 8 × et base', () => {
    const base = { x: 0, y: 0, w: 1176, h: 1004 };
    const z = zoomViewAt(base, base, 2, 294, 251);
    assert.deepEqual(z, { x: 147, y: 125.5, w: 588, h: 502 });
    assert.equal(zoomViewAt(base, base, 100, 500, 500).w, 1176 / 8);
    assert.deepEqual(zoomViewAt(z, base, 0.01, 300, 300), base);
    assert.deepEqual(clampView({ x: -50, y: 2000, w: 500, h: 1 }, base), { x: 0, y: 1004 - (500 * 1004) / 1176, w: 500, h: (500 * 1004) / 1176 });
  });
});

describe('choix des aérodromes en vue', async () => {
  const { chooseAirfields } = await import('../../frontend/src/js/map/AirfieldVacManager.js');
  const view = { getSouth: () => 44, getWest: () => 4, getNorth: () => 45, getEast: () => 5 };
  const pointAt = (lat, lon) => ({ type: 'Feature', geometry: { type: 'Point', coordinates: [lon, lat] }, properties: {} });
  it('trois candidats au plus, les plus proches ; un plan construit reste rendu tant que sa géométrie touche la vue', () => {
    const index = new Map([
      ['A', pointAt(44.5, 4.5)], ['B', pointAt(44.6, 4.5)], ['C', pointAt(44.9, 4.9)], ['D', pointAt(44.1, 4.1)], ['E', pointAt(44.55, 4.55)],
      ['OUT', pointAt(45.2, 4.5)],
    ]);
    const built = new Map([
      ['OUT', { bounds: { south: 44.95, west: 4.4, north: 45.3, east: 4.6 } }],
      ['C', { bounds: { south: 44.85, west: 4.85, north: 44.95, east: 4.95 } }],
    ]);
    const { rendered, candidates } = chooseAirfields(index, built, view, { lat: 44.5, lng: 4.5 });
    assert.deepEqual(candidates.map((c) => c.key), ['A', 'E', 'B']);
    assert.deepEqual(rendered.map((r) => r.key), ['C', 'OUT']);
  });
});
