// Une carte imprimée au 1:500 000 mesure juste : distances au sol connues (GeographicLib, WGS84,
// calculées à part) relevées en millimètres sur la page, et l'échelle graphique qui s'accorde.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { pageBoundsFromCenter, pageTransform, scaleBarChoice, paperOf } from '../../frontend/src/js/print/printGeometry.js';
import { tileResolution } from '../../frontend/src/js/utils/geo.js';
import { PX_PER_MM, PRINT_Z_OSM } from '../../frontend/src/js/config.js';

const within = (actual, expected, ratio, msg) => assert.ok(Math.abs(actual - expected) <= expected * ratio, `${msg}: ${actual} mm, attendu ${expected} mm ± ${ratio * 100} %`);

describe('échelle vraie au 1:500 000', () => {
  // Distances géodésiques WGS84 (python3 geographiclib, Geodesic.WGS84.Inverse) :
  //   (45,1.0)→(45,1.3) 23 654.037 m ; (44.9,1.15)→(45.1,1.15) 22 226.355 m ;
  //   (44.95,1.05)→(45.05,1.25) 19 291.845 m. Au 1:500 000, 1 km = 2 mm.
  const cases = [
    ['le long du parallèle', { lat: 45, lng: 1.0 }, { lat: 45, lng: 1.3 }, 23654.037],
    ['le long du méridien', { lat: 44.9, lng: 1.15 }, { lat: 45.1, lng: 1.15 }, 22226.355],
    ['en diagonale', { lat: 44.95, lng: 1.05 }, { lat: 45.05, lng: 1.25 }, 19291.845],
  ];
  for (const format of ['a4-landscape', 'a5-portrait']) {
    test(`${format} : deux points imprimés à la bonne distance (1 %)`, () => {
      const { wMM, hMM } = paperOf(format);
      const bounds = pageBoundsFromCenter({ lat: 45, lng: 1.15 }, 500000, wMM, hMM);
      const tr = pageTransform(bounds, wMM, hMM);
      for (const [what, a, b, metres] of cases) {
        const pa = tr.toPx(a.lat, a.lng);
        const pb = tr.toPx(b.lat, b.lng);
        const mm = Math.hypot(pb.x - pa.x, pb.y - pa.y) / PX_PER_MM;
        within(mm, metres / 500, 0.01, what);
      }
    });
  }

  test('l’échelle graphique de la page dit la même longueur que le sol', () => {
    const { wMM, hMM } = paperOf('a4-landscape');
    const bounds = pageBoundsFromCenter({ lat: 45, lng: 1.15 }, 500000, wMM, hMM);
    const tr = pageTransform(bounds, wMM, hMM);
    const meanLat = (bounds.nw.lat + bounds.se.lat) / 2;
    const bar = scaleBarChoice((1852 / tileResolution(PRINT_Z_OSM, meanLat)) * tr.tpxX);
    // 10 NM = 18 520 m = 37,04 mm au 1:500 000 ; 20 NM (74 mm) dépasserait 50 mm
    assert.equal(bar.totalNm, 10);
    within(bar.lengthPx / PX_PER_MM, 37.04, 0.01, 'barre de 10 NM');
    // la barre et la page s'accordent : 10 NM vers l'est depuis le centre (GeographicLib : 45° N,
    // 1.15° E, cap 90°, 18 520 m → 44.999758° N, 1.384885° E, Geodesic.WGS84.Direct)
    const pa = tr.toPx(45, 1.15);
    const pb = tr.toPx(44.999758, 1.384885);
    within(Math.hypot(pb.x - pa.x, pb.y - pa.y), bar.lengthPx, 0.01, 'barre contre page');
  });
});
