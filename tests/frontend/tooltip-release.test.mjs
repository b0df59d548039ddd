// Titre des boutons mis de côté au clic, rendu à la sortie du pointeur (sauf titre neuf).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { holdTitle, releaseTitle } from '../../frontend/src/js/ui/TooltipRelease.js';

function fakeButton(title) {
  const attrs = new Map(title === null ? [] : [['title', title]]);
  const btn = {
    getAttribute: (k) => (attrs.has(k) ? attrs.get(k) : null),
    setAttribute: (k, v) => attrs.set(k, String(v)),
    removeAttribute: (k) => attrs.delete(k),
    hasAttribute: (k) => attrs.has(k),
    closest: () => btn,
  };
  return btn;
}

test('clic : titre ôté ; sortie : titre rendu, ou le titre neuf posé par le clic gardé', () => {
  const overlay = fakeButton('Cartes, calques aéronautiques et météo');
  assert.equal(holdTitle({ closest: () => overlay }), overlay);
  assert.equal(overlay.getAttribute('title'), null, 'plus d’infobulle après le clic');
  releaseTitle(overlay);
  assert.equal(overlay.getAttribute('title'), 'Cartes, calques aéronautiques et météo');
  assert.equal(overlay.hasAttribute('data-title-held'), false);

  const flight = fakeButton('Mode vol actif — cliquer pour quitter');
  holdTitle({ closest: () => flight });
  flight.setAttribute('title', 'Mode vol'); // le clic a quitté le mode vol : nouveau titre
  releaseTitle(flight);
  assert.equal(flight.getAttribute('title'), 'Mode vol');

  assert.equal(holdTitle({ closest: () => null }), null, 'hors bouton : rien');
  assert.equal(holdTitle({ closest: () => fakeButton('') }), null, 'titre vide : rien');
  releaseTitle(fakeButton('x'));
});
