// Journaux et contexte du signalement : aucune valeur saisie n'en sort.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { buildContext, elementLabel, isHttpsUrl, recordAction, recordError, watchMap } from '../../frontend/src/js/dev/ReportIssueManager.js';
import { state } from '../../frontend/src/js/state.js';

const MARKER = 'SAISIE-SECRETE-4711';

function element(tag, props = {}) {
  const attrs = props.attrs || {};
  const el = { tagName: tag.toUpperCase(), id: props.id || '', value: props.value ?? '', type: props.type || '',
    textContent: props.text ?? '', getAttribute: (k) => attrs[k] ?? null };
  el.closest = () => el;
  return el;
}

test('le libellé d’un champ ne reprend jamais sa valeur saisie', () => {
  const cases = [
    [element('input', { id: 'email', value: MARKER, type: 'text' }), 'input #email'],
    [element('textarea', { id: 'issueNote', value: MARKER }), 'textarea #issueNote'],
    [element('input', { value: MARKER, type: 'password', attrs: { 'aria-label': 'Mot de passe' } }), 'Mot de passe'],
    [element('input', { value: 'Valider', type: 'submit' }), 'Valider'],
    [element('button', { id: 'go', text: ' Envoyer ' }), 'Envoyer #go'],
  ];
  for (const [el, label] of cases) assert.equal(elementLabel(el), label);
  for (const [el] of cases) recordAction('changement', elementLabel(el));
  assert.ok(!JSON.stringify(buildContext()).includes(MARKER));
});

test('les journaux gardent les entrées les plus récentes', () => {
  for (let i = 1; i <= 25; i += 1) recordError({ type: 'erreur', message: `e${i}`, source: null, stack: null });
  for (let i = 0; i < 30; i += 1) recordAction('click', 'b');
  const c = buildContext();
  assert.equal(c.errors.length, 10);
  assert.equal(c.errors[0].message, 'e16');
  assert.equal(c.recentActions.length, 12);
  assert.ok(c.recentActions.every((a) => a.type === 'click'));
  assert.deepEqual(c.account, { known: false });
  assert.equal(c.storage.backend, 'localStorage');
});

test('seule une adresse https est ouverte', () => {
  assert.equal(isHttpsUrl('https://github.com/o/r/issues/1'), true);
  for (const u of ['http://x/1', 'javascript:alert(1)', 'file:///etc/passwd', '', 'pas une adresse']) assert.equal(isHttpsUrl(u), false, u);
});

test('une carte créée après l’initialisation est suivie une seule fois', () => {
  const fakeMap = () => {
    const handlers = [];
    return { handlers, on: (name, fn) => handlers.push([name, fn]), move() { for (const [n, fn] of handlers) if (n === 'moveend') fn(); } };
  };
  const saved = state.map;
  try {
    state.map = null;
    assert.equal(watchMap(), false);
    const first = fakeMap();
    state.map = first;
    assert.equal(watchMap(), true);
    assert.equal(watchMap(), true);
    assert.equal(first.handlers.length, 1);
    first.move();
    assert.deepEqual({ ...buildContext().lastAction, at: undefined }, { type: 'carte', target: 'deplacement ou zoom', at: undefined });
    const second = fakeMap();  // carte recréée
    state.map = second;
    watchMap();
    assert.equal(second.handlers.length, 1);
  } finally {
    state.map = saved;
  }
});
