// Géométrie du menu radial : secteurs, couronnes, espacement des pastilles, placement.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import {
  RADIAL_GEOMETRY, ringGeometry, dotSpacingFor, usedRadius, sectorAngles, polarPoint, sectorPath, sectorEdgePath,
  dotAngles, clampMenuCenter, textEmWidth, textDotFontSize, indexItems, hoverPath, radialMenuSvg,
} from '../../frontend/src/js/ui/RadialMenu.js';

const near = (a, b, eps = 1e-9) => assert.ok(Math.abs(a - b) <= eps, `${a} ≉ ${b}`);

describe('sectorAngles', () => {
  const cases = [
    [0, 4, { start: -135, mid: -90, end: -45, span: 90 }],
    [1, 4, { start: -45, mid: 0, end: 45, span: 90 }],
    [3, 4, { start: 135, mid: 180, end: 225, span: 90 }],
    [0, 1, { start: -270, mid: -90, end: 90, span: 360 }],
    [2, 3, { start: 90, mid: 150, end: 210, span: 120 }],
  ];
  for (const [i, n, expected] of cases) test(`${i}/${n}`, () => assert.deepEqual(sectorAngles(i, n), expected));
});

describe('ringGeometry', () => {
  const cases = [
    [1, 168, 21], [2, 216, 18], [3, 286, 19], [4, 286, 19], [9, 286, 19], [0, 168, 21], [-2, 168, 21], [NaN, 168, 21],
  ];
  for (const [depth, ring, dot] of cases) {
    test(`profondeur ${depth}`, () => assert.deepEqual(ringGeometry(depth), { ringRadius: ring, dotRadius: dot }));
  }
});

describe('dotSpacingFor', () => {
  test('couronne 168, pastille 21 : 26° à 0,01° près', () => near(dotSpacingFor(168, 21), 26, 0.01));
  test('même longueur d’arc sur toutes les couronnes', () => {
    const arc = (R, r) => (dotSpacingFor(R, r) * Math.PI / 180) * R;
    near(arc(168, 21) / 21, 3.63);
    near(arc(216, 18) / 18, 3.63);
  });
  test('capsules de texte : (2 × 1,85 r + 0,7 r) / R', () => near(dotSpacingFor(216, 18, true), ((2 * 18 * 1.85 + 18 * 0.7) / 216) * 180 / Math.PI));
  test('rayons invalides : l’espacement de repli', () => {
    assert.equal(dotSpacingFor(0, 21), RADIAL_GEOMETRY.dotSpacingDeg);
    assert.equal(dotSpacingFor(168, NaN), RADIAL_GEOMETRY.dotSpacingDeg);
  });
});

describe('dotAngles', () => {
  const cases = [
    [-90, 3, 26, [-116, -90, -64]],
    [0, 1, 26, [0]],
    [0, 2, 20, [-10, 10]],
    [-90, 0, 26, []],
    [-90, NaN, 26, []],
    [-90, Infinity, 26, []],
  ];
  for (const [mid, k, spacing, expected] of cases) test(`${k} autour de ${mid}°`, () => assert.deepEqual(dotAngles(mid, k, spacing), expected));
});

describe('usedRadius', () => {
  const leaf = (id) => ({ id });
  const cases = [
    ['un niveau', [leaf('a'), leaf('b')], 134],
    ['deux niveaux', [{ id: 'a', children: [leaf('a1')] }, leaf('b')], 189],
    ['trois niveaux', [{ id: 'a', children: [{ id: 'a1', children: [leaf('a11')] }] }], 234],
    ['quatre niveaux', [{ id: 'a', children: [{ id: 'a1', children: [{ id: 'a11', children: [leaf('x')] }] }] }], 305],
    ['enfants vides : un niveau', [{ id: 'a', children: [] }], 134],
  ];
  for (const [label, items, expected] of cases) test(label, () => assert.equal(usedRadius(items), expected));
});

describe('clampMenuCenter', () => {
  const vp = { width: 1280, height: 800 };
  const cases = [
    ['à 50 px du bord gauche, deux niveaux : x = 195', 50, 400, 189, { x: 195, y: 400 }],
    ['au milieu : inchangé', 640, 400, 189, { x: 640, y: 400 }],
    ['en bas à droite', 1275, 795, 134, { x: 1140, y: 660 }],
    ['fenêtre trop basse : le milieu en hauteur', 10, 10, 500, { x: 506, y: 400 }],
  ];
  for (const [label, x, y, half, expected] of cases) test(label, () => assert.deepEqual(clampMenuCenter(x, y, half, vp), expected));
});

describe('tracés', () => {
  test('polarPoint', () => {
    const p = polarPoint(320, 320, 100, -90);
    near(p.x, 320);
    near(p.y, 220);
  });
  test('secteur 1 sur 4 : arc extérieur, ligne vers l’intérieur, arc intérieur, fermé', () => {
    assert.equal(
      sectorPath(1, 4),
      'M 414.75 225.25 A 134 134 0 0 1 414.75 414.75 L 366.67 366.67 A 66 66 0 0 0 366.67 273.33 Z',
    );
    assert.equal(sectorEdgePath(1, 4), 'M 414.75 225.25 A 134 134 0 0 1 414.75 414.75');
  });
  test('drapeau de grand arc au-delà de 180°', () => {
    // 1 secteur sur 1 : anneau complet ; 2 sur 2 : 180° exactement, sans drapeau.
    assert.match(sectorPath(0, 2), /A 134 134 0 0 1/);
    assert.match(sectorPath(0, 1), /A 134 134 0 1 1/);
  });
});

describe('pastilles de texte', () => {
  const widths = [['FL050', 0.66 * 2 + 0.58 * 3], ['2 500 ft', 0.58 * 4 + 0.3 * 2 + 0.5 * 2], ['', 0]];
  for (const [text, em] of widths) test(`largeur de « ${text} »`, () => near(textEmWidth(text), em));
  test('taille de police bornée par 0,95 r', () => near(textDotFontSize('A', 21), 0.95 * 21));
  test('texte long : tient dans la capsule', () => near(textDotFontSize('2 500 ft', 18), (2 * 18 * 1.85 - 0.42 * 18) / textEmWidth('2 500 ft')));
});

describe('arbre et chemin ouvert', () => {
  const items = [
    { id: 'wx', label: 'Météo', icon: 'weather', children: [{ id: 'wx-cloud', label: 'Nuages', icon: 'cloud' }, { id: 'wx-layers', label: 'Couches', children: [{ id: 'fl', text: 'FL050', label: 'FL050' }] }] },
    { id: 'apt', label: 'Terrain', icon: 'airfield', state: 'disabled', children: [{ id: 'apt-info', label: 'Info' }] },
  ];
  test('index : ancêtres et profondeur', () => {
    const index = indexItems(items);
    assert.deepEqual(index.get('fl').ancestors, ['wx', 'wx-layers']);
    assert.equal(index.get('fl').depth, 3);
    assert.equal(index.get('wx').depth, 1);
  });
  test('survol : ancêtres, plus l’entrée quand elle a des enfants', () => {
    const index = indexItems(items);
    assert.deepEqual(hoverPath(index.get('wx')), ['wx']);
    assert.deepEqual(hoverPath(index.get('wx-layers')), ['wx', 'wx-layers']);
    assert.deepEqual(hoverPath(index.get('wx-cloud')), ['wx']);
  });
  test('dessin : une couronne par entrée à enfants, à toutes les profondeurs ; textes échappés', () => {
    const svg = radialMenuSvg([...items, { id: 'x', label: '<b>&</b>' }]);
    assert.equal((svg.match(/class="radial-crown"/g) ?? []).length, 3);
    assert.match(svg, /data-parent="wx-layers" data-depth="2"/);
    assert.ok(!svg.includes('<b>'));
    assert.match(svg, /aria-label="&lt;b&gt;&amp;&lt;\/b&gt;"/);
    assert.match(svg, /class="radial-sector is-disabled has-children"/);
  });
});
