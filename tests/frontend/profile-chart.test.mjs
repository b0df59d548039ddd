// Géométrie du graphique du profil vertical et gestes : fenêtre, axes, tracés, bornes du
// panneau, zoom à la molette, au doigt et au pincement.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import {
  clampProfileView, distanceTickIntervalNm, horizontalDistanceTicks, buildTerrainSvgPaths, waterSurfaceIntervals,
  anchorProfileTextOrigin, panelHeightBounds, clampPanelHeight, chartMetrics, defaultProfileView, altitudeTickStepFt,
  layoutWaypointLabels, constraintLabelPlacement, deleteButtonPlacement, BASE_CHART,
  zoomRangeAt, panProfileViewByDeltaX, wheelDeltaPixels, wheelZoomFactor, isVerticalAxisZoomZone,
  shouldHandleProfileWheelZoom, shouldHandleChartGestureZoom, touchPinchZoomFactor, touchVerticalZoomFactor,
  touchSingleGestureAxis,
} from '../../frontend/src/js/profile/ProfileChart.js';

const view = (xMinNm, xMaxNm, yMinFt = 0, yMaxFt = 3000) => ({ xMinNm, xMaxNm, yMinFt, yMaxFt });

describe('fenêtre visible', () => {
  test('bornage contre la distance totale', () => {
    const cases = [
      [view(95, 125, 200, 2400), 100, [70, 100, 200, 2400]],
      [view(0, 10, -500, 2500), 100, [0, 10, 0, 3000]],
      [view(40, 40.1, 0, 100), 100, [40, 44, 0, 300]],
      [view(-20, 500, 0, 90000), 100, [0, 100, 0, 50000]],
      [view(3, 4), 0, [0, 1, 0, 3000]],
    ];
    for (const [v, total, [x0, x1, y0, y1]] of cases) {
      const r = clampProfileView(v, total);
      assert.deepEqual([r.xMinNm, r.xMaxNm, r.yMinFt, r.yMaxFt], [x0, x1, y0, y1], JSON.stringify(v));
      assert.ok(r.yTickFt > 0);
    }
  });

  test('pas de la grille d’altitude et vue par défaut ouverte par la météo et la hauteur du panneau', () => {
    assert.deepEqual([500, 3000, 7500, 12500, 50000].map(altitudeTickStepFt), [100, 500, 1000, 2000, 10000]);
    assert.deepEqual(defaultProfileView({ totalNm: 24, highestFt: 1800 }), { xMinNm: 0, xMaxNm: 24, yMinFt: 0, yMaxFt: 3000, yTickFt: 500 });
    assert.equal(defaultProfileView({ totalNm: 24, highestFt: 4100 }).yMaxFt, 5000);
    assert.equal(defaultProfileView({ totalNm: 24, highestFt: 4100, minTopFt: 12500 }).yMaxFt, 12500);
    const tall = defaultProfileView({ totalNm: 0.2, highestFt: 0, heightRatio: 2 });
    assert.deepEqual([tall.xMaxNm, tall.yMaxFt, tall.yTickFt], [1, 6000, 500]);
  });

  test('grille des distances : pas et étiquettes', () => {
    assert.deepEqual([[0, 12], [0, 30], [0, 75], [0, 140], [0, 1.2]].map(([a, b]) => distanceTickIntervalNm(a, b)), [2, 5, 20, 50, 0.2]);
    assert.deepEqual(horizontalDistanceTicks(view(7, 37)), [10, 15, 20, 25, 30, 35].map((nm) => ({ nm, label: `${nm} NM` })));
    assert.deepEqual(horizontalDistanceTicks(view(0.3, 1)).map((t) => t.label), ['0.4 NM', '0.6 NM', '0.8 NM', '1.0 NM']);
  });
});

describe('tracés', () => {
  test('terrain : non découpé aux bords, fermé sous ses propres extrémités ; eau dessinée à 0 ft', () => {
    const profile = [{ distanceNm: 0, altitudeFt: 100 }, { distanceNm: 10, altitudeFt: 300 }, { distanceNm: 20, altitudeFt: 500, surfaceType: 'water' }];
    const { line, fill } = buildTerrainSvgPaths(profile, view(5, 15, 0, 1000));
    assert.match(line, /^M-435\.0 /);
    assert.ok(fill.endsWith('L1457.0 204.0L-435.0 204.0Z'), fill);
    assert.match(line, /L1457\.0 204\.0$/);
    assert.deepEqual(buildTerrainSvgPaths(profile.slice(0, 1), view(0, 1)), { line: '', fill: '' });
  });

  test('intervalles d’eau : côte au milieu de deux stations, intervalles contigus fusionnés', () => {
    const s = (distanceNm, water) => ({ distanceNm, ...(water ? { surfaceType: 'water' } : {}) });
    assert.deepEqual(waterSurfaceIntervals([s(0), s(10, 1), s(20, 1), s(30)]), [{ fromNm: 5, toNm: 25 }]);
    assert.deepEqual(waterSurfaceIntervals([s(0, 1), s(10), s(20), s(30, 1)]), [{ fromNm: 0, toNm: 5 }, { fromNm: 25, toNm: 30 }]);
    assert.deepEqual(waterSurfaceIntervals([s(0), s(10)]), []);
  });

  test('origine de transformation des textes', () => {
    const text = (attrs) => ({ tagName: 'text', style: {}, getAttribute: (k) => attrs[k] ?? null });
    const a = text({ x: '622.5', y: '60' });
    const b = text({ y: '12' });
    anchorProfileTextOrigin(a);
    anchorProfileTextOrigin({ tagName: 'g', querySelectorAll: () => [b] });
    assert.deepEqual([a.style.transformOrigin, b.style.transformOrigin], ['622.5px 60px', '0px 12px']);
  });

  test('noms des points tournants : un nom qui chevauche le précédent est omis, près du bord droit il passe à gauche', () => {
    const out = layoutWaypointLabels([{ x: 100, name: 'LFLY' }, { x: 110, name: 'LFLS' }, { x: 990, name: 'LFMN' }]);
    assert.deepEqual(out.map((m) => [m.name, m.shown, m.anchor]), [['LFLY', true, 'start'], ['LFLS', false, 'start'], ['LFMN', true, 'end']]);
  });

  test('étiquette de contrainte et bouton de suppression près des bords', () => {
    assert.deepEqual(constraintLabelPlacement(500, 100, BASE_CHART), { x: 522, y: 84, anchor: 'start' });
    assert.deepEqual(constraintLabelPlacement(950, 10, BASE_CHART), { x: 928, y: 26, anchor: 'end' });
    const b = deleteButtonPlacement(40, 30, BASE_CHART, 2);
    assert.deepEqual([b.x, b.y, b.scaleX], [48, 70, 0.5]);
    assert.deepEqual(deleteButtonPlacement(500, 100, BASE_CHART, 1), { x: 454, y: 60, scaleX: 1 });
  });
});

describe('panneau', () => {
  test('bornes de hauteur : bureau et mobile', () => {
    assert.deepEqual(panelHeightBounds({ innerHeight: 900 }), { min: 210, max: 630 });
    assert.deepEqual(panelHeightBounds({ mobile: true, innerHeight: 800 }), { min: 140, max: 680 });
    assert.deepEqual(panelHeightBounds({ innerHeight: 200 }), { min: 210, max: 210 });
    const b = panelHeightBounds({ innerHeight: 900 });
    assert.deepEqual([1000, 100, 300.6, 'x'].map((h) => clampPanelHeight(h, b)), [630, 210, 301, 258]);
  });

  test('mesures : marge gauche constante en pixels, bas selon l’échelle des étiquettes', () => {
    assert.deepEqual(chartMetrics(1000, 248, 1).area, { left: 40, right: 984, top: 6, bottom: 204 });
    const m = chartMetrics(2000, 300.4, 1.2);
    assert.deepEqual([m.k, m.H, m.area.left], [2, 300, 24]);
    assert.ok(Math.abs(m.area.top - 7.2) < 1e-9 && Math.abs(m.area.bottom - (300 - 47.6)) < 1e-9);
    assert.equal(chartMetrics(10, 100).k, 0.05);
  });
});

describe('gestes', () => {
  test('zoomRangeAt et déplacement horizontal', () => {
    assert.deepEqual(zoomRangeAt(0, 100, 75, 0.5), { min: 37.5, max: 87.5 });
    const v = { ...view(10, 30, 0, 3000), yTickFt: 500 };
    const moved = panProfileViewByDeltaX(v, 100, 400, 40);
    assert.deepEqual([moved.xMinNm, moved.xMaxNm, moved.yMinFt, moved.yMaxFt], [12, 32, 0, 3000]);
    assert.deepEqual(panProfileViewByDeltaX(v, 100, 400, 0), v);
  });

  test('molette : pixels selon le mode, facteur selon la zone de l’axe', () => {
    assert.deepEqual(wheelDeltaPixels({ deltaX: 40, deltaY: 120, deltaMode: 0 }, 800), { x: 40, y: 120 });
    assert.deepEqual(wheelDeltaPixels({ deltaX: 1, deltaY: 2, deltaMode: 1 }, 800), { x: 16, y: 32 });
    assert.deepEqual(wheelDeltaPixels({ deltaX: 0, deltaY: 1, deltaMode: 2 }, 800), { x: 0, y: 800 });
    assert.ok(wheelZoomFactor(-1, 10) > 1 && wheelZoomFactor(1, 10) < 1);
    assert.ok(wheelZoomFactor(-1, 200) < 1 && wheelZoomFactor(1, 200) > 1);
    assert.ok(wheelZoomFactor(-2, 200) > 0.99);
    assert.ok(wheelZoomFactor(-100, 200) < wheelZoomFactor(-10, 200));
    assert.equal(wheelZoomFactor(-100, 200), wheelZoomFactor(-10000, 200));
    assert.ok(Math.abs(wheelZoomFactor(-40, 200) * wheelZoomFactor(40, 200) - 1) < 1e-12);
    assert.ok(Math.abs(wheelZoomFactor(-100, 10) - 2 ** (100 / 260)) < 1e-12);
  });

  test('zones : axe des altitudes de 0 au bord gauche + 24', () => {
    assert.deepEqual([-1, 10, 60, 70].map((x) => isVerticalAxisZoomZone(x)), [false, true, true, false]);
    const cases = [[10, false, true], [60, false, true], [70, false, false], [200, false, false], [200, true, true]];
    for (const [x, ctrlKey, expected] of cases) assert.equal(shouldHandleProfileWheelZoom({ ctrlKey }, x), expected, `${x} ${ctrlKey}`);
    assert.deepEqual([70, 200, 10, 60].map((x) => shouldHandleChartGestureZoom(x)), [true, true, false, false]);
  });

  test('toucher : pincement, glisser vertical, choix de l’axe', () => {
    assert.deepEqual([[100, 200], [200, 100], [0, 100], [100, NaN]].map(([a, b]) => touchPinchZoomFactor(a, b)), [0.5, 2, 1, 1]);
    assert.ok(touchVerticalZoomFactor(-100, 250) < 1);
    assert.ok(touchVerticalZoomFactor(100, 250) > 1);
    assert.equal(touchVerticalZoomFactor(0, 250), 1);
    assert.deepEqual([[2, 2], [20, 5], [5, -20], [3, 3]].map(([dx, dy]) => touchSingleGestureAxis(dx, dy)), [null, 'horizontal', 'vertical', 'vertical']);
  });
});
