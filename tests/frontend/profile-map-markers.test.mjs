// Repères du plan vertical sur la carte, mode vol et rejeu de trace : fonctions pures.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import {
  verticalPlanMapArrowPath, verticalPlanMapArrowTransform, verticalPlanMapLabelText, layoutVerticalPlanMapLabels,
  routeWaypointDiameterPx, isDepartureBocMarker, shouldRenderVerticalPlanMapMarker, routePositionAtDistance,
  snapToRouteScreen,
} from '../../frontend/src/js/profile/VerticalPlanMapMarkers.js';
import {
  centeredAltitudeWindow, flightSpeedVectorTarget, trackReplayGeometry, FT_PER_NM,
} from '../../frontend/src/js/profile/ProfileFlightTrack.js';
import { distNM } from '../../frontend/src/js/utils/geo.js';

const near = (a, e, tol, label = '') => assert.ok(Math.abs(a - e) <= tol, `${label} ${a} attendu ${e} ±${tol}`);

describe('verticalPlanMapArrowPath', () => {
  for (const [type, path] of [
    ['BOC', 'M -17 9 L 5 9 L 12 -3'], ['toc', 'M -17 8 L -8 -7 L 12 -7'],
    ['TOD', 'M -17 -8 L 5 -8 L 12 4'], ['bod', 'M -17 -9 L -8 6 L 12 6'], ['X', 'M -17 0 L 12 0'],
  ]) test(type, () => assert.equal(verticalPlanMapArrowPath(type), path));
});

test('la transformée d\'une route vers l\'est envoie +x vers +y écran et −y vers +x écran', () => {
  const tr = verticalPlanMapArrowTransform(0);
  assert.equal(tr, 'rotate(90.0) scale(0.975)');
  const a = (Number(/rotate\(([-\d.]+)\)/.exec(tr)[1]) * Math.PI) / 180;
  const apply = ([x, y]) => [0.975 * (x * Math.cos(a) - y * Math.sin(a)), 0.975 * (x * Math.sin(a) + y * Math.cos(a))];
  const [x1, y1] = apply([1, 0]);
  near(x1, 0, 1e-9); near(y1, 0.975, 1e-9);
  const [x2, y2] = apply([0, -1]);
  near(x2, 0.975, 1e-9); near(y2, 0, 1e-9);
  assert.equal(verticalPlanMapArrowTransform(-33.33), 'rotate(56.7) scale(0.975)');
});

test('textes des étiquettes, diamètre des points et règles de dessin', () => {
  assert.equal(verticalPlanMapLabelText({ type: 'TOD', altitudeFt: 5200, targetAltitudeFt: 8100.4 }), '8100');
  assert.equal(verticalPlanMapLabelText({ type: 'BOC', altitudeFt: 1600 }), '1600');
  assert.equal(verticalPlanMapLabelText({}), '--');
  assert.equal(routeWaypointDiameterPx(11), 28);
  near(routeWaypointDiameterPx(12), 35.28, 1e-9);
  assert.equal(routeWaypointDiameterPx('x'), 28);
  assert.equal(routeWaypointDiameterPx(-20), 6);
  const cases = [
    [{ type: 'BOC', constraintId: 'route_start_altitude', distanceNm: 0 }, true, true],
    [{ type: 'TOC', constraintId: 'route_start_altitude', distanceNm: 3 }, false, true],
    [{ type: 'BOD', constraintId: 'route_end_altitude', distanceNm: 40 }, false, false],
    [{ type: 'TOC', constraintId: 'route_initial_segment_altitude', distanceNm: 2 }, false, true],
    [{ type: 'BOC', constraintId: 'route_start_altitude', distanceNm: 0.01 }, false, true],
  ];
  for (const [m, departure, drawn] of cases) {
    assert.equal(isDepartureBocMarker(m), departure, JSON.stringify(m));
    assert.equal(shouldRenderVerticalPlanMapMarker(m), drawn, JSON.stringify(m));
  }
  assert.equal(shouldRenderVerticalPlanMapMarker(null), false);
});

describe('layoutVerticalPlanMapLabels', () => {
  test('une étiquette seule : au-dessus vers l\'est, à droite vers le sud, sans renvoi', () => {
    const [east] = layoutVerticalPlanMapLabels([{ x: 100, y: 100, angleDeg: 0, text: '3500' }]);
    assert.deepEqual(east.lines, ['3500']);
    near(east.offset.x, 0, 1e-9); assert.ok(east.offset.y < 0);
    assert.equal(east.leader, null);
    const [south] = layoutVerticalPlanMapLabels([{ x: 100, y: 100, angleDeg: 90, text: '3500' }]);
    assert.ok(south.offset.x > 0); near(south.offset.y, 0, 1e-9);
  });
  test('deux voisines s\'empilent, une lointaine garde son bloc', () => {
    const out = layoutVerticalPlanMapLabels([
      { x: 100, y: 100, angleDeg: -60, text: '8100' },
      { x: 106, y: 90, angleDeg: -60, text: '95' },
      { x: 600, y: 400, angleDeg: -60, text: '4500' },
    ]);
    assert.deepEqual(out[0].lines, ['8100', '95']);
    assert.deepEqual(out[0].lineMembers, [[0], [1]]);
    assert.ok(out[0].leader);
    assert.equal(out[1], null);
    assert.deepEqual(out[2].lines, ['4500']);
    assert.equal(out[2].leader, null);
  });
  test('textes égaux consécutifs : une seule ligne', () => {
    const out = layoutVerticalPlanMapLabels([{ x: 100, y: 100, angleDeg: 0, text: '3000' }, { x: 104, y: 100, angleDeg: 0, text: '3000' }]);
    assert.deepEqual(out[0].lines, ['3000']);
    assert.deepEqual(out[0].lineMembers, [[0, 1]]);
    assert.equal(out[0].leader, null);
    assert.equal(out[1], null);
  });
});

describe('position sur la route et accrochage', () => {
  // Projection plate : 100 px par degré, y vers le bas.
  const project = (p) => ({ x: p.lng * 100, y: -p.lat * 100 });
  const route = [{ lat: 45, lng: 5 }, { lat: 45, lng: 5 }, { lat: 45, lng: 6 }, { lat: 46, lng: 6 }];
  const geo = { distNM, project };
  const first = distNM(route[1], route[2]);
  test('branche nulle sautée, point tournant intérieur rattaché à la branche suivante', () => {
    const a = routePositionAtDistance(route, first / 2, geo);
    assert.equal(a.legIndex, 1); near(a.angleDeg, 0, 1e-9);
    const b = routePositionAtDistance(route, first, geo);
    assert.equal(b.legIndex, 2); near(b.angleDeg, -90, 1e-9);
    near(b.latlng.lat, 45, 1e-9); near(b.latlng.lng, 6, 1e-9);
    assert.equal(routePositionAtDistance([route[0]], 1, geo), null);
  });
  test('le point écran le plus proche donne la distance le long de la route', () => {
    const snap = snapToRouteScreen(route, { x: 550, y: -4480 }, geo);
    assert.equal(snap.legIndex, 1);
    near(snap.fraction, 0.5, 1e-9);
    near(snap.distanceNm, first / 2, 1e-9);
    const end = snapToRouteScreen(route, { x: 700, y: -4550 }, geo);
    assert.equal(end.legIndex, 2);
    near(end.fraction, 0.5, 1e-9);
  });
});

test('centeredAltitudeWindow', () => {
  for (const [alt, span, lo, hi] of [[5500, 4000, 3500, 7500], [800, 4000, 0, 4000], [49000, 4000, 46000, 50000], [3000, 'x', 1500, 4500], [3000, 10, 2850, 3150]]) {
    const w = centeredAltitudeWindow(alt, span);
    assert.deepEqual([w.yMinFt, w.yMaxFt], [lo, hi], `${alt}/${span}`);
    assert.ok(w.yTickFt > 0);
  }
});

describe('flightSpeedVectorTarget', () => {
  test('pointes à une minute', () => {
    const cases = [
      [{ distanceNm: 0, altitudeFt: 3000, slopeDeg: 0, groundSpeedKt: 120 }, 10, 2, 2, 3000],
      [{ distanceNm: 2, altitudeFt: 1000, slopeDeg: 3, groundSpeedKt: 90 }, 10, 1.5, 3.5, 1000 + 1.5 * FT_PER_NM * Math.tan((3 * Math.PI) / 180)],
      [{ distanceNm: 2, altitudeFt: 2000, slopeDeg: (Math.atan2(500, (100 * FT_PER_NM) / 60) * 180) / Math.PI, groundSpeedKt: 100 }, 10, 100 / 60, 2 + 100 / 60, 2500],
      [{ distanceNm: 0, altitudeFt: 3000 }, 15, 1.5, 1.5, 3000],
      [{ distanceNm: 0, altitudeFt: 0, slopeDeg: 45, groundSpeedKt: 60 }, 10, 1, 1, FT_PER_NM * Math.tan((20 * Math.PI) / 180)],
    ];
    for (const [aircraft, horizon, len, d, alt] of cases) {
      const tip = flightSpeedVectorTarget(aircraft, horizon);
      near(tip.lengthNm, len, 1e-9, 'longueur');
      near(tip.distanceNm, d, 1e-9, 'distance');
      near(tip.altitudeFt, alt, 1e-6, 'altitude');
    }
  });
  test('sans pointe', () => {
    assert.equal(flightSpeedVectorTarget(null, 10), null);
    assert.equal(flightSpeedVectorTarget({ distanceNm: 0, altitudeFt: 1000 }, 0), null);
    assert.equal(flightSpeedVectorTarget({ distanceNm: 0, altitudeFt: 'x', groundSpeedKt: 100 }, 10), null);
  });
});

describe('trackReplayGeometry', () => {
  test('600 points vers le nord, 50 sommets au plus', () => {
    const stepDeg = 0.05 / 60;
    const pts = Array.from({ length: 600 }, (_, i) => ({ lat: 45 + i * stepDeg, lon: 5, altFt: 500 + (2000 * i) / 599 }));
    pts.push({ lat: 'x', lon: 5, altFt: 9999 });
    const g = trackReplayGeometry(pts, 50);
    assert.ok(g.polyline.length <= 51 && g.polyline.length >= 40, `${g.polyline.length}`);
    assert.deepEqual(g.polyline[0], { lat: 45, lng: 5 });
    near(g.polyline[g.polyline.length - 1].lat, 45 + 599 * stepDeg, 1e-12);
    assert.equal(g.altitudePoints.length, 600);
    near(g.maxAltFt, 2500, 1e-9);
    near(g.altitudePoints[599].distanceNm, 29.95, 0.05);
  });
  test('trace vide ou d\'un point', () => {
    for (const pts of [[], null, [{ lat: 45, lon: 5, altFt: 100 }]]) {
      assert.deepEqual(trackReplayGeometry(pts), { polyline: [], altitudePoints: [], maxAltFt: null });
    }
  });
});
