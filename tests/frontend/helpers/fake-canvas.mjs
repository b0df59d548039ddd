// Canevas simulé pour node : contexte 2D qui note ses appels et mesure 5 px par caractère.
export function fakeCanvas(width = 0, height = 0) {
  const calls = [];
  const ctx = new Proxy({
    calls,
    measureText: (t) => ({ width: String(t).length * 5 }),
    getImageData: (x, y, w, h) => ({ width: w, height: h, data: new Uint8ClampedArray(4) }),
  }, {
    get(target, key) {
      if (key in target) return target[key];
      return (...args) => calls.push([key, ...args]);
    },
    set(target, key, value) {
      calls.push([`=${String(key)}`, value]);
      target[`_${String(key)}`] = value;
      return true;
    },
  });
  return { width, height, getContext: () => ctx, ctx };
}

// Textes dessinés par fillText, dans l'ordre.
export const drawnTexts = (canvas) => canvas.ctx.calls.filter((c) => c[0] === 'fillText').map((c) => c[1]);
