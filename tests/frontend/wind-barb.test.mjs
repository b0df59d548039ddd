// Barbules de vent : décomposition de la vitesse et géométrie d'une barbe.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import {
  windSpeedToBarbParts, windBarbFeatherVector, WIND_BARB_FEATHER_ANGLE_DEG,
} from '../../frontend/src/js/weather/WindBarb.js';
import { meteogramBarbSvg } from '../../frontend/src/js/ui/MeteogramPanel.js';
import { drawWindBarbSprite } from '../../frontend/src/js/map/VectorGLWeather.js';
import { projectedWindBarbSvg } from '../../frontend/src/js/profile/ProfileWeather.js';

const parts = (roundedKt, flags, full, half, calm = false, stemOnly = false) => ({ roundedKt, flags, full, half, calm, stemOnly });

describe('windSpeedToBarbParts', () => {
  const cases = [
    [0.5, parts(0, 0, 0, 0, true)],
    [0, parts(0, 0, 0, 0, true)],
    [-12, parts(0, 0, 0, 0, true)],
    [Number.NaN, parts(0, 0, 0, 0, true)],
    ['25', parts(0, 0, 0, 0, true)],
    [null, parts(0, 0, 0, 0, true)],
    [1, parts(1, 0, 0, 0, false, true)],
    [2, parts(2, 0, 0, 0, false, true)],
    [2.9, parts(3, 0, 0, 0, false, true)],
    [3, parts(5, 0, 0, 1)],
    [8, parts(10, 0, 1, 0)],
    [47, parts(45, 0, 4, 1)],
    [48, parts(50, 1, 0, 0)],
    [65, parts(65, 1, 1, 1)],
    [103, parts(105, 2, 0, 1)],
  ];
  for (const [speed, expected] of cases) {
    test(String(speed), () => assert.deepEqual(windSpeedToBarbParts(speed), expected));
  }
});

describe('windBarbFeatherVector', () => {
  test('recul de 20° par rapport à la perpendiculaire de la hampe', () => {
    assert.equal(WIND_BARB_FEATHER_ANGLE_DEG, 20);
    const v = windBarbFeatherVector(1);
    assert.equal(v.side, 1);
    assert.ok(Math.abs(v.outward - 0.36397) < 1e-5);
    assert.ok(Math.abs(windBarbFeatherVector(10).outward - 3.6397) < 1e-4);
    assert.deepEqual(windBarbFeatherVector(-4), { side: 0, outward: 0 });
  });
});

// Géométrie lue sur le dessin : segments [[x, y], [x, y]] et fanions (polygones).
function svgSegments(svg) {
  const segs = [];
  for (const [, d] of svg.matchAll(/<path[^>]*? d="([^"]+)"/g)) {
    const pts = [...d.matchAll(/[ML]\s*(-?[\d.]+)\s+(-?[\d.]+)/g)].map((m) => [Number(m[1]), Number(m[2])]);
    if (/Z/.test(d)) segs.push(...pts.map((p, i) => [p, pts[(i + 1) % pts.length]]));
    else for (let i = 0; i + 1 < pts.length; i += 2) segs.push([pts[i], pts[i + 1]]);
  }
  for (const m of svg.matchAll(/<line x1="(-?[\d.]+)" y1="(-?[\d.]+)" x2="(-?[\d.]+)" y2="(-?[\d.]+)"/g)) {
    segs.push([[Number(m[1]), Number(m[2])], [Number(m[3]), Number(m[4])]]);
  }
  return segs;
}

function canvasSegments(speed) {
  const segs = [];
  let at = null;
  const ctx = new Proxy({}, {
    get: (_, k) => {
      if (k === 'moveTo') return (x, y) => { at = [x, y]; };
      if (k === 'lineTo') return (x, y) => { segs.push([at, [x, y]]); at = [x, y]; };
      return () => {};
    },
    set: () => true,
  });
  drawWindBarbSprite({ getContext: () => ctx }, speed, { lengthScale: 1, strokeWidth: 1.25 });
  // Le dessin est tracé deux fois (contour puis couleur) : une seule passe.
  return segs.slice(0, segs.length / 2);
}

// La hampe est le plus long segment passant par le centre ; sa tête est le bout le plus proche
// des barbes. Rend le relèvement écran (0 = haut, sens horaire) de la tête vue du centre et le
// côté des barbes (produit vectoriel > 0 : côté horaire).
function barbReading(segs, [cx, cy]) {
  const len = ([a, b]) => Math.hypot(b[0] - a[0], b[1] - a[1]);
  const staff = [...segs].sort((a, b) => len(b) - len(a))[0];
  const others = segs.filter((s) => s !== staff).flat();
  const mean = others.reduce((m, p) => [m[0] + p[0] / others.length, m[1] + p[1] / others.length], [0, 0]);
  const head = staff.reduce((best, p) => (Math.hypot(p[0] - mean[0], p[1] - mean[1]) < Math.hypot(best[0] - mean[0], best[1] - mean[1]) ? p : best));
  const ax = head[0] - cx, ay = head[1] - cy;
  const bearing = ((Math.atan2(ax, -ay) * 180) / Math.PI + 360) % 360;
  const side = Math.sign(ax * (mean[1] - cy) - ay * (mean[0] - cx));
  return { bearing: Math.round(bearing) % 360, side };
}

describe('barbules dessinées : la hampe pointe vers le lit du vent', () => {
  test('météogramme : vents du 0, 90, 180, 270 et 225', () => {
    for (const dir of [0, 90, 180, 270, 225]) {
      const r = barbReading(svgSegments(meteogramBarbSvg(100, 50, 25, dir)), [100, 50]);
      assert.deepEqual(r, { bearing: dir, side: 1 }, `vent du ${dir}`);
    }
    assert.match(meteogramBarbSvg(100, 50, 0.4, 270), /<circle/, 'calme');
    assert.doesNotMatch(meteogramBarbSvg(100, 50, 25, 270), /rotate\(/, 'coordonnées absolues');
  });

  test('carte : l’image est un vent du nord (tournée ensuite de la direction), fanions compris', () => {
    for (const speed of [25, 65]) {
      assert.deepEqual(barbReading(canvasSegments(speed), [64, 64]), { bearing: 0, side: 1 }, `${speed} kt`);
    }
  });

  test('profil : vent arrière venant du début de la route (gauche), vent de face de la droite', () => {
    assert.equal(barbReading(svgSegments(projectedWindBarbSvg(20)), [0, 0]).bearing, 270);
    assert.equal(barbReading(svgSegments(projectedWindBarbSvg(-20)), [0, 0]).bearing, 90);
    assert.equal(barbReading(svgSegments(projectedWindBarbSvg(-65)), [0, 0]).bearing, 90);
  });
});
