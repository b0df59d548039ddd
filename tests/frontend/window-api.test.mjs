// Fonctions globales de la page (app/windowApi.js) : chacune posée depuis la fonction de son
// module, à son étape du démarrage ; chaque événement « skarvel:… » arrive au module qui le traite,
// et seulement une fois sa fonction globale posée.
import { before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import {
  installFlightPlanForm, installNavDirty, installOverlayFunctions, installRouteChangedHook, installWindowFunctions,
  onDemandModuleReady, windowFunctions,
} from '../../frontend/src/js/app/windowApi.js';
import {
  signalNavDirty, signalOverlayPanelToggle, signalProfileWeather, signalRouteChanged, signalRouteRedraw,
} from '../../frontend/src/js/utils/events.js';

const calls = [];
// Espace de noms factice : chaque fonction nommée note ses appels.
function fakeModule(key, names) {
  return Object.fromEntries(names.map((name) => [name, (...args) => { calls.push([key, name, ...args]); return `${key}.${name}`; }]));
}

// Fonction globale → [module de l'application, fonction exportée].
const GLOBALS = [
  ['toggleDraw', 'route', 'toggleDraw'], ['toggleRouteSnap', 'route', 'toggleRouteSnap'], ['undoPoint', 'route', 'undoPoint'],
  ['clearRoute', 'route', 'clearRoute'], ['promptNewRoute', 'route', 'promptNewRoute'], ['cancelNewRoute', 'route', 'cancelNewRoute'],
  ['confirmNewRoute', 'route', 'confirmNewRoute'], ['setTickInterval', 'route', 'setTickInterval'],
  ['redrawRoute', 'routeRenderer', 'redrawRoute'], ['toggleRouteHeadingMode', 'routeRenderer', 'toggleRouteHeadingMode'],
  ['toggleVacAutoDisplay', 'vac', 'toggleVacAutoDisplay'],
  ['toggleUserWaypoints', 'userWaypoints', 'toggleUserWaypointsVisible'],
  ['toggleVerticalProfile', 'verticalProfile', 'toggleVerticalProfile'], ['refreshVerticalProfile', 'verticalProfile', 'refreshVerticalProfile'],
  ['toggleFlightMode', 'flightMode', 'toggleFlightMode'], ['toggleMeteogramPickMode', 'meteogram', 'toggleMeteogramPickMode'],
  ['loadNav', 'storage', 'loadNav'], ['deleteNav', 'storage', 'deleteNav'], ['startRename', 'storage', 'startRename'],
  ['exportActiveNav', 'storage', 'exportActiveNav'], ['importNavs', 'storage', 'importNavs'],
  ['getAnnotations', 'annotations', 'getAnnotations'], ['loadAnnotations', 'annotations', 'loadAnnotations'],
  ['openPrintDialog', 'print', 'openPrintDialog'], ['closePrintDialog', 'print', 'closePrintDialog'],
  ['enterPrintPlacementMode', 'print', 'enterPrintPlacementMode'], ['openKneeboardDialog', 'kneeboard', 'openKneeboardDialog'],
  ['toggleOverlayPanel', 'vectorOverlay', 'toggleOverlayPanel'], ['toggleOverlayLayer', 'vectorOverlay', 'toggleOverlayLayer'],
  ['toggleAirspaceInspectorMode', 'vectorOverlay', 'toggleAirspaceInspectorMode'],
  ['_promptNewFlightPlan', 'storage', 'promptNewFlightPlan'], ['_cancelNewFlightPlan', 'storage', 'cancelNewFlightPlan'],
  ['_confirmNewFlightPlan', 'storage', 'confirmNewFlightPlan'],
  ['setMapSource', 'weatherView', 'selectMapSource'],
];

const m = {};
for (const [, key, name] of GLOBALS) m[key] = { ...m[key], ...fakeModule(key, [name]) };
Object.assign(m.route, fakeModule('route', ['provideFlightPlanForm']));
m.map = fakeModule('map', ['setMapSource']);
let segmentInsert = false;
m.route.segmentInsertPending = () => segmentInsert;
m.route.setSegmentInsertPending = (v) => { segmentInsert = Boolean(v); };
const panels = fakeModule('ui', ['togglePanel', 'openHelpViewer']);
const navDirty = (flag) => calls.push(['app', 'navDirty', flag]);
const page = windowFunctions();
const lastCall = () => calls.at(-1);

describe('événements perdus tant que leur fonction globale n’est pas posée', () => {
  test('navigation modifiée, dessin de la route, panneau des calques, route changée', () => {
    calls.length = 0;
    signalNavDirty(true);
    signalRouteRedraw({ notifyProfile: false });
    assert.equal(signalOverlayPanelToggle(), false, 'personne n’a basculé le panneau');
    signalRouteChanged({ resetView: true });
    assert.deepEqual(calls, []);
    assert.equal(page._navDirty, undefined);
  });
});

describe('fonctions globales posées depuis leurs modules', () => {
  before(() => {
    page._verticalProfileRouteChanged = (o) => calls.push(['relay', '_verticalProfileRouteChanged', o]);
    installRouteChangedHook();
    installOverlayFunctions(m);
    installFlightPlanForm(m);
    installNavDirty(navDirty);
    installWindowFunctions(m, panels);
  });

  for (const [name, key, exported] of GLOBALS) {
    test(`${name} → ${key}.${exported}`, () => assert.equal(page[name], m[key][exported]));
  }

  test('togglePanel et openHelpViewer (sans argument) de l’interface, _navDirty de l’application', () => {
    assert.equal(page.togglePanel, panels.togglePanel);
    page.openHelpViewer('ignoré');
    assert.deepEqual(lastCall(), ['ui', 'openHelpViewer']);
    assert.equal(page._navDirty, navDirty);
  });

  test('l’édition de la route reçoit le formulaire de nouvelle navigation', () => {
    const provided = calls.find((c) => c[1] === 'provideFlightPlanForm')[2];
    assert.deepEqual(provided, { prompt: m.storage.promptNewFlightPlan, cancel: m.storage.cancelNewFlightPlan, confirm: m.storage.confirmNewFlightPlan });
  });

  test('_segmentInsert lit et écrit le drapeau de l’édition de la route', () => {
    page._segmentInsert = true;
    assert.equal(segmentInsert, true);
    segmentInsert = false;
    assert.equal(page._segmentInsert, false);
  });

  const EVENTS = [
    ['navigation modifiée', () => signalNavDirty(true), ['app', 'navDirty', true]],
    ['navigation écrite', () => signalNavDirty(false), ['app', 'navDirty', false]],
    ['dessin de la route avec options', () => signalRouteRedraw({ notifyProfile: false }), ['routeRenderer', 'redrawRoute', { notifyProfile: false }]],
    ['dessin de la route sans options', () => signalRouteRedraw(), ['routeRenderer', 'redrawRoute', undefined]],
    ['route changée', () => signalRouteChanged({ resetView: true }), ['relay', '_verticalProfileRouteChanged', { resetView: true }]],
    ['espaces aériens changés', () => signalRouteChanged({ refreshAirspaces: true }), ['relay', '_verticalProfileRouteChanged', { refreshAirspaces: true }]],
    ['panneau des calques', () => assert.equal(signalOverlayPanelToggle(), true), ['vectorOverlay', 'toggleOverlayPanel']],
  ];
  for (const [label, emit, expected] of EVENTS) {
    test(`événement : ${label}`, () => {
      const before = calls.length;
      emit();
      assert.equal(calls.length, before + 1, 'un seul appel');
      assert.deepEqual(lastCall(), expected);
    });
  }

  test('un écouteur qui échoue est journalisé, l’émetteur continue', (t) => {
    const warnings = [];
    t.mock.method(console, 'warn', (...args) => warnings.push(args.map(String).join(' ')));
    page._verticalProfileRouteChanged = () => { throw new Error('boom'); };
    signalRouteChanged({});
    assert.equal(warnings.length, 1);
    assert.match(warnings[0], /skarvel:route-changed.*boom/);
  });
});

describe('modules du premier usage', () => {
  test('la vue météo chargée prend le choix du fond ; le profil pose ses crochets météo', () => {
    const weatherView = fakeModule('weatherView2', ['selectMapSource']);
    onDemandModuleReady('weatherView', weatherView);
    assert.equal(page.setMapSource, weatherView.selectMapSource);
    const profile = fakeModule('profile', ['verticalProfileWeatherSettingsChanged', 'verticalProfileWeatherRequested', 'verticalProfileWeatherSync']);
    onDemandModuleReady('verticalProfile', profile);
    for (const hook of ['SettingsChanged', 'Requested', 'Sync']) {
      assert.equal(page[`_verticalProfileWeather${hook}`], profile[`verticalProfileWeather${hook}`], hook);
    }
    // Le signal météo est écouté par le profil lui-même, pas par l'application.
    const before = calls.length;
    signalProfileWeather('sync');
    assert.equal(calls.length, before);
  });
});
