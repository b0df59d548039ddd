// Thème OACI : limites, normalisation, styles, classement des aérodromes, étiquettes, piles et
// cartouches, catégories de filtre.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import {
  limitText, normalizeAirspace, normalizeAirport, styleAirspace, classifyAirport, buildAirportLabelData,
  groupAirspaceStacks, aspLabelLayout, roundStackAltitude, buildAspLabelCanvas, getFilterCategory, passesAptFilters, geoCenter,
} from '../../frontend/src/js/map/OaciTheme.js';
import { fakeCanvas, drawnTexts } from './helpers/fake-canvas.mjs';

const lim = (value, unit, referenceDatum) => ({ value, unit, referenceDatum });

describe('limitText', () => {
  const cases = [
    [lim(0, 1, 0), 'SFC'],
    [lim(65, 6, 2), 'FL 065'],
    [lim(115, 6, 2), 'FL 115'],
    [lim(3000, 1, 2), '3000'],
    [lim(5577, 1, 1), '5577 AMSL'],
    [lim(1000, 1, 0), '1000 ASFC'],
    // les mètres gardent leur unité (lus en pieds, l'espace serait trois fois trop bas)
    [lim(1000, 0, 1), '1000 M AMSL'],
    [lim(300, 0, 2), '300 M'],
    [null, ''],
  ];
  for (const [input, want] of cases) test(`${JSON.stringify(input)} → ${want}`, () => assert.equal(limitText(input), want));
});

describe('normalizeAirspace / normalizeAirport', () => {
  test('champs posés sur une copie, source intacte', () => {
    const src = { type: 'Feature', geometry: null, properties: { name: 'X', type: 32, icaoClass: 8, lowerLimit: lim(0, 1, 0), upperLimit: lim(65, 6, 2), frequencies: [{ value: '119.1' }, { value: '120.5', primary: true }] } };
    const frozen = JSON.stringify(src);
    const n = normalizeAirspace(src);
    assert.equal(JSON.stringify(src), frozen);
    assert.deepEqual(
      [n.properties.type, n.properties.class, n.properties.lowerLimit, n.properties.upperLimit, n.properties.frequency, n.properties.upperLimitUnit],
      ['OTHER', '', 'SFC', 'FL 065', '120.5', ''],
    );
    assert.equal(normalizeAirspace({ properties: { type: 4, icaoClass: 3 } }).properties.frequency, null);
  });
  test('aérodrome : élévation, unité, fréquence, contrôle', () => {
    const a = normalizeAirport({ properties: { icaoCode: 'LFXX', type: 2, elevation: { value: 118, unit: 1 }, frequencies: [{ value: '118.330', name: 'ESSAI TOWER' }] } });
    assert.deepEqual(
      [a.properties.icao, a.properties.elevation, a.properties.elevationUnit, a.properties.frequency, a.properties.frequencyName, a.properties.controlled],
      ['LFXX', 118, 'ft', '118.330', 'ESSAI TOWER', true],
    );
    const b = normalizeAirport({ properties: { type: 2 } });
    assert.deepEqual([b.properties.icao, b.properties.elevation, b.properties.elevationUnit, b.properties.frequency, b.properties.controlled], ['', null, '', null, false]);
  });
});

describe('styleAirspace', () => {
  const st = (type, cls = '') => styleAirspace({ properties: { type, class: cls } });
  const cases = [
    ['RESTRICTED', '', { color: '#b32614', weight: 2.1, fillOpacity: 0, dashArray: null }],
    ['DANGER', '', { color: '#b32614', weight: 2, fillOpacity: 0 }],
    ['PROHIBITED', '', { color: '#b32614', weight: 2.45, fillColor: '#b32614', fillOpacity: 0.45, dashArray: null }],
    ['TSA', '', { color: '#b32614', dashArray: '6,4', fillOpacity: 0 }],
    ['tmz', '', { dashArray: '2,6', lineCap: 'square' }],
    ['OTHER', 'd', { color: '#00008b', weight: 2.5, dashArray: '6,3' }],
    ['CTR', 'D', { fillOpacity: 0.2, dashArray: null }],
    ['OTHER', 'G', { color: '#aaaaaa', weight: 0.6, fillOpacity: 0 }],
  ];
  for (const [type, cls, want] of cases) {
    test(`${type}/${cls}`, () => {
      const s = st(type, cls);
      for (const [k, v] of Object.entries(want)) assert.equal(s[k], v, k);
    });
  }
  test('une case vide du tableau reste absente', () => assert.equal('dashArray' in st('DANGER'), false));
});

describe('classifyAirport et buildAirportLabelData', () => {
  const grass = { mainRunway: true, trueHeading: 220, surface: { composition: [2] }, dimension: { length: { value: 800 } } };
  const paved = { mainRunway: false, trueHeading: 40, surface: { composition: [0] }, dimension: { length: { value: 1250 } } };
  const cases = [
    ['herbe principale', { type: 2, runways: [paved, grass] }, { usage: 'civil', surface: 'unpaved', runwayHeading: 220 }],
    ['sans piste', { type: 2 }, { surface: 'paved', runwayHeading: null }],
    ['privé', { type: 1, private: true }, { surface: 'private' }],
    ['mixte BA 1xx', { type: 3, name: 'ESSAI BA 123' }, { usage: 'mixed' }],
    ['militaire par le nom', { type: 2, name: 'Essai Mil' }, { usage: 'military' }],
    ['hélistation', { type: '7' }, { surface: 'heliport' }],
    ['IFR', { type: 2, icao: 'LFXX' }, { isIFR: true }],
  ];
  for (const [label, props, want] of cases) {
    test(label, () => {
      const c = classifyAirport(props);
      for (const [k, v] of Object.entries(want)) assert.equal(c[k], v, k);
    });
  }
  test('étiquette : nom radio, élévation en pieds, fréquence, longueur de piste', () => {
    const base = normalizeAirport({ properties: { name: 'Essai-Ville', icaoCode: 'LFXX', type: 2, elevation: { value: 33, unit: 0 }, frequencies: [{ value: '118.330', name: 'Essai Tower' }], runways: [grass, paved] } }).properties;
    assert.deepEqual(buildAirportLabelData(base), { code: 'LFXX', name: 'ESSAI', elev: '108', freq: '118.33', rwyHm: '12', isMilitary: false });
    const aa = buildAirportLabelData({ ...base, frequencyName: 'A/A', frequency: 120, icao: '', altIdentifier: 'XX12' });
    assert.deepEqual([aa.name, aa.freq, aa.code], ['ESSAI-VILLE', '120.0', 'XX12']);
    assert.equal(buildAirportLabelData({ ...base, elevation: 118, elevationUnit: 'ft' }).elev, '118');
    assert.equal(buildAirportLabelData({ ...base, type: 3, name: 'BA 1' }).isMilitary, false);
  });
});

describe('filtres', () => {
  test('catégories d’espaces', () => {
    const cases = [['MATZ', 'ATZ'], ['tsa', 'TRA'], ['ALERT', 'WARNING'], ['ACC', 'UIR'], ['SIV', 'other'], ['CTR', 'CTR']];
    for (const [type, want] of cases) assert.equal(getFilterCategory({ properties: { type } }), want, type);
  });
  test('aérodromes : catégorie, privé, PPR', () => {
    const all = { aerodromes: true, ulm: true, helipad: true, glider: true, seaplane: true, military: true, other: true, private: true, ppr: true };
    const cases = [
      [{ type: 4 }, { other: false }, false],
      [{ type: '4' }, { aerodromes: false }, true],
      [{ type: 2, private: true }, { private: false }, false],
      [{ type: 2, ppr: true }, { ppr: false }, false],
      [{ type: 1 }, { military: false }, false],
      [{ type: 2 }, {}, true],
    ];
    for (const [props, off, want] of cases) assert.equal(passesAptFilters({ properties: props }, { ...all, ...off }), want, JSON.stringify([props, off]));
  });
});

describe('piles et cartouches', () => {
  const ring = [[0, 0], [1, 0], [1, 1], [0, 0]];
  const asp = (name, lower, upper, coords = ring, extra = {}) => ({ geometry: { type: 'Polygon', coordinates: [coords] }, properties: { name, type: 'TMA', class: 'D', lowerLimit: lower, upperLimit: upper, frequency: null, ...extra } });
  test('contours identiques empilés, le plus haut en premier ; un sommet d’écart sépare', () => {
    const low = asp('BAS', '1500 AMSL', '5500 AMSL');
    const high = asp('HAUT', '5500 AMSL', 'FL 115');
    const other = asp('AUTRE', 'SFC', '1000 M AMSL', [[0, 0], [1, 0], [1, 1.001], [0, 0]]);
    const stacks = groupAirspaceStacks([low, other, high, { properties: {} }]);
    assert.deepEqual(stacks.map((s) => s.map((f) => f.properties.name)), [['HAUT', 'BAS'], ['AUTRE']]);
    assert.equal(geoCenter(low.geometry)[0], 0.25);
  });
  test('cartouche : altitudes arrondies, fréquences distinctes, emplacement réservé', () => {
    const stack = [asp('FRANCE TMA 2', '5577 AMSL', 'FL 115', ring, { frequency: '120.5' }).properties, asp('TMA 1', 'SFC', '5577 AMSL', ring, { frequency: '120.5' }).properties];
    const L = aspLabelLayout(stack);
    assert.deepEqual([L.names, L.altitudes, L.freqs], [['TMA 2', 'TMA 1'], ['FL 115', '5600 AMSL', 'SFC'], ['120.5']]);
    const none = aspLabelLayout(stack.map((p) => ({ ...p, frequency: null })));
    assert.equal(none.height, L.height);
  });
  test('cartouche : limites en mètres telles que publiées, pieds à la centaine', () => {
    // 450 M ASFC = 1476 ft : arrondi à 500 M, le plancher monterait de 50 m (164 ft).
    const stack = [asp('ZONE', '450 M ASFC', '1250 M AMSL').properties];
    assert.deepEqual(aspLabelLayout(stack).altitudes, ['1250 M AMSL', '450 M ASFC']);
    assert.deepEqual(['450 M ASFC', '1450 AMSL', '1449 AMSL', '3049 M', 'FL 065', 'SFC', 'UNL'].map(roundStackAltitude), ['450 M ASFC', '1500 AMSL', '1400 AMSL', '3049 M', 'FL 065', 'SFC', 'UNL']);
  });
  test('cartouche R/D : ni crochets, ni cases de classe, ni fréquences ; séparateurs depuis 19,98', () => {
    const d = { name: 'LF-D54 ESSAI', type: 'DANGER', class: 'D', lowerLimit: 'SFC', upperLimit: '3000', frequency: '119.0' };
    const canvas = buildAspLabelCanvas(d, 120, fakeCanvas);
    const calls = canvas.ctx.calls;
    assert.equal(calls.some((c) => c[0] === 'fillRect'), false);
    assert.deepEqual(drawnTexts(canvas), ['D54', '3000', 'SFC']);
    assert.deepEqual(calls.filter((c) => c[0] === 'moveTo').map((c) => c[1]), [19.98]);
    assert.deepEqual([canvas.width, canvas.height], [120, Math.round((120 * aspLabelLayout(d).height) / 158.75)]);
    const ctr = buildAspLabelCanvas({ ...d, type: 'CTR', name: 'ESSAI' }, 120, fakeCanvas);
    assert.equal(ctr.ctx.calls.filter((c) => c[0] === 'fillRect').length, 1);
    assert.deepEqual(drawnTexts(ctr), ['ESSAI', '3000', 'SFC', '119.0', 'D']);
  });
});
