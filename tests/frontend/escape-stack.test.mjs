// Pile d'Échap : seule la feuille ou le dialogue du dessus se ferme, les autres restent ouverts.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createEscapeStack } from '../../frontend/src/js/ui/EscapeStack.js';

const keyEvent = (key) => {
  const ev = { key, prevented: false, stopped: false };
  ev.preventDefault = () => { ev.prevented = true; };
  ev.stopPropagation = () => { ev.stopped = true; };
  return ev;
};

test('Échap ferme le sommet seulement, puis le suivant ; la touche est consommée', () => {
  const stack = createEscapeStack();
  const closed = [];
  let releaseSheet = null;
  releaseSheet = stack.push(() => { closed.push('fiche'); releaseSheet(); });
  stack.push(() => closed.push('VAC'));

  const first = keyEvent('Escape');
  assert.equal(stack.handle(first), true);
  assert.deepEqual(closed, ['VAC']);
  assert.equal(first.prevented && first.stopped, true, 'rien sous le sommet ne reçoit la touche');

  assert.equal(stack.handle(keyEvent('Escape')), true);
  assert.deepEqual(closed, ['VAC', 'fiche']);
  assert.equal(stack.size, 0);

  const idle = keyEvent('Escape');
  assert.equal(stack.handle(idle), false, 'pile vide : la touche suit son cours');
  assert.equal(idle.prevented || idle.stopped, false);
});

test('fermeture par un autre chemin, autres touches, boîte modale au-dessus, fermeture en échec', () => {
  let modal = false;
  const stack = createEscapeStack({ yieldTo: () => modal });
  const closed = [];
  stack.push(() => closed.push('fiche'));
  const releaseViewer = stack.push(() => closed.push('VAC'));

  // La visionneuse fermée par sa croix : Échap suivant ferme la fiche, pas la visionneuse.
  releaseViewer();
  releaseViewer();
  assert.equal(stack.size, 1);
  assert.equal(stack.handle(keyEvent('Enter')), false);

  modal = true;
  const underModal = keyEvent('Escape');
  assert.equal(stack.handle(underModal), false, 'la boîte modale garde sa touche');
  assert.equal(underModal.prevented, false);
  assert.deepEqual(closed, []);

  modal = false;
  assert.equal(stack.handle(keyEvent('Escape')), true);
  assert.deepEqual(closed, ['fiche']);

  const errors = [];
  const original = console.error;
  console.error = (...args) => errors.push(args);
  try {
    stack.push(() => closed.push('dessous'));
    stack.push(() => { throw new Error('boom'); });
    assert.equal(stack.handle(keyEvent('Escape')), true);
    assert.equal(errors.length, 1);
    assert.equal(stack.size, 1, 'une fermeture en échec quitte quand même la pile');
    stack.handle(keyEvent('Escape'));
    assert.deepEqual(closed, ['fiche', 'dessous']);
  } finally {
    console.error = original;
  }
});

test('panneau de fond : sous toutes les feuilles, fermé par une touche que rien n’a prise', () => {
  let modal = false;
  const stack = createEscapeStack({ yieldTo: () => modal });
  const closed = [];
  // Profil ouvert au démarrage, puis la fiche, puis le météogramme par-dessus.
  const releaseProfile = stack.push(() => closed.push('profil'), { background: true });
  stack.push(() => closed.push('fiche'));
  stack.push(() => closed.push('météogramme'));
  const press = (key = 'Escape', extra = {}) => {
    const ev = Object.assign(keyEvent(key), { defaultPrevented: false, target: { tagName: 'BODY' } }, extra);
    // Capture du document, puis fin de propagation quand la capture n'a rien pris.
    if (!stack.handle(ev)) stack.handleUnclaimed(ev);
    return ev;
  };
  press();
  assert.deepEqual(closed, ['météogramme']);
  press();
  assert.deepEqual(closed, ['météogramme', 'fiche']);

  // Touche prise par un mode de carte (règle, inspecteur), tapée dans un champ, sous une boîte
  // modale, ou une autre touche : le profil reste.
  for (const extra of [{ defaultPrevented: true }, { target: { tagName: 'INPUT' } }, { target: { tagName: 'DIV', isContentEditable: true } }]) {
    const ev = press('Escape', extra);
    assert.equal(ev.stopped, false, 'la touche n’est pas arrêtée en chemin');
  }
  modal = true;
  press();
  modal = false;
  press('Enter');
  assert.deepEqual(closed, ['météogramme', 'fiche']);

  // Une feuille ouverte après le profil passe toujours avant lui.
  stack.push(() => closed.push('VAC'));
  press();
  assert.deepEqual(closed, ['météogramme', 'fiche', 'VAC']);
  const last = press();
  assert.deepEqual(closed, ['météogramme', 'fiche', 'VAC', 'profil']);
  assert.equal(last.prevented, true);
  assert.equal(stack.size, 0);
  releaseProfile();
  assert.equal(stack.handleUnclaimed(Object.assign(keyEvent('Escape'), { target: null })), false, 'pile vide');
});
