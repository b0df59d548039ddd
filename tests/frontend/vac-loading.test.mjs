// Repère de chargement des plans d'aérodrome, avec carte, marqueurs et minuteries factices.
import { beforeEach, it } from 'node:test';
import assert from 'node:assert/strict';
import { showVacLoading, settleVacLoading, setVacLoadingVisible, setVacLoadingEnvironment } from '../../frontend/src/js/map/VacLoadingIndicator.js';

let now = 0;
let timers = [];
let markers = [];
const advance = (ms) => {
  const end = now + ms;
  for (;;) {
    timers.sort((a, b) => a.at - b.at);
    const next = timers.find((t) => t.at <= end);
    if (!next) break;
    timers = timers.filter((t) => t !== next);
    now = next.at;
    next.fn();
  }
  now = end;
};
const fakeElement = () => {
  const set = new Set();
  return { classes: set, classList: { add: (c) => set.add(c), remove: (c) => set.delete(c), toggle: (c, on) => (on ? set.add(c) : set.delete(c)) }, querySelector: () => ({ textContent: '' }) };
};

beforeEach(() => {
  now = 0; timers = []; markers = [];
  setVacLoadingEnvironment({
    map: () => ({}),
    setTimer: (fn, ms) => { const t = { fn, at: now + ms }; timers.push(t); return t; },
    clearTimer: (t) => { timers = timers.filter((x) => x !== t); },
    nextFrame: (fn) => fn(),
    createMarker: (pos, opts) => {
      const m = { pos, opts, el: fakeElement(), removed: false, addTo() { return this; }, getElement() { return this.el; }, remove() { this.removed = true; } };
      markers.push(m);
      return m;
    },
  });
  setVacLoadingVisible(true);
});

const pos = { lat: 44, lon: 4 };
const cases = [
  { name: 'plan servi en 200 ms : rien', after: 200, settle: { ok: true }, shown: 0 },
  { name: 'échec rapide : montré aussitôt, en erreur', after: 100, settle: { ok: false }, shown: 1, error: true },
  { name: 'échec répété (discret) : rien', after: 100, settle: { ok: false, quiet: true }, shown: 0 },
  { name: 'téléchargement lent réussi : montré puis retiré', after: 400, settle: { ok: true }, shown: 1, error: false },
];
for (const c of cases) {
  it(c.name, () => {
    showVacLoading('LFXX', pos, 'LFXX');
    advance(c.after);
    settleVacLoading('LFXX', c.settle);
    assert.equal(markers.length, c.shown);
    if (c.shown) {
      assert.equal(markers[0].el.classes.has('is-error'), c.error);
      assert.equal(markers[0].el.classes.has('is-shown'), true);
      if (c.error) advance(3999);
      assert.equal(markers[0].el.classes.has('is-shown'), true);
      advance(c.error ? 1 : 0);
      assert.equal(markers[0].el.classes.has('is-shown'), false);
      advance(240);
      assert.equal(markers[0].removed, true);
    }
  });
}

it('sans position finie : ignoré ; masquage des repères existants', () => {
  showVacLoading('A', { lat: NaN, lon: 4 });
  advance(400);
  assert.equal(markers.length, 0);
  showVacLoading('B', pos);
  advance(400);
  setVacLoadingVisible(false);
  assert.equal(markers[0].el.classes.has('is-hidden'), true);
  setVacLoadingVisible(true);
  assert.equal(markers[0].el.classes.has('is-hidden'), false);
});
