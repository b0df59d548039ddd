// Coquille des panneaux : actions déclarées, saisie numérique, liens du manuel, déplacement d'un
// panneau, boutons bascule et verrou de vol, gestes des feuilles tactiles.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { parseActionSpec, runDeclaredAction } from '../../frontend/src/js/ui/DeclarativeActions.js';
import { parseNumericInput } from '../../frontend/src/js/ui/AppPrompt.js';
import { helpUrl } from '../../frontend/src/js/ui/HelpViewer.js';
import { dragPanelPosition } from '../../frontend/src/js/ui/PanelDrag.js';
import { buttonNamesPanel, isFlightLocked } from '../../frontend/src/js/ui/PanelManager.js';
import { sheetSwipeOutcome, sheetGestureStep } from '../../frontend/src/js/ui/MobileUiManager.js';

describe('parseActionSpec', () => {
  const cases = [
    ['togglePanel:savePanel,saveBtn', { name: 'togglePanel', args: ['savePanel', 'saveBtn'] }],
    ['openHelpViewer', { name: 'openHelpViewer', args: [] }],
    ['  setMapSource : oaci ', { name: 'setMapSource', args: ['oaci'] }],
    ['togglePanel: a , b ,c', { name: 'togglePanel', args: ['a', 'b', 'c'] }],
    ['importNavs:@self', { name: 'importNavs', args: ['@self'] }],
    ['promptNewRoute:', { name: 'promptNewRoute', args: [] }],
    ['togglePanel:a,,b', { name: 'togglePanel', args: ['a', '', 'b'] }],
    ['alert:1', null],
    ['eval', null],
    ['toString', null],
    ['constructor:x', null],
    ['', null],
    ['   ', null],
    [null, null],
    [undefined, null],
  ];
  for (const [spec, expected] of cases) {
    test(JSON.stringify(spec), () => assert.deepEqual(parseActionSpec(spec), expected));
  }
});

describe('runDeclaredAction', () => {
  test('« @self » devient l’élément ; fonction absente ou nom refusé : journalisés, rien n’est appelé', (t) => {
    const warnings = [];
    t.mock.method(console, 'warn', (...args) => warnings.push(args.join(' ')));
    const seen = [];
    const scope = { importNavs: (...args) => seen.push(args), alert: () => seen.push('alert') };
    const el = { id: 'file' };
    runDeclaredAction('importNavs:@self,x', el, scope);
    runDeclaredAction('alert:1', el, scope);
    runDeclaredAction('togglePanel:savePanel,saveBtn', el, scope);
    assert.deepEqual(seen, [[el, 'x']]);
    assert.deepEqual(warnings, [
      '[actions] action refusée ou inconnue : alert:1',
      '[actions] action indisponible : togglePanel',
    ]);
  });
});

describe('parseNumericInput', () => {
  const cases = [
    ['12,5', 12.5],
    ['12.5', 12.5],
    ['  -3,25 ', -3.25],
    ['1,2,3', null],
    ['0', 0],
    [42, 42],
    ['1e3', 1000],
    ['', null],
    ['   ', null],
    [null, null],
    [undefined, null],
    ['abc', null],
    ['12 kt', null],
    ['Infinity', null],
    ['NaN', null],
  ];
  for (const [raw, expected] of cases) {
    test(`${JSON.stringify(raw)} → ${expected}`, () => assert.equal(parseNumericInput(raw), expected));
  }
});

describe('helpUrl', () => {
  const cases = [
    [['fr', 'plans'], 'help/fr/index.html#plans'],
    [['en', 'mode-vol'], 'help/en/index.html#mode-vol'],
    [['de', 'plans'], 'help/fr/index.html#plans'],
    [['EN', ''], 'help/fr/index.html'],
    [['en', 'menu radial!'], 'help/en/index.html#menuradial'],
    [['fr', 'paramètres'], 'help/fr/index.html#paramtres'],
    [['fr', '"><script>'], 'help/fr/index.html#script'],
    [['en', null], 'help/en/index.html'],
    [[undefined, undefined], 'help/fr/index.html'],
  ];
  for (const [args, expected] of cases) {
    test(`${JSON.stringify(args)} → ${expected}`, () => assert.equal(helpUrl(...args), expected));
  }
});

describe('dragPanelPosition', () => {
  const viewport = { width: 1280, height: 800 };
  const size = { width: 300, height: 200 };
  // Saisie à (150, 60) d'un panneau dont la boîte commence en (100, 50) : écart (50, 10).
  const grab = { x: 50, y: 10 };
  const cases = [
    ['déplacé vers (200, 160)', { x: 200, y: 160 }, { left: 150, top: 150 }],
    ['bloqué au bord droit moins la largeur', { x: 2000, y: 160 }, { left: 980, top: 150 }],
    ['jamais plus bas que la hauteur moins 40 px', { x: 200, y: 2000 }, { left: 150, top: 760 }],
    ['jamais au-delà de 0 à gauche et en haut', { x: 10, y: -50 }, { left: 0, top: 0 }],
  ];
  for (const [label, pointer, expected] of cases) {
    test(label, () => assert.deepEqual(dragPanelPosition(pointer, grab, size, viewport), expected));
  }
});

describe('boutons bascule et verrou de vol', () => {
  const cases = [
    ['togglePanel:savePanel,saveBtn', null, 'savePanel', true],
    [null, 'savePanel', 'savePanel', true],
    ['togglePanel:savePanelX,saveBtn', null, 'savePanel', false],
    ['togglePanel:dataPanel,dataBtn', 'overlayPanel', 'overlayPanel', true],
    ['setMapSource:savePanel', null, 'savePanel', false],
  ];
  for (const [spec, controls, panel, expected] of cases) {
    test(`${spec} / ${controls} nomme ${panel} : ${expected}`, () => assert.equal(buttonNamesPanel(spec, controls, panel), expected));
  }
  test('panneaux verrouillés en vol seulement', () => {
    for (const id of ['overlayPanel', 'savePanel', 'settingsPanel', 'aircraftPanel', 'dataPanel', 'tracksPanel']) {
      assert.equal(isFlightLocked(id, true), true, id);
      assert.equal(isFlightLocked(id, false), false, id);
    }
    assert.equal(isFlightLocked('issueReportPanel', true), false);
  });
});

describe('feuilles tactiles', () => {
  const outcomes = [
    ['60 px lents : retour en place', 60, 600, 'settle'],
    ['95 px : fermée', 95, 2000, 'close'],
    ['40 px en 50 ms : fermée', 40, 50, 'close'],
    ['25 px très vite : retour (moins de 30 px)', 25, 5, 'settle'],
    ['30 px à 0,6 px/ms tout juste : fermée', 30, 50, 'close'],
  ];
  for (const [label, offset, ms, expected] of outcomes) test(label, () => assert.equal(sheetSwipeOutcome(offset, ms), expected));
  const steps = [[0, 5, 'pending'], [0, 10, 'drag'], [0, -5, 'cancel'], [12, 8, 'cancel'], [3, 12, 'drag']];
  for (const [dx, dy, expected] of steps) test(`geste (${dx}, ${dy}) → ${expected}`, () => assert.equal(sheetGestureStep(dx, dy), expected));
});
