// Ligne d'un calque « en cours » du clic jusqu'à l'image de la carte qui montre le changement.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mapIdle, markBusyUntil } from '../../frontend/src/js/map/layerToggleBusy.js';

function fakeRow() {
  const classes = new Set();
  const attrs = new Map();
  return {
    classList: { add: (c) => classes.add(c), remove: (c) => classes.delete(c) },
    setAttribute: (k, v) => attrs.set(k, v),
    removeAttribute: (k) => attrs.delete(k),
    get busy() { return classes.has('is-busy') && attrs.get('aria-busy') === 'true'; },
  };
}
function deferred() {
  let resolve, reject;
  const promise = new Promise((res, rej) => { resolve = res; reject = rej; });
  return { promise, resolve, reject };
}
const tick = () => new Promise((r) => setImmediate(r));
// Horloge à la main : la borne ne part que quand l'essai le décide.
function manualTimers() {
  const timers = new Set();
  return { setTimer: (fn) => { const t = { fn }; timers.add(t); return t; }, clearTimer: (t) => timers.delete(t), fire: () => { for (const t of [...timers]) { timers.delete(t); t.fn(); } } };
}

describe('ligne de calque en cours', () => {
  test('en cours du clic jusqu’à l’image qui montre le changement, pas avant', async () => {
    const row = fakeRow();
    const work = deferred();
    const shown = deferred();
    let asked = false;
    const timers = manualTimers();
    const done = markBusyUntil(row, work.promise, () => { asked = true; return shown.promise; }, timers);
    assert.ok(row.busy, 'montré dès le clic');
    work.resolve(true);
    await tick();
    assert.ok(asked && row.busy, 'données posées, image pas encore peinte');
    shown.resolve();
    await done;
    assert.equal(row.busy, false);
  });

  test('deux changements rapprochés : en cours jusqu’à la fin du dernier', async () => {
    const row = fakeRow();
    const first = deferred();
    const second = deferred();
    const timers = manualTimers();
    const a = markBusyUntil(row, Promise.resolve(), () => first.promise, timers);
    const b = markBusyUntil(row, Promise.resolve(), () => second.promise, timers);
    first.resolve();
    await a;
    assert.ok(row.busy, 'le second changement n’est pas encore peint');
    second.resolve();
    await b;
    assert.equal(row.busy, false);
  });

  test('un chargement en échec, ou une carte qui ne peint jamais, libère la ligne', async () => {
    const failing = fakeRow();
    await markBusyUntil(failing, Promise.reject(new Error('réseau')), () => new Promise(() => {}), manualTimers());
    assert.equal(failing.busy, false);
    const stuck = fakeRow();
    const timers = manualTimers();
    const done = markBusyUntil(stuck, Promise.resolve(), () => new Promise(() => {}), timers);
    await tick();
    assert.ok(stuck.busy);
    timers.fire();
    await done;
    assert.equal(stuck.busy, false);
  });

  test('mapIdle attend l’événement idle de la carte et relance une image', async () => {
    const handlers = [];
    let repaints = 0;
    const map = { once: (name, fn) => handlers.push([name, fn]), triggerRepaint: () => { repaints += 1; } };
    let resolved = false;
    const p = mapIdle(map).then(() => { resolved = true; });
    await tick();
    assert.deepEqual([handlers.map((h) => h[0]), repaints, resolved], [['idle'], 1, false]);
    handlers[0][1]();
    await p;
    assert.ok(resolved);
  });
});
