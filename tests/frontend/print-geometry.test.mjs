// Géométrie de l'impression : tailles du papier en pixels, emprise au sol d'une page, échelle
// graphique, tailles papier des symboles, boîtes de collision, fond imprimé et noms de fichier.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import {
  paperOf, pagePixelSizes, pageBoundsFromCenter, pageTransform, scaleBarChoice, printFileName, vectorZoom, effectiveZoom,
} from '../../frontend/src/js/print/printGeometry.js';
import { printRouteStyle, rotatedBounds, boundsOverlap, mmToPrintPx } from '../../frontend/src/js/print/PrintSymbolSizes.js';
import { getPrintRenderMode, getPrintSourceLabel } from '../../frontend/src/js/print/PrintSource.js';
import { tickMinutes, trimPath } from '../../frontend/src/js/print/PrintOverlays.js';
import { tileResolution, distNM } from '../../frontend/src/js/utils/geo.js';
import { kneeboardFileName } from '../../frontend/src/js/print/KneeboardManager.js';

const near = (a, b, eps, msg) => assert.ok(Math.abs(a - b) <= eps, `${msg ?? ''} ${a} ≉ ${b}`);

describe('formats et pixels', () => {
  test('taille des pages et zone utile à 300 DPI', () => {
    const cases = [
      ['a4-landscape', 297, 210, 3508, 2480, 3272, 2244],
      ['a4-portrait', 210, 297, 2480, 3508, 2244, 3272],
      ['a5-portrait', 148, 210, 1748, 2480, 1512, 2244],
      ['a5-landscape', 210, 148, 2480, 1748, 2244, 1512],
      ['a3-portrait', 210, 297, 2480, 3508, 2244, 3272], // papier inconnu : A4
    ];
    for (const [format, wMM, hMM, pw, ph, uw, uh] of cases) {
      const p = paperOf(format);
      assert.deepEqual([p.wMM, p.hMM], [wMM, hMM], format);
      const s = pagePixelSizes(p.wMM, p.hMM);
      assert.deepEqual([s.margin, s.pageW, s.pageH, s.usableW, s.usableH], [118, pw, ph, uw, uh], format);
    }
  });
});

describe('emprise d’une page', () => {
  // Largeur au sol (m) de la zone utile, mesurée à la latitude du centre.
  const groundSize = (b) => {
    const tr = pageTransform(b, 297, 210);
    const res = tileResolution(11, (b.nw.lat + b.se.lat) / 2);
    return [(tr.sePx.x - tr.nwPx.x) * res, (tr.sePx.y - tr.nwPx.y) * res];
  };

  test('1:250 000 sur A4 paysage couvre 69,25 × 47,5 km, au nord comme au sud', () => {
    for (const lat of [43, 50]) {
      const b = pageBoundsFromCenter({ lat, lng: 2 }, 250000, 297, 210);
      const [w, h] = groundSize(b);
      near(w, 69250, 300, `largeur à ${lat}°`);
      near(h, 47500, 300, `hauteur à ${lat}°`);
      // distance réelle nord-sud le long du méridien : la même échelle papier
      near(distNM({ lat: b.nw.lat, lng: 2 }, { lat: b.se.lat, lng: 2 }) * 1852, 47500, 600, `méridien à ${lat}°`);
    }
    const south = pageBoundsFromCenter({ lat: 43, lng: 2 }, 250000, 297, 210);
    const north = pageBoundsFromCenter({ lat: 50, lng: 2 }, 250000, 297, 210);
    assert.ok(north.se.lng - north.nw.lng > south.se.lng - south.nw.lng, 'plus de longitude au nord');
  });

  test('la transformation place les coins sur la marge et la zone utile', () => {
    const b = pageBoundsFromCenter({ lat: 45, lng: 5 }, 500000, 148, 210);
    const tr = pageTransform(b, 148, 210);
    const nw = tr.toPx(b.nw.lat, b.nw.lng);
    const se = tr.toPx(b.se.lat, b.se.lng);
    near(nw.x, 118, 1e-6); near(nw.y, 118, 1e-6);
    near(se.x, 118 + 1512, 1e-6); near(se.y, 118 + 2244, 1e-6);
    const back = tr.fromPx(se.x, se.y);
    near(back.lat, b.se.lat, 1e-9); near(back.lng, b.se.lng, 1e-9);
    near(tr.tpxX / tr.tpxY, 1, 1e-3, 'même facteur sur les deux axes');
  });

  test('zooms du rendu vectoriel et des couches à 45°', () => {
    near(vectorZoom(500000, 45), 10.35, 0.01);
    const zoomAt = (scale) => {
      const b = pageBoundsFromCenter({ lat: 45, lng: 5 }, scale, 297, 210);
      return effectiveZoom(pageTransform(b, 297, 210).tpx);
    };
    near(zoomAt(500000), 11.35, 0.02);
    near(zoomAt(250000), 12.35, 0.02);
    near(zoomAt(100000), 13.67, 0.02);
  });
});

describe('échelle graphique', () => {
  const pxPerNmAt = (scale) => 1852 / ((scale * 25.4) / 300 / 1000);
  test('la plus longue candidate d’au plus 50 mm et ses graduations', () => {
    const cases = [
      [500000, 10, [0, 2, 4, 6, 8, 10]],
      [250000, 5, [0, 1, 2, 3, 4, 5]],
      [100000, 2, [0, 1, 2]],
      [1000000, 20, [0, 5, 10, 15, 20]],
      [25000, 1, [0, 0.5, 1]], // aucune ne tient : la première
    ];
    for (const [scale, total, labels] of cases) {
      const bar = scaleBarChoice(pxPerNmAt(scale));
      assert.equal(bar.totalNm, total, `1:${scale}`);
      assert.deepEqual(bar.labels.map((l) => l.nm), labels, `1:${scale}`);
      if (scale !== 25000) assert.ok(bar.lengthPx <= 50 * mmToPrintPx(1) + 1e-9);
    }
  });
});

describe('tailles papier et boîtes', () => {
  test('style de route imprimé', () => {
    const st = printRouteStyle({ lineColor: '#ff00ff', hdgW: 75 });
    assert.equal(st.lineColor, '#ff00ff');
    assert.deepEqual([st.wpR, st.wpWeight, st.hdgW, st.hdgH, st.hdgFont], [14, 4, 106, 113, 42]);
    near(st.hdgFont / mmToPrintPx(1), 3.6, 0.05);
    assert.ok(st.hdgOffset - st.hdgW / 2 > st.lineHaloWeight / 2 + mmToPrintPx(1), 'le cartouche dégage le halo');
  });

  test('boîtes tournées et chevauchement strict', () => {
    const b = rotatedBounds(100, 100, 40, 10, 90);
    near(b.x1 - b.x0, 10, 1e-9); near(b.y1 - b.y0, 40, 1e-9);
    const moved = rotatedBounds(0, 0, 10, 10, 90, 20, 0, 1);
    near((moved.x0 + moved.x1) / 2, 0, 1e-9); near((moved.y0 + moved.y1) / 2, 20, 1e-9);
    near(moved.x1 - moved.x0, 12, 1e-9);
    const a = { x0: 0, y0: 0, x1: 10, y1: 10 };
    assert.equal(boundsOverlap(a, { x0: 10, y0: 0, x1: 20, y1: 10 }), false, 'qui se touchent');
    assert.equal(boundsOverlap(a, { x0: 9.9, y0: 9.9, x1: 20, y1: 20 }), true);
  });

  test('chemin rogné aux cercles, au plus 45 % de chaque côté', () => {
    const pts = [{ x: 0, y: 0 }, { x: 100, y: 0 }];
    const xs = (r) => trimPath(pts, r).map((p) => Math.round(p.x * 1e6) / 1e6);
    assert.deepEqual(xs(14), [14, 86]);
    assert.deepEqual(xs(80), [45, 55]);
    assert.equal(trimPath([{ x: 1, y: 1 }, { x: 1, y: 1 }], 14), null);
  });
});

describe('repères de temps et graticule', () => {
  test('minutes strictement dans la branche ; le dégagement repart de zéro', () => {
    const cases = [
      [[0, 10, 5], [5]],
      [[3, 7, 5], [5]],
      [[5, 10, 5], [10]],
      [[0, 4.9, 5], []],
      [[12, 6, 0], []],
    ];
    for (const [[elapsed, leg, every], want] of cases) assert.deepEqual(tickMinutes(elapsed, leg, every), want, `${elapsed}+${leg}/${every}`);
    assert.deepEqual(tickMinutes(57, 11, 5, { restart: true }), [5, 10]);
  });

});

describe('fond imprimé et noms de fichier', () => {
  test('mode et libellé par clé de fond', () => {
    const cases = [['oaci', 'oaci-vector', 'OACI'], ['weather', 'oaci-vector', 'Météo'], ['ign', 'raster', 'IGN OACI'], ['sat', 'raster', 'Satellite'], ['aip', 'raster', 'OpenTopo'], ['osm', 'raster', 'Carte'], ['constructor', 'raster', 'Carte'], [null, 'raster', 'Carte']];
    for (const [key, mode, label] of cases) {
      assert.equal(getPrintRenderMode(key), mode, String(key));
      assert.equal(getPrintSourceLabel(key), label, String(key));
    }
  });

  test('nom nettoyé, repli sans nom', () => {
    const cases = [[null, 'skarvel.pdf', 'kneeboard_kneeboard.pdf'], ['  ', 'skarvel.pdf', 'kneeboard_kneeboard.pdf'], ['LFPN-LFAQ été/2', 'LFPN-LFAQ__t__2.pdf', 'LFPN-LFAQ__t__2_kneeboard.pdf'], ['../x', '___x.pdf', '___x_kneeboard.pdf']];
    for (const [name, print, kb] of cases) {
      assert.equal(printFileName(name), print);
      assert.equal(kneeboardFileName(name), kb);
    }
  });
});
