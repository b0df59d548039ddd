// Annotations : conversions de couleurs, validation des couleurs et des tailles lues d'un
// document, normalisation des notes NAV et des enregistrements.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import {
  fillOpacityPercent, fillToHex, navNoteMainText, normalizeAnnotation, normalizeNavNote, parseColor, rgbaFill,
  sanitizeFillColor, sanitizeFontSize, sanitizeStrokeColor, sanitizeWeight,
} from '../../frontend/src/js/ui/annotationModel.js';

describe('couleurs', () => {
  const hex = [
    ['#00ff7f', '#00ff7f'], ['rgb(0, 128, 255)', '#0080ff'], ['rgba(255,0,255,0.07)', '#ff00ff'],
    ['#abc', '#aabbcc'], ['#zzz', '#ff00ff'], ['red', '#ff00ff'], ['', '#ff00ff'], [undefined, '#ff00ff'],
  ];
  for (const [fill, expected] of hex) test(`sélecteur pour ${fill}`, () => assert.equal(fillToHex(fill), expected));
  for (const [fill, pct] of [['rgba(1,2,3,0.5)', 50], ['rgba(1,2,3,0.07)', 7], ['#112233', 7], ['rgb(1,2,3)', 7], [null, 7]]) {
    test(`opacité de ${fill} : ${pct} %`, () => assert.equal(fillOpacityPercent(fill), pct));
  }
  test('remplissage écrit sans blancs, alpha à deux décimales', () => {
    assert.equal(rgbaFill('#336699', 25), 'rgba(51,102,153,0.25)');
    assert.equal(rgbaFill('#336699', 150), 'rgba(51,102,153,1.00)');
  });
  test('valeurs refusées : composante > 255, alpha > 1, texte injecté', () => {
    assert.equal(parseColor('rgb(256,0,0)'), null);
    assert.equal(parseColor('rgba(1,2,3,1.5)'), null);
    const hostile = ['red;background:url(x)', '#fff" onload="x', 'expression(alert(1))', 'rgba(1,2,3,0.1);x'];
    for (const v of hostile) {
      assert.equal(sanitizeStrokeColor(v), '#ff00ff', v);
      assert.equal(sanitizeFillColor(v), 'rgba(255,0,255,0.07)', v);
    }
    assert.equal(sanitizeFillColor('rgba(10, 20, 30, 0.5)'), 'rgba(10,20,30,0.50)');
    assert.equal(sanitizeFillColor('#A0B0C0'), '#a0b0c0');
    assert.equal(sanitizeStrokeColor('RGB(1,2,3)'), '#010203');
  });
});

describe('tailles', () => {
  const cases = [
    [sanitizeFontSize, [[20, 20], [2, 8], [500, 72], ['16', 16], ['x', 14], [null, 14], [Infinity, 14]]],
    [sanitizeWeight, [[3, 3], [0, 0.5], [40, 12], ['', 5], [undefined, 5]]],
  ];
  for (const [fn, table] of cases) {
    for (const [input, expected] of table) test(`${fn.name}(${String(input)}) = ${expected}`, () => assert.equal(fn(input), expected));
  }
});

describe('notes NAV', () => {
  test('fréquence TWR 124.350 : valeur en texte, note vide', () => {
    assert.deepEqual(normalizeNavNote({ type: 'frequency', label: ' TWR ', value: '124.350' }, { lat: 43, lng: 5 }), {
      type: 'frequency', lat: 43, lng: 5, label: 'TWR', note: '', frequency: '124.350',
    });
  });
  test('point de report saisi en minuscules : code en majuscules', () => {
    assert.equal(normalizeNavNote({ type: 'report-point', value: 'sa' }, { lat: 43, lng: 5 }).code, 'SA');
  });
  test('relecture : la valeur vient de value, sinon frequency, altitudeFt, code ; type inconnu → fréquence', () => {
    assert.equal(normalizeNavNote({ type: 'safe-altitude', lat: 1, lng: 2, altitudeFt: 3200 }).altitudeFt, '3200');
    const odd = normalizeNavNote({ type: 'bogus', lat: 1, lng: 2, code: 'x' });
    assert.equal(odd.type, 'frequency');
    assert.equal(odd.frequency, 'x');
    assert.equal(normalizeNavNote({ type: 'frequency', lat: 91, lng: 0 }), null);
  });
  test('texte principal par type', () => {
    assert.equal(navNoteMainText({ type: 'frequency', label: 'TWR', frequency: '124.350' }), 'TWR 124.350');
    assert.equal(navNoteMainText({ type: 'frequency', label: '', frequency: '124.350' }), '124.350');
    assert.equal(navNoteMainText({ type: 'safe-altitude', label: '', altitudeFt: '3200' }), 'MSA 3200 ft');
    assert.equal(navNoteMainText({ type: 'report-point', label: 'Sierra Alpha', code: 'SA' }), 'SA Sierra Alpha');
  });
});

describe('enregistrements lus d’un document', () => {
  test('rectangle : coins remis sud-ouest et nord-est, couleurs et épaisseur validées', () => {
    const rect = normalizeAnnotation({ type: 'rect', sw: { lat: 2, lng: 3 }, ne: { lat: 1, lng: 1 }, strokeColor: 'javascript:x', fillColor: 'rgba(0,0,0,0.3)', weight: 99 });
    assert.deepEqual(rect, {
      type: 'rect', sw: { lat: 1, lng: 1 }, ne: { lat: 2, lng: 3 }, strokeColor: '#ff00ff', fillColor: 'rgba(0,0,0,0.30)', weight: 12,
    });
  });
  test('texte : valeurs par défaut pour les couleurs et tailles manquantes', () => {
    assert.deepEqual(normalizeAnnotation({ type: 'text', lat: 1, lng: 2, text: '<b>x</b>' }), {
      type: 'text', lat: 1, lng: 2, text: '<b>x</b>', strokeColor: '#ff00ff', fontSize: 14,
    });
  });
  test('types inconnus, positions illisibles, textes vides : écartés', () => {
    for (const bad of [
      { type: 'circle', lat: 1, lng: 1 }, { type: 'text', lat: 1, lng: 1, text: '  ' }, { type: 'arrow', from: { lat: 1, lng: 1 } },
      { type: 'rect', sw: { lat: null, lng: 1 }, ne: { lat: 1, lng: 1 } }, null, 'x',
    ]) assert.equal(normalizeAnnotation(bad), null, JSON.stringify(bad));
  });
});
