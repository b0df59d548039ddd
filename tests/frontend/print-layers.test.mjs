// Couches d'une page imprimée : icônes et étiquettes à leur taille papier, obstacles regroupés et
// étiquetés (le plus haut l'emporte), zones d'activité, bandes des zones réglementées, cartouches
// posés par le pilote, visibilité au zoom effectif, repères du plan vertical.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { fakeCanvas } from './helpers/fake-canvas.mjs';
import { drawLayers, drawPressCards, printAirportIcon, placeObstacleLabels } from '../../frontend/src/js/print/PrintLayers.js';
import { buildVerticalPlanPrintItems } from '../../frontend/src/js/print/PrintVerticalPlan.js';
import { pageBoundsFromCenter, pageTransform, effectiveZoom } from '../../frontend/src/js/print/printGeometry.js';
import { clusterObstacles, obstacleClusterLabel } from '../../frontend/src/js/map/ObstacleClusters.js';
import { obstacleIsVisible, isWindTurbineObstacle } from '../../frontend/src/js/map/ObstacleIcons.js';
import { activityOf, activityReference, ACTIVITY_ICONS } from '../../frontend/src/js/map/ActivityZones.js';
import { PX_PER_MM } from '../../frontend/src/js/config.js';

const near = (a, b, eps, msg) => assert.ok(Math.abs(a - b) <= eps, `${msg ?? ''} ${a} ≉ ${b}`);
const mm = (v) => v * PX_PER_MM;

// Page A5 portrait au 1:500 000 centrée sur 45° N 1° E.
function page(scale = 500000) {
  const bounds = pageBoundsFromCenter({ lat: 45, lng: 1 }, scale, 148, 210);
  return pageTransform(bounds, 148, 210);
}

const point = (lat, lng, properties) => ({ type: 'Feature', geometry: { type: 'Point', coordinates: [lng, lat] }, properties });
const img = (name, width = 40, height = 40) => ({ name, width, height });

// Images dessinées : image, centre (dernière translation) et taille.
function drawnImages(canvas) {
  const out = [];
  let at = { x: 0, y: 0 };
  for (const c of canvas.ctx.calls) {
    if (c[0] === 'translate') at = { x: c[1], y: c[2] };
    if (c[0] === 'drawImage') {
      const [, image, x, y, w, h] = c;
      const centred = Math.abs(x + w / 2) < 1e-9 && Math.abs(y + h / 2) < 1e-9;
      out.push({ image, x: centred ? at.x : x, y: centred ? at.y : y, w, h, centred });
    }
  }
  return out;
}
const texts = (canvas) => canvas.ctx.calls.filter((c) => c[0] === 'fillText').map((c) => ({ text: c[1], x: c[2], y: c[3] }));

const obstacleBuilders = {
  obstacles: { cluster: clusterObstacles, label: obstacleClusterLabel, radiusMm: 3.2, isVisible: obstacleIsVisible, isWind: isWindTurbineObstacle },
  activities: { activityOf, reference: activityReference, icons: ACTIVITY_ICONS },
};
const obsAssets = { obs: { default: img('obs'), high: img('obs-high'), wind: img('wind') }, act: { parachutisme: img('pje') } };
const mast = (lat, lng, elevFt, aglFt, name = 'Pylône') => point(lat, lng, { name, elevation: { value: elevFt, unit: 1 }, height: { value: aglFt, unit: 1 } });

describe('icône d’aérodrome imprimée', () => {
  test('clé et rotation de l’icône', () => {
    const rwy = (trueHeading, composition = [0]) => [{ trueHeading, surface: { composition } }];
    const cases = [
      [{ _apt_icon: 'apt-paved-civil', _apt_rot: 12 }, 'apt-paved-civil', 12, 'précalculées'],
      [{ type: 2, runways: rwy(100) }, 'apt-paved-civil', 55, 'revêtue, cap vrai − 45°'],
      [{ type: 2, runways: rwy(270, [2]) }, 'apt-unpaved-civil', 225, 'herbe'],
      [{ type: 3, runways: rwy(90) }, 'apt-paved-mixed', 45, 'type 3 mixte'],
      [{ type: 2, name: 'BA 123 ORLEANS', runways: rwy(60) }, 'apt-paved-military', 15, 'nom BA + chiffre'],
      [{ type: 2, name: 'Terrain mil de test' }, 'apt-paved-military', 0, 'mot MIL, sans piste'],
      [{ type: 7, runways: rwy(100) }, 'apt-heliport-civil', 0, 'hélistation non tournée'],
      [{ type: 1, private: true, runways: rwy(100) }, 'apt-private', 55, 'privé'],
      [{ type: 10 }, 'apt-seaplane-civil', 0, 'hydrobase'],
    ];
    for (const [props, key, rot, what] of cases) assert.deepEqual(printAirportIcon(props), { key, rot }, what);
  });
});

describe('obstacles imprimés', () => {
  test('un groupe de trois mâts donne un symbole et l’altitude du plus haut ; les hauts ont l’image haute', () => {
    const tr = page();
    const c = fakeCanvas();
    // trois mâts à moins de 3,2 mm l'un de l'autre, une éolienne loin, un mât bas (200 ft) caché
    const layers = [{ key: 'obs', features: [
      mast(45.0, 1.0, 900, 320), mast(45.0, 1.002, 1500, 600), mast(45.001, 1.001, 1000, 350),
      mast(44.9, 0.9, 1200, 450, 'Eolienne'), mast(44.8, 1.1, 700, 200),
    ] }];
    drawLayers(c.ctx, tr, layers, { zoom: effectiveZoom(tr.tpx), assets: obsAssets, builders: obstacleBuilders });
    const drawn = drawnImages(c);
    assert.deepEqual(drawn.map((d) => d.image.name), ['obs-high', 'wind']);
    const high = tr.toPx(45.0, 1.002);
    near(drawn[0].x, high.x, 1e-6, 'porté par le plus haut');
    near(drawn[0].w, mm(2.2), 1e-9, 'symbole 2,2 mm');
    near(drawn[1].w, mm(2.64), 1e-9, 'éolienne 2,2 × 24 / 20 mm');
    assert.deepEqual(texts(c).map((t) => t.text).sort(), ['1200 ft', '1500 ft']);
    const label = texts(c).find((t) => t.text === '1500 ft');
    near(label.x, high.x + mm(2.2) / 2 + 0.15 * mm(2.2), 1e-6, 'étiquette à droite du symbole');
  });

  test('deux étiquettes qui se chevauchent : la plus haute garde sa place, l’autre passe à l’ouest de son symbole', () => {
    const tr = page();
    const c = fakeCanvas();
    // 3,8 mm d'écart (1 900 m au sol) : deux groupes, mais les textes (35 px mesurés) se chevauchent
    const dLng = 1900 / (111320 * Math.cos(Math.PI / 4));
    drawLayers(c.ctx, tr, [{ key: 'obs', features: [mast(45, 1, 1100, 350), mast(45, 1 + dLng, 1900, 350)] }], {
      zoom: effectiveZoom(tr.tpx), assets: obsAssets, builders: obstacleBuilders,
    });
    assert.equal(drawnImages(c).length, 2);
    assert.deepEqual(texts(c).map((t) => t.text), ['1900 ft', '1100 ft']);
    const low = texts(c)[1];
    const lowAt = tr.toPx(45, 1);
    near(low.x + 7 * 5, lowAt.x - mm(2.2) / 2 - 0.15 * mm(2.2), 1e-6, 'texte (7 caractères de 5 px) fini à gauche du symbole');
    assert.deepEqual(placeObstacleLabels([
      { text: 'a', altFt: 100, x: 0, y: 0, w: 50, font: 10 }, { text: 'b', altFt: 300, x: 40, y: 0, w: 50, font: 10 }, { text: 'c', altFt: null, x: 200, y: 0, w: 10, font: 10 },
    ]).map((l) => l.text), ['b', 'c']);
  });

  test('image manquante : le groupe est sauté', () => {
    const tr = page();
    const c = fakeCanvas();
    drawLayers(c.ctx, tr, [{ key: 'obs', features: [mast(45, 1, 900, 320)] }], {
      zoom: effectiveZoom(tr.tpx), assets: { obs: { default: null } }, builders: obstacleBuilders,
    });
    assert.equal(drawnImages(c).length, 0);
    assert.equal(texts(c).length, 0);
  });
});

describe('zones d’activité, balises, points de report, aérodromes', () => {
  test('pictogramme de parachutisme à 0,11 mm par pixel et numéro AIP à sa droite', () => {
    const tr = page();
    const c = fakeCanvas();
    const f = point(45, 1, { sia: { kind: 'Pje', id: '[LF][Pje 45.12]' } });
    drawLayers(c.ctx, tr, [{ key: 'act', features: [f, point(45.1, 1, { sia: { kind: 'Inconnu' } })] }], {
      zoom: effectiveZoom(tr.tpx), assets: obsAssets, builders: obstacleBuilders,
    });
    const [d] = drawnImages(c);
    assert.equal(drawnImages(c).length, 1);
    near(d.w / PX_PER_MM, 2.09, 1e-9, 'largeur 19 × 0,11');
    near(d.h / PX_PER_MM, 2.75, 1e-9, 'hauteur 25 × 0,11');
    const [label] = texts(c);
    assert.equal(label.text, '45.12');
    near(label.x, tr.toPx(45, 1).x + d.w / 2 + 0.25 * mm(2), 1e-6);
  });

  test('cartouche de balise à l’est, 40 px au-dessus pour un NDB, 18 sinon ; triangle de 3 mm', () => {
    const tr = page();
    const c = fakeCanvas();
    const card = { name: 'card' };
    const builders = { navCard: () => ({ canvas: card, width: 100, height: 24 }), rppLabelCanvas: (name) => ({ name, __cssW: 60, __cssH: 16 }) };
    const assets = { nav: { basic: img('basic', 48, 48), ndb: img('ndb', 48, 24) }, rpp: img('tri', 32, 32) };
    drawLayers(c.ctx, tr, [
      { key: 'nav', features: [point(45, 1, { type: 2 }), point(45.1, 1, { type: 0 })] },
      { key: 'rpp', features: [point(44.9, 1, { name: 'NE' }), point(44.95, 1, {})] },
    ], { zoom: effectiveZoom(tr.tpx), assets, builders });
    const drawn = drawnImages(c);
    const cards = drawn.filter((d) => d.image === card);
    const ndb = tr.toPx(45, 1);
    const vor = tr.toPx(45.1, 1);
    assert.deepEqual(cards.map((d) => [d.x - ndb.x, d.y].map((v) => Math.round(v * 10) / 10)), [[57.2, Math.round((ndb.y - 88) * 10) / 10], [57.2, Math.round((vor.y - 39.6) * 10) / 10]]);
    near(cards[0].w, 220, 1e-9, 'largeur × 2,2');
    const ndbIcon = drawn.find((d) => d.image.name === 'ndb');
    near(ndbIcon.w, mm(4.5), 1e-9, 'icône dans un carré de 4,5 mm');
    near(ndbIcon.h, mm(2.25), 1e-9, 'aspect gardé');
    assert.equal(drawn.find((d) => d.image.name === 'basic').image.name, 'basic', 'type sans image : image de base');
    const tris = drawn.filter((d) => d.image.name === 'tri');
    assert.equal(tris.length, 2);
    near(tris[0].w, mm(3), 1e-9);
    const lbl = drawn.find((d) => d.image.name === 'NE');
    const rp = tr.toPx(44.9, 1);
    near(lbl.x, rp.x + 36, 1e-6, 'décalage 18 × 2');
    near(lbl.y, rp.y - 16, 1e-6, 'décalage −8 × 2');
    near(lbl.w, 120, 1e-9, 'taille CSS × 2');
  });

  test('au 1:100 000 une étiquette bornée par un zoom maximal disparaît, l’icône reste', () => {
    const tuning = { apt_label: { minzoom: 8.5, maxzoom: 13 } };
    const builders = { aptLabelCanvas: () => ({ name: 'lbl', __cssW: 80, __cssH: 30 }) };
    const assets = { apt: { 'apt-paved-civil': img('apt') } };
    const run = (scale) => {
      const tr = page(scale);
      const c = fakeCanvas();
      drawLayers(c.ctx, tr, [{ key: 'apt', features: [point(45, 1, { type: 2 })] }], { zoom: effectiveZoom(tr.tpx), tuning, assets, builders });
      return { tr, drawn: drawnImages(c) };
    };
    const at250 = run(250000);
    assert.deepEqual(at250.drawn.map((d) => d.image.name), ['apt', 'lbl']);
    near(at250.drawn[0].w, mm(5.5), 1e-9, 'icône 5,5 mm');
    const p = at250.tr.toPx(45, 1);
    near(at250.drawn[1].x, p.x + 26 * 2.2, 1e-6);
    near(at250.drawn[1].y, p.y - 28 * 2.2, 1e-6);
    assert.deepEqual(run(100000).drawn.map((d) => d.image.name), ['apt']);
  });
});

describe('espaces aériens et cartouches', () => {
  const square = (lat, lng, d, properties) => ({ type: 'Feature', geometry: { type: 'Polygon', coordinates: [[[lng, lat], [lng + d, lat], [lng + d, lat + d], [lng, lat + d], [lng, lat]]] }, properties });

  test('bandes des zones réglementées : seules les pièces « f », remplies en pair-impair', () => {
    const tr = page();
    const c = fakeCanvas();
    const r = square(45, 1, 0.1, { type: 'RESTRICTED' });
    const bands = { type: 'FeatureCollection', features: [{ ...r, properties: { rT: 'f' } }, { ...r, properties: { rT: 'x' } }] };
    drawLayers(c.ctx, tr, [{ key: 'asp', features: [r] }], {
      zoom: effectiveZoom(tr.tpx), aspFilters: { RESTRICTED: true }, builders: { restrictedBands: () => bands },
    });
    assert.equal(c.ctx.calls.filter((x) => x[0] === 'fill' && x[1] === 'evenodd').length, 1);
    const off = fakeCanvas();
    drawLayers(off.ctx, tr, [{ key: 'asp', features: [r] }], { zoom: 11, aspFilters: { RESTRICTED: false }, builders: { restrictedBands: () => bands } });
    assert.equal(off.ctx.calls.filter((x) => x[0] === 'fill' && x[1] === 'evenodd').length, 0, 'catégorie masquée');
  });

  test('étiquettes d’espaces le long du bord, à 2,8 fois leur taille CSS, tournées sauf les cercles', () => {
    const tr = page();
    const c = fakeCanvas();
    const lbl = { name: 'asp', __cssW: 50, __cssH: 10 };
    let asked = null;
    const aspLabelPlacements = (args) => {
      asked = args;
      return [{ canvas: lbl, cx: 500, cy: 600, angleRad: Math.PI / 6, isCircle: false }, { canvas: lbl, cx: 700, cy: 800, angleRad: 1, isCircle: true }];
    };
    drawLayers(c.ctx, tr, [{ key: 'asp', features: [square(45, 1, 0.1, { type: 'CTR' })] }], { zoom: effectiveZoom(tr.tpx), builders: { aspLabelPlacements } });
    assert.equal(asked.scale, 2.8);
    const drawn = drawnImages(c);
    assert.deepEqual(drawn.map((d) => [d.x, d.y, d.w, d.h]), [[500, 600, 140, 28], [700, 800, 140, 28]]);
    const rotations = c.ctx.calls.filter((x) => x[0] === 'rotate').map((x) => x[1]);
    assert.deepEqual(rotations.map((v) => Math.round(v * 1e6) / 1e6), [Math.round((Math.PI / 6) * 1e6) / 1e6]);
  });

  test('étiquette d’une zone sur son bord : posée à l’intérieur, sans couper sa limite', () => {
    const tr = page();
    const lbl = { name: 'asp', __cssW: 50, __cssH: 10 };
    // zone carrée de 0,1° ; les places données sont au milieu de ses bords sud (horizontal) et
    // ouest (vertical), comme le tampon intérieur de 0,15 NM les met à 1:500 000 (0,56 mm)
    const zone = square(45, 1, 0.1, { type: 'CTR' });
    const sw = tr.toPx(45, 1), ne = tr.toPx(45.1, 1.1);
    const south = { cx: (sw.x + ne.x) / 2, cy: sw.y, angleRad: 0 };
    const west = { cx: sw.x, cy: (sw.y + ne.y) / 2, angleRad: Math.PI / 2 };
    for (const place of [south, west]) {
      const c = fakeCanvas();
      const aspLabelPlacements = () => [{ canvas: lbl, ...place, isCircle: false, feature: zone, options: [place] }];
      drawLayers(c.ctx, tr, [{ key: 'asp', features: [zone] }], { zoom: effectiveZoom(tr.tpx), builders: { aspLabelPlacements } });
      const [d] = drawnImages(c);
      // boîte de l'étiquette de 140 × 28 px, tournée de 0 ou 90°, toute dans la zone
      const [hw, hh] = place.angleRad ? [14, 70] : [70, 14];
      const inside = d.x - hw >= sw.x && d.x + hw <= ne.x && d.y - hh >= ne.y && d.y + hh <= sw.y;
      assert.ok(inside, `étiquette en ${d.x.toFixed(1)}, ${d.y.toFixed(1)} dans ${sw.x.toFixed(1)}..${ne.x.toFixed(1)} × ${ne.y.toFixed(1)}..${sw.y.toFixed(1)}`);
      // et tout près de son bord : poussée de sa demi-hauteur et d'une marge de 0,6 mm
      near(place.angleRad ? d.x - sw.x : sw.y - d.y, 14 + 0.6 * 300 / 25.4, 1e-6);
    }
  });

  test('fond topographique : cartouches empilés à leur taille papier du 1:500 000', () => {
    const tr = page(250000);
    const c = fakeCanvas();
    const widths = [];
    const builders = {
      groupAirspaceStacks: (features) => [features],
      geoCenter: () => [45, 1],
      aspLabelWidthPx: () => 400,
      getFilterCategory: () => 'CTR',
      buildAspLabelCanvas: (props, width) => (widths.push([props.length, width]), { name: 'stack', width: Math.round(width), height: 50 }),
    };
    drawLayers(c.ctx, tr, [{ key: 'asp', features: [square(45, 1, 0.1, { type: 'CTR' }), square(45, 1, 0.1, { type: 'TMA' }), square(45, 1, 0.1, { type: 'FIR' })] }], {
      zoom: effectiveZoom(tr.tpx), mapSource: 'aip', scale: 250000, aspFilters: { CTR: true }, builders,
    });
    assert.deepEqual(widths, [[2, 200]], 'FIR hors piles ; largeur × 250 000 / 500 000');
    const [d] = drawnImages(c);
    near(d.x, tr.toPx(45, 1).x, 1e-6);
  });

  test('cartouche posé par le pilote : 8,75 NM à 1:500 000 sur le papier, aspect CSS gardé', () => {
    const tr = page(250000);
    const c = fakeCanvas();
    drawPressCards(c.ctx, tr, [{ latlng: { lat: 45, lng: 1 }, widthNm: 8.75, canvas: { name: 'card', width: 632, height: 224, __cssW: 316, __cssH: 112 } }, { latlng: null, widthNm: 8.75, canvas: {} }]);
    const drawn = drawnImages(c);
    assert.equal(drawn.length, 1);
    // 8,75 NM × 1852 m = 16 205 m ; au 1:500 000 : 32,41 mm
    near(drawn[0].w / PX_PER_MM, 32.41, 0.01);
    near(drawn[0].h / drawn[0].w, 112 / 316, 1e-9);
  });
});

describe('repères du plan vertical imprimés', () => {
  test('TOC à sa distance, BOC de départ avancé d’un diamètre de cercle, arrivée non dessinée', () => {
    const tr = page();
    const points = [{ lat: 45, lng: 0.6 }, { lat: 45, lng: 1.4 }];
    const markers = [
      { type: 'BOC', constraintId: 'route_start_altitude', distanceNm: 0, altitudeFt: 1000 },
      { type: 'TOC', constraintId: 'c1', distanceNm: 10, altitudeFt: 3500, targetAltitudeFt: 3500 },
      { type: 'BOD', constraintId: 'route_end_altitude', distanceNm: 33, altitudeFt: 1200 },
    ];
    const { items, boxes } = buildVerticalPlanPrintItems(tr, { points, markers, wpR: 14 });
    assert.deepEqual(items.map((i) => [i.type, i.text]), [['BOC', '1000'], ['TOC', '3500']]);
    const start = tr.toPx(45, 0.6);
    near(items[0].p.x - start.x, 28, 0.05, 'BOC avancé de 2 × wpR');
    // 10 NM = 18 520 m = 37,04 mm au 1:500 000 (à 1 % : projection sphérique contre ellipsoïde)
    near((items[1].p.x - start.x) / PX_PER_MM, 37.04, 0.37);
    near(items[1].angleDeg, 0, 0.5, 'route vers l’est');
    assert.equal(boxes.length, 4, 'deux flèches, deux étiquettes');
    const b = boxes[1];
    assert.ok(b.x0 < items[1].p.x + 20 && b.x1 > items[1].p.x - 60, 'boîte autour de la flèche');
    assert.deepEqual(buildVerticalPlanPrintItems(tr, { points: [points[0]], markers }), { items: [], boxes: [] }, 'route d’un point : rien');
  });
});
