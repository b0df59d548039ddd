// Images de la route sur canevas : le cadre du cap est centré sur son ancre (centre du canevas),
// sur la carte comme à l'impression. Le canevas est simulé et note ses tracés, translations comprises.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { buildCapCanvas, buildHeadingFrameCanvas } from '../../frontend/src/js/route/routeImages.js';
import { computeRouteStyle, getRStyle, headingFrameMetrics } from '../../frontend/src/js/route/routeStyle.js';

// Contexte 2D qui applique translate/scale/save/restore aux coordonnées notées (repère CSS :
// l'échelle du rapport de pixels est retirée).
function recordingContext() {
  const ops = [];
  let m = { tx: 0, ty: 0, s: 1 };
  const stack = [];
  const at = (x, y) => [m.tx + x, m.ty + y];
  let ratio = 1;
  return {
    ops,
    save() { stack.push({ ...m }); },
    restore() { m = stack.pop() ?? m; },
    scale(k) { ratio = k; },
    translate(x, y) { m.tx += x; m.ty += y; },
    rotate() {},
    beginPath() {}, closePath() {}, stroke() {}, clip() {},
    moveTo(x, y) { ops.push(['moveTo', ...at(x, y)]); },
    lineTo(x, y) { ops.push(['lineTo', ...at(x, y)]); },
    strokeRect(x, y, w, h) { const [ax, ay] = at(x, y); ops.push(['strokeRect', ax, ay, w, h]); },
    strokeText(text, x, y) { ops.push(['strokeText', text, ...at(x, y)]); },
    fillText(text, x, y) { ops.push(['fillText', text, ...at(x, y)]); },
    measureText: (text) => ({ width: 10 * String(text).length }),
    get ratio() { return ratio; },
  };
}

let saved;
before(() => {
  saved = globalThis.document;
  globalThis.document = {
    createElement: () => {
      const c = { style: {}, width: 0, height: 0 };
      c.getContext = () => (c.ctx ??= recordingContext());
      return c;
    },
  };
});
after(() => {
  if (saved === undefined) delete globalThis.document;
  else globalThis.document = saved;
});

const near = (a, b, tol = 1e-9) => assert.ok(Math.abs(a - b) <= tol, `${a} attendu ${b}`);
const cssHeight = (c) => Number.parseFloat(c.style.height);

// Cadre : le rectangle occupe le bas, sa moitié est au centre du canevas ; le triangle pointe du
// haut du canevas jusqu'au haut du rectangle.
function assertFrameCentred(c, width, height) {
  const f = headingFrameMetrics(width, height);
  assert.equal(cssHeight(c), f.canvasHeight);
  const rects = c.ctx.ops.filter((op) => op[0] === 'strokeRect');
  assert.equal(rects.length, 1);
  const [, x, y, w, h] = rects[0];
  near(x + w / 2, width / 2);
  near(y + h / 2, f.canvasHeight / 2, 0.5);
  near(y, f.tri);
  const apex = c.ctx.ops.find((op) => op[0] === 'moveTo');
  near(apex[2], 0.5);
}

const sizes = [
  ['style de base', getRStyle()],
  ['zoom 9', computeRouteStyle(9, 45)],
  ['zoom 13', computeRouteStyle(13, 45)],
  ['zoom 11 au nord', computeRouteStyle(11, 60)],
];

describe('cadre du cap centré sur son ancre', () => {
  for (const [label, style] of sizes) {
    test(`carte, ${label} (${style.hdgW} × ${style.hdgH})`, () => {
      const c = buildHeadingFrameCanvas(style.hdgW, style.hdgH, style.hdgStroke, '#000000', 2);
      assertFrameCentred(c, style.hdgW, style.hdgH);
    });
    test(`impression, ${label} : cadre et texte au centre`, () => {
      const c = buildCapCanvas('094°', style);
      assertFrameCentred(c, style.hdgW, style.hdgH);
      const [rect] = c.ctx.ops.filter((op) => op[0] === 'strokeRect');
      for (const op of c.ctx.ops.filter((o) => o[0] === 'fillText' || o[0] === 'strokeText')) {
        near(op[2], style.hdgW / 2);
        near(op[3], rect[2] + rect[4] / 2, 0.5);
      }
    });
  }
});
