// Bandes du profil vertical : coupe des espaces aériens (limites, sections, style, balisage
// échappé) et météo (interpolation nuages et vent, plafonds, barbules, image, légende).
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import {
  parseAirspaceLimitFt, airspaceVerticalLimits, buildAirspaceSections, airspaceLabel, airspaceStyle, airspaceKind,
  airspaceSectionsSvg,
} from '../../frontend/src/js/profile/ProfileAirspaces.js';
import {
  interpolatedCloudCoverPct, interpolatedWindComponentKt, formatCeilingLabel, ceilingCellContent, projectedWindBarbSvg,
  weatherRasterWidth, weatherLegendText, weatherBarbSvg, weatherRequestKey,
} from '../../frontend/src/js/profile/ProfileWeather.js';
import { windSpeedToBarbParts } from '../../frontend/src/js/weather/WindBarb.js';

const feature = (properties, id) => ({ type: 'Feature', ...(id ? { id } : {}), properties });
const station = (distanceNm, altitudeFt) => ({ distanceNm, altitudeFt });

describe('limites verticales', () => {
  const cases = [
    ['1000 ASFC', 800, 0, 1800],
    ['FL 065', 800, 0, 6500],
    ['FL065', 800, 0, 6500],
    ['SFC', 800, 0, 800],
    ['gnd', 650, 0, 650],
    ['', 800, 50000, 50000],
    ['UNL', 800, 50000, 50000],
    ['  2500   ft  amsl ', 800, 0, 2500],
    ['1500,5 AGL', 100, 0, 1600.5],
    ['500 AAL', 300, 0, 800],
    ['3500 FT', 300, 0, 3500],
  ];
  for (const [text, terrain, fallback, expected] of cases) {
    test(`« ${text} » sur ${terrain} ft → ${expected}`, () => assert.equal(parseAirspaceLimitFt(text, terrain, fallback), expected));
  }

  test('limites inversées échangées, inférieure négative ramenée à 0, supérieure plafonnée', () => {
    assert.deepEqual(airspaceVerticalLimits({ lowerLimit: 'FL 100', upperLimit: '3000' }, 0), { lowerFt: 3000, upperFt: 10000 });
    assert.deepEqual(airspaceVerticalLimits({ lowerLimit: '-200', upperLimit: 'FL 600' }, 0), { lowerFt: 0, upperFt: 50000 });
  });
});

describe('buildAirspaceSections', () => {
  const tma = feature({ _id: 'tma1', name: 'TMA TEST', type: 'TMA', class: 'D', lowerLimit: '1000 ASFC', upperLimit: 'FL 065' });
  const profile = [station(0, 900), station(1, 800), station(2, 700)];

  test('TMA classe D touchée à 1 et 2 NM : une section, limites au-dessus du sol de chaque station', () => {
    const hits = [{ distanceNm: 0, features: [] }, { distanceNm: 1, features: [tma] }, { distanceNm: 2, features: [tma] }];
    const [s, ...rest] = buildAirspaceSections(profile, hits);
    assert.deepEqual(rest, []);
    assert.deepEqual([s.key, s.label, s.kind, s.limits], ['tma1', 'TMA TEST', 'controlled', '1000 ASFC - FL 065']);
    assert.deepEqual(s.points, [{ distanceNm: 1, lowerFt: 1800, upperFt: 6500 }, { distanceNm: 2, lowerFt: 1700, upperFt: 6500 }]);
  });

  test('sortie puis retour : deux sections de même clé, ordre de fermeture ; limites égales ignorées', () => {
    const flat = feature({ name: 'PLAT', type: 'CTR', lowerLimit: '2000', upperLimit: '2000' });
    const r = feature({ name: 'R 1', type: 'RESTRICTED', lowerLimit: 'SFC', upperLimit: '3000' }, 'r1');
    const p = [0, 1, 2, 3, 4].map((d) => station(d, 100));
    const hits = [[r], [tma, r, flat], [tma], [], [tma]].map((features, i) => ({ distanceNm: i, features }));
    const sections = buildAirspaceSections(p, hits);
    assert.deepEqual(sections.map((s) => [s.key, s.points.map((q) => q.distanceNm)]), [['r1', [0, 1]], ['tma1', [1, 2]], ['tma1', [4]]]);
    assert.deepEqual(buildAirspaceSections([], hits), []);
    assert.deepEqual(buildAirspaceSections(p, null), []);
  });

  test('libellés, genres et styles', () => {
    assert.equal(airspaceLabel({ name: 'A'.repeat(30) }), `${'A'.repeat(27)}…`);
    assert.equal(airspaceLabel({ name: 'France  TMA X' }), 'TMA X');
    assert.equal(airspaceLabel({ type: 'CTA' }), 'CTA');
    assert.equal(airspaceLabel({}), 'ASP');
    assert.deepEqual(['danger', 'ctr', 'x'].map((type) => airspaceKind({ type, class: type === 'x' ? 'G' : '' })), ['regulated', 'controlled', 'other']);
    assert.equal(airspaceKind({ type: 'OTHER', class: 'e' }), 'controlled');
    const restricted = airspaceStyle({ type: 'RESTRICTED', _fc: '#f00', _fo: 0.2 });
    assert.deepEqual([restricted.bandWidth, restricted.bandColor, restricted.hatch, restricted.strokeColor, restricted.strokeWidth], [7, '#b32614', true, '#f00', 0.6]);
    const classD = airspaceStyle({ type: 'TMA', class: 'D', _dg: 'd', _lw: 1.5 });
    assert.deepEqual([classD.bandWidth, classD.dashArray, classD.hatch, classD.fillColor, classD.fillOpacity], [14, '6 3', false, '#aaaaaa', 0]);
    assert.equal(airspaceStyle({ _dg: 'zz' }).dashArray, '');
  });

  test('balisage : rectangle étroit pour un point seul, noms et clés échappés, hachures et bande', () => {
    const evil = feature({ _id: 'k"><script>', name: '<img src=x onerror=1>', type: 'RESTRICTED', lowerLimit: 'SFC', upperLimit: '2000' });
    const sections = buildAirspaceSections([station(5, 0)], [{ distanceNm: 5, features: [evil] }]);
    const svg = airspaceSectionsSvg(sections, { xMinNm: 0, xMaxNm: 10, x: (d) => d * 10, y: (h) => 200 - h / 100 });
    assert.ok(!svg.includes('<img') && !svg.includes('<script'), svg);
    assert.match(svg, /data-key="k&quot;&gt;&lt;script&gt;"/);
    assert.match(svg, /class="vp-airspace-shape" d="M47\.0 180\.0L53\.0 180\.0L53\.0 200\.0L47\.0 200\.0Z"/);
    assert.match(svg, /class="vp-airspace-band"[^>]*stroke-width="7"/);
    assert.match(svg, /class="vp-airspace-hatch"[^>]*stroke-dasharray="1 4"/);
    assert.equal(airspaceSectionsSvg(sections, { xMinNm: 6, xMaxNm: 10, x: (d) => d, y: (h) => h }), '');
  });
});

describe('météo du profil', () => {
  const level = (altitudeFt, cloudCoverPct, componentKt) => ({ altitudeFt, cloudCoverPct, componentKt });
  const columns = [
    { distanceNm: 0, totalNm: 20, terrainFt: 100, levels: [level(1000, 20), level(3000, 60)] },
    { distanceNm: 20, totalNm: 20, terrainFt: 100, levels: [level(1000, 40), level(3000, 80)] },
  ];

  test('couverture nuageuse interpolée entre colonnes et niveaux, nulle sous le terrain', () => {
    assert.equal(interpolatedCloudCoverPct(columns, 10, 2000), 50);
    assert.equal(interpolatedCloudCoverPct(columns, 10, 50), null);
    assert.equal(interpolatedCloudCoverPct(columns, 10, 4000), null);
    assert.equal(interpolatedCloudCoverPct([], 10, 2000), null);
  });

  test('couches à 0 % et plafond : la couverture affichée reste celle des niveaux', () => {
    const cols = [0, 20].map((distanceNm) => ({
      distanceNm, terrainFt: 0, ceilingAltitudeFt: 3000,
      levels: [level(1000, 90), level(3000, 90)],
      displayLevels: [level(1000, 90), level(3000, 90)],
      cloudLayers: [{ baseFt: 1200, coverPct: 0 }],
    }));
    assert.equal(interpolatedCloudCoverPct(cols, 10, 1500), 90);
  });

  test('composante de vent : bas, entre deux niveaux, haut, Catmull-Rom borné entre colonnes', () => {
    const levels = [level(33, null, -15), level(1000, null, -10), level(5000, null, 25)];
    const cols = [{ distanceNm: 0, levels }, { distanceNm: 20, levels }];
    assert.deepEqual([33, 3000, 5000].map((h) => interpolatedWindComponentKt(cols, 10, h)), [-15, 7.5, 25]);
    const four = [0, 10, 20, 30].map((d, i) => ({ distanceNm: d, levels: [level(1000, null, [0, 10, 20, 100][i])] }));
    const v = interpolatedWindComponentKt(four, 15, 1000);
    assert.ok(v >= 10 && v <= 20, String(v));
    assert.equal(interpolatedWindComponentKt(four, -5, 1000), 0);
    assert.equal(interpolatedWindComponentKt(four, 99, 1000), 100);
  });

  test('plafonds', () => {
    assert.deepEqual([0, 1240, 9950, 31400, null].map(formatCeilingLabel), ['0', '1200', '10000', '31k', '--']);
    for (const none of [null, undefined, '', 'abc']) {
      assert.deepEqual(ceilingCellContent(none, 1200), { label: '--', className: 'vp-ceiling-value vp-ceiling-none', title: '' });
    }
    const low = ceilingCellContent(2400, 2000);
    assert.equal(low.label, '2400');
    assert.match(low.className, /vp-ceiling-low/);
    assert.match(low.title, /400 ft AGL/);
    assert.match(ceilingCellContent(4400, 2000).className, /vp-ceiling-mid/);
    assert.doesNotMatch(ceilingCellContent(2400, 0).className, /vp-ceiling-low/);
    assert.equal(ceilingCellContent(0, 0).label, '0');
    assert.equal(ceilingCellContent(2400, null).title, 'Plafond 2400 ft AMSL');
  });

  test('barbules : sens, calme, fanions de 50 kt, vide pour une valeur non numérique', () => {
    // Sens lu sur la géométrie : tests/frontend/wind-barb.test.mjs.
    assert.match(projectedWindBarbSvg(20), /data-wind="tailwind"/);
    assert.match(projectedWindBarbSvg(-20), /data-wind="headwind"/);
    assert.match(projectedWindBarbSvg(0), /projected-calm/);
    assert.equal(projectedWindBarbSvg('x'), '');
    assert.equal(projectedWindBarbSvg(null), '');
    assert.equal((projectedWindBarbSvg(65).match(/vp-weather-barb-flag/g) ?? []).length, 1);
    assert.deepEqual(windSpeedToBarbParts(67), { roundedKt: 65, calm: false, stemOnly: false, flags: 1, full: 1, half: 1 });
    assert.equal(windSpeedToBarbParts(2).stemOnly, true);
    const g = weatherBarbSvg({ altitudeFt: 3000, componentKt: -12, speedKt: 20, directionDeg: 270, label: '<b>925</b>' }, { distanceNm: 12 }, 100, 50, null);
    assert.match(g, /class="vp-weather-barb headwind"/);
    assert.match(g, /HW 12 kt · nuages --% · &lt;b&gt;925&lt;\/b&gt; · 12 NM/);
  });

  test('largeur de l’image des nuages bornée', () => {
    assert.deepEqual([50, 200, 400, 0].map(weatherRasterWidth), [720, 1800, 2400, 720]);
  });

  test('légende selon l’état', () => {
    assert.equal(weatherLegendText({ state: 'idle' }), null);
    assert.equal(weatherLegendText({ state: 'loading' }), 'Météo ECMWF...');
    assert.equal(weatherLegendText({ state: 'error', message: 'x' }), 'Météo indisponible');
    assert.equal(weatherLegendText({ state: 'ready', source: 'local-pmtiles', forecastLabel: 'T+3', zoneCount: 1, cloudSummary: { count: 4, maxPct: 62.4, avgPct: 30.6 } }),
      'Prévision ECMWF (essai local) du T+3 · ← face / arrière → · nuages max 62% · moy 31%');
    assert.equal(weatherLegendText({ state: 'ready', columns: [], cloudSummary: { count: 0, maxPct: null } }),
      'Prévision ECMWF du T+0 · ← face / arrière → · nuages indisponibles');
    assert.match(weatherLegendText({ state: 'ready', cloudSummary: { count: 2, maxPct: 8 } }), /ciel clair · max 8%$/);
  });

  test('clé de requête : route, stations, terrain des extrémités et instant visé', () => {
    const key = weatherRequestKey([{ lat: 45, lng: 5 }, { lat: 45.5, lng: 5.5 }], [station(0, 812.4), station(1, 900), station(2, 420.6)], 1700000000000);
    assert.equal(key, '45.00000,5.00000|45.50000,5.50000|3|812|421|forecast:1700000000000');
    assert.equal(weatherRequestKey([], [], 1), '');
  });
});
