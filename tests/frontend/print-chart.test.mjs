// Carte imprimée : fond seul pour le rendu de l'impression, cartouche de cap (chiffres dans le
// rectangle, corps opaque, boîtes où est le texte), étiquettes sans chevauchement posées par
// priorité. Positions attendues calculées à part (formules Web Mercator écrites ici).
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { fakeCanvas } from './helpers/fake-canvas.mjs';
import { printBaseStyle, baseStyleIds } from '../../frontend/src/js/map/ProtomapsOaciManager.js';
import { drawRoute } from '../../frontend/src/js/print/PrintOverlays.js';
import { drawLayers } from '../../frontend/src/js/print/PrintLayers.js';
import { placeLabels, segmentHitsBox, LABEL_PRIORITY } from '../../frontend/src/js/print/PrintLabels.js';
import { printRouteStyle } from '../../frontend/src/js/print/PrintSymbolSizes.js';
import { pageBoundsFromCenter, pageTransform, effectiveZoom } from '../../frontend/src/js/print/printGeometry.js';
import { aptVariants } from '../../frontend/src/js/print/PrintPageInputs.js';
import { printedLayerEditions, printSources, cycleOfAiracDate } from '../../frontend/src/js/print/PrintEdition.js';

const near = (a, b, eps, msg) => assert.ok(Math.abs(a - b) <= eps, `${msg ?? ''} ${a} ≉ ${b}`);
const overlap = (a, b) => a.x0 < b.x1 && b.x0 < a.x1 && a.y0 < b.y1 && b.y0 < a.y1;

// Web Mercator, tuiles de 256 px au zoom 11, écrit ici à part du programme.
function mercator(lat, lng) {
  const n = 256 * 2 ** 11;
  const phi = (lat * Math.PI) / 180;
  return { x: ((lng + 180) / 360) * n, y: ((1 - Math.log(Math.tan(phi) + 1 / Math.cos(phi)) / Math.PI) / 2) * n };
}
// Pixel imprimé (300 DPI) d'un point sur une page A4 paysage : marge 118 px, zone 3272 × 2244.
function pagePx(bounds, lat, lng) {
  const a = mercator(bounds.nw.lat, bounds.nw.lng);
  const b = mercator(bounds.se.lat, bounds.se.lng);
  const p = mercator(lat, lng);
  return { x: 118 + ((p.x - a.x) * 3272) / (b.x - a.x), y: 118 + ((p.y - a.y) * 2244) / (b.y - a.y) };
}

describe('fond du rendu imprimé', () => {
  test('seules les couches et sources du style de fond restent ; réglages d’apparence gardés', () => {
    const base = {
      version: 8, glyphs: 'g', sources: { world: { type: 'vector' }, dem: { type: 'raster-dem' } },
      layers: [{ id: 'bg', type: 'background' }, { id: 'water', source: 'world', type: 'fill' }, { id: 'hill', source: 'dem', type: 'hillshade' }],
    };
    const ids = baseStyleIds(base);
    const current = JSON.parse(JSON.stringify(base));
    current.layers[1].paint = { 'fill-color': '#123456' };
    current.sources['skarvel-paths'] = { type: 'geojson' };
    current.sources['route-composite'] = { type: 'geojson' };
    current.sources['asp'] = { type: 'geojson' };
    current.sources['weather-cloud'] = { type: 'raster' };
    current.layers.push(
      { id: 'skarvel-paths-fill', source: 'skarvel-paths', type: 'fill' }, // rectangle de page jaune
      { id: 'route-line', source: 'route-composite', type: 'line' },
      { id: 'asp-line', source: 'asp', type: 'line' },
      { id: 'weather-cloud-pmtiles', source: 'weather-cloud', type: 'raster' },
    );
    const out = printBaseStyle(current, ids);
    assert.deepEqual(out.layers.map((l) => l.id), ['bg', 'water', 'hill', 'weather-cloud-pmtiles']);
    assert.deepEqual(Object.keys(out.sources).sort(), ['dem', 'weather-cloud', 'world']);
    assert.equal(out.layers[1].paint['fill-color'], '#123456');
    assert.equal(current.layers.length, 7, 'le style de la carte n’est pas touché');
  });
});

describe('cartouche de cap imprimé', () => {
  const bounds = pageBoundsFromCenter({ lat: 45, lng: 5 }, 500000, 297, 210);
  const tr = pageTransform(bounds, 297, 210);
  const st = printRouteStyle({});
  const tri = Math.round(st.hdgH * 0.44);
  const rect = st.hdgH - tri;
  // image du cadre de la carte : triangle en tête, rectangle, vide de la hauteur du triangle
  const capImage = () => ({ name: 'cap', width: st.hdgW, height: 2 * tri + rect });

  for (const [what, a, b] of [
    ['branche vers l’est', { lat: 45, lng: 4.7 }, { lat: 45, lng: 5.3 }],
    ['branche vers le sud-ouest (texte retourné)', { lat: 45.2, lng: 5.2 }, { lat: 44.8, lng: 4.8 }],
  ]) {
    test(`${what} : chiffres au centre du rectangle, corps blanc, boîtes où sont le texte et le triangle`, () => {
      const c = fakeCanvas();
      const occupied = drawRoute(c.ctx, tr, { points: [a, b], style: st, capImage, headingText: () => '090°' });
      const calls = c.ctx.calls;
      const img = calls.find((x) => x[0] === 'drawImage');
      near(img[3], -(2 * tri + rect) / 2, 1e-9, 'image centrée sur la position (centre du rectangle)');
      const white = calls.find((x) => x[0] === 'fillRect' && x[2] < 0);
      assert.deepEqual(white.slice(1), [-st.hdgW / 2, -rect / 2, st.hdgW, rect], 'corps du rectangle rempli');
      const fillIdx = calls.findIndex((x) => x === white);
      const styleBefore = calls.slice(0, fillIdx).filter((x) => x[0] === '=fillStyle').pop();
      assert.equal(styleBefore[1], '#fff');
      const text = calls.find((x) => x[0] === 'fillText' && x[1] === '090°');
      assert.deepEqual([text[2], text[3]], [0, 0], 'texte au centre du repère tourné');
      // position attendue : milieu de la branche (grand cercle) décalé perpendiculairement de hdgOffset
      const phi1 = (a.lat * Math.PI) / 180, phi2 = (b.lat * Math.PI) / 180, dl = ((b.lng - a.lng) * Math.PI) / 180;
      const bx = Math.cos(phi2) * Math.cos(dl), by = Math.cos(phi2) * Math.sin(dl);
      const midLat = Math.atan2(Math.sin(phi1) + Math.sin(phi2), Math.hypot(Math.cos(phi1) + bx, by)) * 180 / Math.PI;
      const midLng = a.lng + Math.atan2(by, Math.cos(phi1) + bx) * 180 / Math.PI;
      const brg = Math.atan2(Math.sin(dl) * Math.cos(phi2), Math.cos(phi1) * Math.sin(phi2) - Math.sin(phi1) * Math.cos(phi2) * Math.cos(dl));
      const m = pagePx(bounds, midLat, midLng);
      const centre = { x: m.x + Math.cos(brg) * st.hdgOffset, y: m.y + Math.sin(brg) * st.hdgOffset };
      const translate = calls.filter((x) => x[0] === 'translate').pop();
      near(translate[1], centre.x, 0.5, 'x du cartouche');
      near(translate[2], centre.y, 0.5, 'y du cartouche');
      // la boîte du rectangle contient le centre du texte ; celle du triangle est en avant, dans l'axe
      const [rectBox, triBox] = occupied.slice(-2);
      assert.ok(rectBox.x0 < centre.x && centre.x < rectBox.x1 && rectBox.y0 < centre.y && centre.y < rectBox.y1);
      const triCentre = { x: (triBox.x0 + triBox.x1) / 2, y: (triBox.y0 + triBox.y1) / 2 };
      near(triCentre.x, centre.x + Math.sin(brg) * (st.hdgH / 2), 1, 'triangle devant (x)');
      near(triCentre.y, centre.y - Math.cos(brg) * (st.hdgH / 2), 1, 'triangle devant (y)');
    });
  }
});

describe('pose des étiquettes', () => {
  const box = (x0, y0, x1, y1) => ({ x0, y0, x1, y1 });
  test('priorité, position suivante, variante plus courte, omission', () => {
    const v = (w, h, positions, text) => ({ w, h, positions, text, draw: () => {} });
    const placed = placeLabels([
      { priority: LABEL_PRIORITY.other, variants: [v(50, 20, [{ x: 0, y: 0 }], 'autre')] },
      { priority: LABEL_PRIORITY.route, variants: [v(50, 20, [{ x: 10, y: 5 }], 'route')] },
      // la place 1 est prise par la route, la 2 est libre
      { priority: LABEL_PRIORITY.major, variants: [v(30, 10, [{ x: 20, y: 10 }, { x: 100, y: 0 }], 'majeur')] },
      // forme complète sans place, forme courte posée
      { priority: LABEL_PRIORITY.other, variants: [v(200, 30, [{ x: 0, y: 0 }], 'long'), v(20, 10, [{ x: 200, y: 100 }], 'court')] },
      // hors de la zone utile
      { priority: LABEL_PRIORITY.other, variants: [v(20, 10, [{ x: 990, y: 10 }], 'coupé')] },
    ], { area: box(0, 0, 1000, 1000) });
    assert.deepEqual(placed.map((p) => p.variant.text), ['route', 'majeur', 'court']);
    assert.deepEqual(placed[1].box, box(100, 0, 130, 10));
  });

  test('la ligne de la route est évitée ; une étiquette de la route la croise plutôt que de disparaître', () => {
    const line = { pts: [{ x: 0, y: 50 }, { x: 1000, y: 50 }], halfWidth: 5 };
    const v = (y) => ({ w: 40, h: 20, positions: [{ x: 100, y }], draw: () => {} });
    const placed = placeLabels([
      { priority: LABEL_PRIORITY.other, variants: [v(40)] },
      { priority: LABEL_PRIORITY.route, variants: [v(36)] },
      { priority: LABEL_PRIORITY.other, variants: [{ w: 40, h: 20, positions: [{ x: 300, y: 40 }, { x: 300, y: 60 }], draw: () => {} }] },
    ], { lines: [line] });
    assert.deepEqual(placed.map((p) => [p.candidate.priority, p.box.y0]), [[0, 36], [2, 60]]);
    assert.equal(segmentHitsBox({ x: 0, y: 0 }, { x: 10, y: 10 }, box(4, 4, 6, 6)), true);
    assert.equal(segmentHitsBox({ x: 0, y: 0 }, { x: 10, y: 0 }, box(4, 4, 6, 6)), false);
    assert.equal(segmentHitsBox({ x: 0, y: 0 }, { x: 10, y: 0 }, box(4, 4, 6, 6), 4), true);
  });

  test('variantes d’une étiquette d’aérodrome : sans altitude ni fréquence, puis l’indicatif seul', () => {
    const d = { code: 'LFML', name: 'MARSEILLE PROVENCE', elev: '74 ft', freq: '118.080', rwyHm: '35', isMilitary: false };
    assert.deepEqual(aptVariants(d).map((x) => [x.code, x.name, x.elev, x.freq]), [
      ['LFML', 'MARSEILLE PROVENCE', '74 ft', '118.080'], ['LFML', 'MARSEILLE PROVENCE', '', ''], ['LFML', '', '', ''],
    ]);
    assert.equal(aptVariants({ code: '', name: 'PRE', elev: '', freq: '', rwyHm: '' }).length, 1);
  });

  test('zone dense de 60 aérodromes autour d’une route : aucune boîte d’étiquette n’en coupe une autre', () => {
    const bounds = pageBoundsFromCenter({ lat: 43.6, lng: 5.4 }, 500000, 297, 210);
    const tr = pageTransform(bounds, 297, 210);
    const features = [];
    for (let i = 0; i < 60; i++) {
      const lat = 43.45 + (i % 10) * 0.03, lng = 5.2 + Math.floor(i / 10) * 0.07;
      features.push({ type: 'Feature', geometry: { type: 'Point', coordinates: [lng, lat] }, properties: { icao: `LF${String(i).padStart(2, '0')}`, type: i === 57 ? 3 : 2 } });
    }
    const label = (props, full) => ({ canvas: { name: `lbl-${props.icao}-${full}`, __cssW: full ? 70 : 30, __cssH: full ? 40 : 14 }, text: props.icao });
    const c = fakeCanvas();
    const route = { points: [{ lat: 43.45, lng: 5.2 }, { lat: 43.72, lng: 5.55 }] };
    const out = drawLayers(c.ctx, tr, [{ key: 'apt', features }], {
      zoom: effectiveZoom(tr.tpx), assets: { apt: { 'apt-paved-civil': { name: 'icon' }, 'apt-paved-mixed': { name: 'icon' } } },
      builders: { aptLabelVariants: (p) => [label(p, true), label(p, false)] }, route,
    });
    const drawn = c.ctx.calls.filter((x) => x[0] === 'drawImage' && String(x[1].name).startsWith('lbl-'))
      .map((x) => ({ name: x[1].name, x0: x[2], y0: x[3], x1: x[2] + x[4], y1: x[3] + x[5] }));
    assert.ok(drawn.length >= 15 && drawn.length < 60, `${drawn.length} étiquettes posées, les autres omises`);
    for (let i = 0; i < drawn.length; i++) for (let j = i + 1; j < drawn.length; j++) assert.ok(!overlap(drawn[i], drawn[j]), `${drawn[i].name} × ${drawn[j].name}`);
    // ni sur un symbole d'aérodrome (5,5 mm centré sur le point)
    const s = 5.5 * 300 / 25.4;
    for (const f of features) {
      const p = pagePx(bounds, f.geometry.coordinates[1], f.geometry.coordinates[0]);
      const icon = { x0: p.x - s / 2, y0: p.y - s / 2, x1: p.x + s / 2, y1: p.y + s / 2 };
      for (const d of drawn) assert.ok(!overlap(icon, d), `${d.name} sur le symbole de ${f.properties.icao}`);
    }
    // le terrain de départ de la route passe en premier : complet, à l'ouest (l'est touche le
    // symbole du voisin LF10, 0,07° plus à l'est)
    const dep = drawn.find((d) => d.name === 'lbl-LF00-true');
    const p0 = pagePx(bounds, 43.45, 5.2);
    assert.ok(dep, 'étiquette complète du départ');
    near(dep.x1, p0.x - s / 2 - 0.4 * 300 / 25.4, 0.5, 'bord est de l’étiquette à 0,4 mm du symbole');
    near((dep.y0 + dep.y1) / 2, p0.y, 0.5);
    assert.ok(drawn.some((d) => d.name.startsWith('lbl-LF57-')), 'aéroport contrôlé posé');
    assert.equal(out.texts.length, drawn.length);
  });
});

describe('habillage de la carte', async () => {
  const F = await import('../../frontend/src/js/print/PrintFurniture.js');
  const geomagnetism = (await import('geomagnetism')).default;
  // Page au 1:500 000 autour de 43,6° N 5,4° E (Marseille), A4 paysage.
  const bounds = pageBoundsFromCenter({ lat: 43.6, lng: 5.4 }, 500000, 297, 210);
  const tr = pageTransform(bounds, 297, 210);
  // Inverse Web Mercator écrit ici : pixel imprimé → latitude, longitude.
  function pageLatLng(x, y) {
    const a = mercator(bounds.nw.lat, bounds.nw.lng);
    const b = mercator(bounds.se.lat, bounds.se.lng);
    const n = 256 * 2 ** 11;
    const mx = a.x + ((x - 118) * (b.x - a.x)) / 3272;
    const my = a.y + ((y - 118) * (b.y - a.y)) / 2244;
    return { lat: (Math.atan(Math.sinh(Math.PI * (1 - (2 * my) / n))) * 180) / Math.PI, lng: (mx / n) * 360 - 180 };
  }

  test('graticule : un trait par 30′ à sa place, graduations des minutes, degrés écrits', () => {
    const c = fakeCanvas();
    const boxes = F.drawChartGraticule(c.ctx, tr, bounds);
    const horiz = [];
    const vert = [];
    const calls = c.ctx.calls;
    for (let i = 0; i + 1 < calls.length; i++) {
      if (calls[i][0] !== 'moveTo' || calls[i + 1][0] !== 'lineTo') continue;
      const [, x0, y0] = calls[i], [, x1, y1] = calls[i + 1];
      if (y0 === y1 && Math.abs(x1 - x0) > 3000) horiz.push(y0);
      if (x0 === x1 && Math.abs(y1 - y0) > 2000) vert.push(x0);
    }
    // parallèles 43°, 43°30', 44° et méridiens 5°, 5°30', 6° dans l'emprise
    const lats = [43, 43.5, 44].filter((l) => l > bounds.se.lat && l < bounds.nw.lat);
    const lngs = [4.5, 5, 5.5, 6, 6.5].filter((l) => l > bounds.nw.lng && l < bounds.se.lng);
    assert.equal(horiz.length, lats.length);
    assert.equal(vert.length, lngs.length);
    lats.forEach((lat, i) => near(horiz[i], pagePx(bounds, lat, 5).y, 0.01, `parallèle ${lat}`));
    lngs.forEach((lng, i) => near(vert[i], pagePx(bounds, 43.6, lng).x, 0.01, `méridien ${lng}`));
    // une graduation par minute sur chaque bord : nombre de minutes de latitude dans l'emprise × 2 bords
    const minutes = Math.floor(bounds.nw.lat * 60) - Math.ceil(bounds.se.lat * 60) + 1;
    const ticks = calls.filter((x, i) => x[0] === 'moveTo' && calls[i + 1]?.[0] === 'lineTo' && x[1] === 118 && calls[i + 1][2] === x[2] && calls[i + 1][1] < 118 + 40);
    assert.equal(ticks.length, minutes, 'graduations du bord ouest');
    const tenMin = ticks.filter((x) => Math.round(pageLatLng(118, x[2]).lat * 60) % 10 === 0);
    for (const tk of tenMin) {
      const end = calls[calls.indexOf(tk) + 1];
      near(end[1] - 118, 2.2 * 300 / 25.4, 1e-6, 'graduation des 10′ de 2,2 mm');
    }
    assert.deepEqual(boxes.map((b) => b.text).sort(), [...lats.map((l) => F.degreeLabel(l, true)), ...lngs.map((l) => F.degreeLabel(l, false))].sort());
    assert.equal(F.degreeLabel(43.5, true), "43°30'N");
    assert.equal(F.degreeLabel(-0.5, false), "0°30'W");
  });

  test('isogones tous les 1° du modèle WMM : chaque point du tracé a la déclinaison de sa courbe', () => {
    const model = geomagnetism.model(new Date('2026-06-01T00:00:00Z'), { allowOutOfBoundsModel: true });
    const decl = (lat, lng) => model.point([lat, lng]).decl;
    // page plus large (1:1 000 000 sur A4 à 47° N, 2° E) pour croiser plusieurs degrés de déclinaison
    const b2 = pageBoundsFromCenter({ lat: 47, lng: 2 }, 2000000, 297, 210);
    const t2 = pageTransform(b2, 297, 210);
    const lines = F.isogonicLines(t2, decl, { cols: 48, rows: 32 });
    assert.ok(lines.length >= 2, `${lines.length} isogones`);
    const a = mercator(b2.nw.lat, b2.nw.lng), b = mercator(b2.se.lat, b2.se.lng), n = 256 * 2 ** 11;
    for (const l of lines) {
      assert.ok(Number.isInteger(l.level));
      for (const [p] of l.segments) {
        const mx = a.x + ((p.x - 118) * (b.x - a.x)) / 3272, my = a.y + ((p.y - 118) * (b.y - a.y)) / 2244;
        const lat = (Math.atan(Math.sinh(Math.PI * (1 - (2 * my) / n))) * 180) / Math.PI, lng = (mx / n) * 360 - 180;
        near(decl(lat, lng), l.level, 0.01, `isogone ${l.level}° en ${lat.toFixed(3)}, ${lng.toFixed(3)}`);
      }
    }
    // la valeur se pose hors de la route : une route horizontale au milieu de la page
    const mid = t2.margin + t2.usableH / 2;
    const route = [{ pts: [{ x: 0, y: mid }, { x: 4000, y: mid }], halfWidth: 24 }];
    const c = fakeCanvas();
    const boxes = F.drawIsogones(c.ctx, t2, lines, 2026, route);
    assert.equal(boxes.length, lines.length);
    for (const b of boxes) assert.ok(b.y1 < mid - 24 || b.y0 > mid + 24, `${b.text} hors de la route (${b.y0}–${b.y1})`);
    assert.equal(F.isogoneLabel(2, 2026), '2°E 2026');
    assert.equal(F.isogoneLabel(-1, 2026), '1°W 2026');
  });

  test('isogone longeant le bord du cadre : sa valeur reste entière dans la zone utile', () => {
    const t2 = pageTransform(pageBoundsFromCenter({ lat: 47, lng: 2 }, 500000, 297, 210), 297, 210);
    const left = t2.margin, right = t2.margin + t2.usableW, top = t2.margin, bottom = t2.margin + t2.usableH;
    // courbes verticales à 3 px des bords gauche et droit, et une qui sort du cadre par le bas
    const vertical = (x) => Array.from({ length: 8 }, (_, i) => [{ x, y: top + (i * t2.usableH) / 8 }, { x, y: top + ((i + 1) * t2.usableH) / 8 }]);
    const lines = [
      { level: 2, segments: vertical(left + 3) },
      { level: -1, segments: vertical(right - 3) },
      { level: 3, segments: [[{ x: left + 900, y: bottom - 2 }, { x: left + 900, y: bottom + 40 }]] },
    ];
    const boxes = F.drawIsogones(fakeCanvas().ctx, t2, lines, 2026, []);
    assert.equal(boxes.length, 3);
    for (const b of boxes) {
      assert.ok(b.x0 >= left && b.x1 <= right && b.y0 >= top && b.y1 <= bottom, `${b.text} dans le cadre (${b.x0}–${b.x1}, ${b.y0}–${b.y1})`);
    }
  });

  test('cartouche d’édition : date, cycle, couches regroupées par date, sources', () => {
    const lines = F.editionLines({
      now: new Date(2026, 11, 16, 10).getTime(),
      airac: { id: '2513', start: new Date(2026, 11, 3, 12).getTime() },
      layers: [
        { key: 'asp', airacCycle: '2513', downloadedAt: '2026-12-04T08:00:00+00:00' },
        { key: 'apt', airacCycle: '2513', downloadedAt: '2026-12-04T08:00:00+00:00' },
        { key: 'obs' },
      ],
      sources: ['© contributeurs OpenStreetMap (ODbL)', 'aéronautique openAIP (CC BY-NC 4.0)', '© contributeurs OpenStreetMap (ODbL)'],
      magnetic: { name: 'WMM-2025', date: new Date(2026, 11, 16).getTime() },
    });
    assert.deepEqual(lines, [
      'Imprimée le 16/12/2026 · AIRAC 2513 en vigueur depuis le 03/12/2026 · isogones WMM-2025 calculées pour le 16/12/2026',
      'Données : espaces aériens, aérodromes : AIRAC 2513 du 04/12/2026 ; obstacles : fichier livré avec le programme',
      'Sources : © contributeurs OpenStreetMap (ODbL) · aéronautique openAIP (CC BY-NC 4.0)',
    ]);
  });

  test('légende : symboles présents seulement, dans l’ordre route, aérodromes, balises…', () => {
    assert.deepEqual(F.legendEntries(['obs:high', 'apt:apt-paved-civil', 'route', 'nav:vor-dme', 'apt:apt-paved-civil', 'isogone']).map((e) => e.text), [
      'Route, cap magnétique, repères de temps (min)', 'Aérodrome civil, piste revêtue', 'VOR-DME', 'Obstacle ≥ 500 ft sol', 'Isogone (déclinaison magnétique)',
    ]);
  });
});

describe('échecs sur le papier', async () => {
  const { printFailureText } = await import('../../frontend/src/js/print/PrintBaseMap.js');
  const { loadDiagram } = await import('../../frontend/src/js/print/KneeboardDocument.js');
  const { registerOptionalModule } = await import('../../frontend/src/js/utils/optionalModule.js');
  test('fond absent : une phrase de la table commune, jamais « Type error » ; texte propre gardé', () => {
    const quiet = console.warn;
    console.warn = () => {};
    try {
      const cases = [
        [new TypeError('Type error'), 'échec de la demande.'],
        [new TypeError('Load failed'), 'service local du programme injoignable.'],
        [new Error('Délai dépassé pendant le rendu de la carte OACI'), 'Délai dépassé pendant le rendu de la carte OACI'],
      ];
      for (const [err, text] of cases) assert.ok(printFailureText('basemap', err).startsWith(text), `${err.message} → ${printFailureText('basemap', err)}`);
    } finally {
      console.warn = quiet;
    }
  });
  test('diagramme indisponible : « HTTP 502 » du relais ne va qu’au journal', async () => {
    registerOptionalModule('map/AirfieldDiagram.js', { loadAirfieldDiagramSvg: async () => { throw new Error('Overpass (proxy) HTTP 502'); } });
    const quiet = console.warn;
    const log = [];
    console.warn = (...a) => log.push(a.join(' '));
    try {
      const r = await loadDiagram({ vacSvg: new Map() }, { key: 'LFML', feature: {} });
      assert.equal(r.status, 'error');
      assert.ok(!/HTTP|Overpass|502/.test(r.message), r.message);
      assert.ok(r.message.startsWith('le service a répondu par une erreur'), r.message);
      assert.ok(log.some((l) => l.includes('HTTP 502')), 'détail au journal');
    } finally {
      console.warn = quiet;
    }
  });
});

describe('édition de la carte imprimée, lue des données imprimées', async () => {
  const F = await import('../../frontend/src/js/print/PrintFurniture.js');
  // Fichier SIA installé (AIRAC 2612, en vigueur le 26/11/2026 : 22/01/2026 + 11 × 28 jours),
  // aérodromes livrés (crédit OurAirports porté à part par l'entité normalisée).
  const sia = { properties: { name: 'CTR', _skarvelSourceFile: 'fr_asp.geojson', _skarvelCountry: 'FR', _skarvelAirac: '2026-11-26', _skarvelAttribution: 'SIA France' } };
  const shippedApt = Object.defineProperty({ properties: { name: 'LFBO' } }, '_sourceProperties', { value: { name: 'LFBO', _skarvelDataCredit: 'OurAirports (ODbL)' } });
  const layers = [{ key: 'asp', features: [sia, sia] }, { key: 'apt', features: [shippedApt] }];

  test('cycle de la date d’entrée en vigueur', () => {
    assert.equal(cycleOfAiracDate('2026-11-26'), '2612');
    assert.equal(cycleOfAiracDate('2026-12-23'), '2612');
    assert.equal(cycleOfAiracDate('2026-12-24'), '2613');
    assert.equal(cycleOfAiracDate('2026-01-22'), '2601');
    assert.equal(cycleOfAiracDate(null), null);
    assert.equal(cycleOfAiracDate('26/11/2026'), null);
  });

  test('premier tirage, panneau des données jamais ouvert : le cycle du fichier installé', () => {
    const editions = printedLayerEditions(layers, []);
    assert.deepEqual(editions, [
      { key: 'asp', airacCycle: '2612', downloadedAt: null, installed: true },
      { key: 'apt', airacCycle: null, downloadedAt: null, installed: false },
    ]);
    const lines = F.editionLines({ now: Date.UTC(2026, 11, 16), airac: { id: '2612', start: Date.UTC(2026, 10, 26) }, layers: editions, sources: printSources('oaci', layers, null) });
    assert.equal(lines[1], 'Données : espaces aériens : AIRAC 2612 ; aérodromes : fichier livré avec le programme');
    assert.match(lines[2], /aéronautique SIA France, OurAirports \(ODbL\)$/);
    assert.doesNotMatch(lines[2], /openAIP/);
  });

  test('statut du panneau chargé : date de téléchargement ; fichier installé sans date AIRAC', () => {
    const plain = { properties: { _skarvelSourceFile: 'fr_obs.geojson', _skarvelCountry: 'FR' } };
    const files = [
      { key: 'asp', file: 'fr_asp.geojson', airacCycle: '2611', downloadedAt: '2026-12-01T08:00:00Z' },
      { key: 'obs', file: 'fr_obs.geojson', airacCycle: null, downloadedAt: null },
    ];
    const editions = printedLayerEditions([{ key: 'asp', features: [sia] }, { key: 'obs', features: [plain] }], files);
    // le cycle porté par le fichier l'emporte sur celui du statut
    assert.deepEqual(editions[0], { key: 'asp', airacCycle: '2612', downloadedAt: '2026-12-01T08:00:00Z', installed: true });
    const lines = F.editionLines({ now: Date.UTC(2026, 11, 16), airac: null, layers: editions, sources: [] });
    assert.equal(lines[1], 'Données : espaces aériens : AIRAC 2612 du 01/12/2026 ; obstacles : fichier installé');
  });
});
