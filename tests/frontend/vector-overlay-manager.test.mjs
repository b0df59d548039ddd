// Gestionnaire des couches aéronautiques contre un rendu simulé : une seule lecture pour des
// demandes simultanées, échec puis nouvel essai, bandes des zones R paresseuses, temporisation et
// couverture des étiquettes, filtre d'altitude du mode vol.
import { describe, test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import * as OM from '../../frontend/src/js/map/VectorOverlayManager.js';
import { setOverlayDependencies, resetOverlayState } from '../../frontend/src/js/map/overlayState.js';
import { applyAirspaceFilters, setAirportFilter } from '../../frontend/src/js/map/overlayFilters.js';
import { scheduleLabelRebuild, invalidateLabels } from '../../frontend/src/js/map/overlayLabels.js';
import { passesFlightAirspaceAltitude } from '../../frontend/src/js/map/flightAirspaceAltitude.js';
import { enrichAspStyles, enrichAptStyles } from '../../frontend/src/js/map/VectorGLLayers.js';
import { sourceLabel, sourcePropsOf } from '../../frontend/src/js/map/airportInfoModel.js';
import { setLabelCanvasFactory } from '../../frontend/src/js/map/LabelCanvas.js';
import { state } from '../../frontend/src/js/state.js';
import { fakeCanvas } from './helpers/fake-canvas.mjs';

const realTurf = createRequire(import.meta.url)('@turf/turf');
setLabelCanvasFactory(fakeCanvas);

const square = (w, s, e, n) => ({ type: 'Polygon', coordinates: [[[w, s], [e, s], [e, n], [w, n], [w, s]]] });
const lim = (value, unit, referenceDatum) => ({ value, unit, referenceDatum });
const RAW_ASP = {
  type: 'FeatureCollection',
  features: [
    { type: 'Feature', geometry: square(4, 45, 4.3, 45.2), properties: { name: 'LF-R1 ESSAI', type: 1, icaoClass: 8, lowerLimit: lim(0, 1, 0), upperLimit: lim(3000, 1, 1) } },
    { type: 'Feature', geometry: square(4.5, 45, 4.8, 45.2), properties: { name: 'ESSAI', type: 4, icaoClass: 3, lowerLimit: lim(0, 1, 0), upperLimit: lim(1500, 1, 1) } },
  ],
};

function fakeRenderer() {
  const calls = [];
  const sources = new Map();
  const tuning = {};
  return {
    calls, sources,
    whenReady: () => Promise.resolve(),
    setSourceData: (id, data) => { calls.push(['data', id]); sources.set(id, data); },
    setOverlayVisibility: (g, v) => calls.push(['vis', g, v]),
    updateLabelImages: (ns, e) => calls.push(['img', ns, e.length]),
    updateAspLabelImages: (e) => calls.push(['aspimg', e.length]),
    pruneLabelImages: (ns) => calls.push(['prune', ns]),
    enrichAspStyles, enrichAptStyles,
    computeCrowns: async () => ({ type: 'FeatureCollection', features: [] }),
    getOverlayZoomTuning: () => tuning,
  };
}

function fakeClock() {
  const c = { t: 0, timers: [] };
  c.now = () => c.t;
  c.setTimer = (fn, ms) => { const id = { fn, at: c.t + ms }; c.timers.push(id); return id; };
  c.clearTimer = (id) => { c.timers = c.timers.filter((x) => x !== id); };
  c.advance = (ms) => {
    const end = c.t + ms;
    for (;;) {
      const next = c.timers.filter((x) => x.at <= end).sort((a, b) => a.at - b.at)[0];
      if (!next) break;
      c.t = next.at;
      c.timers = c.timers.filter((x) => x !== next);
      next.fn();
    }
    c.t = end;
  };
  return c;
}

function fakeView() {
  const v = {
    zoom: 11,
    b: { west: 3.9, east: 4.9, south: 44.9, north: 45.3 },
    getZoom: () => v.zoom,
    getBounds: () => ({ getWest: () => v.b.west, getEast: () => v.b.east, getSouth: () => v.b.south, getNorth: () => v.b.north }),
    project: ([lat, lng], z) => ({ x: lng * 2 ** z, y: -lat * 2 ** z }),
    unproject: ({ x, y }, z) => ({ lat: -y / 2 ** z, lng: x / 2 ** z }),
    on() {},
  };
  return v;
}

let r;
let loads;
let clock;
let saved;
beforeEach(() => {
  resetOverlayState();
  r = fakeRenderer();
  loads = [];
  clock = fakeClock();
  saved = [];
  state.map = fakeView();
  state.flightAirspaceAltitudeFt = null;
  state.aspFilters = { ...state.aspFilters, CTR: true, RESTRICTED: true };
  globalThis.turf = realTurf;
  setOverlayDependencies({
    renderer: r,
    extras: Promise.resolve({}),
    loadGeojson: async (key) => { loads.push(key); return structuredClone(RAW_ASP); },
    savePrefs: (p) => saved.push(p),
    now: clock.now, setTimer: clock.setTimer, clearTimer: clock.clearTimer,
  });
});

describe('chargement', () => {
  test('deux demandes simultanées : une lecture, la même collection', async () => {
    const [a, b] = await Promise.all([OM.getDataset('asp'), OM.getDataset('asp')]);
    assert.equal(a, b);
    assert.deepEqual(loads, ['asp']);
    assert.equal(a.features[0].properties.type, 'RESTRICTED');
    assert.equal(a.features[0].properties._dg, 's');
    assert.ok(a.features[0]._bbox);
    assert.equal(await OM.getDataset('nope'), null);
  });
  test('échec : couche éteinte et absente des préférences, nouvel essai au prochain allumage', async () => {
    let fail = true;
    setOverlayDependencies({ loadGeojson: async (key) => { loads.push(key); if (fail) throw new Error('hors ligne'); return structuredClone(RAW_ASP); } });
    const errors = [];
    const orig = console.error;
    console.error = (...a) => errors.push(a.join(' '));
    try {
      assert.equal(await OM.toggleOverlayLayer('asp', true), false);
    } finally {
      console.error = orig;
    }
    assert.deepEqual(OM.getEnabledOverlayKeys(), []);
    assert.deepEqual(saved.at(-1), { overlays: [] });
    assert.match(errors[0], /^Erreur chargement calque asp:/);
    fail = false;
    assert.equal(await OM.toggleOverlayLayer('asp', true), true);
    assert.deepEqual(loads, ['asp', 'asp']);
  });
  test('aérodrome normalisé : propriétés source gardées hors sérialisation', async () => {
    setOverlayDependencies({ loadGeojson: async () => ({ type: 'FeatureCollection', features: [{ type: 'Feature', geometry: { type: 'Point', coordinates: [4, 45] }, properties: { name: 'X', type: 2, icaoCode: 'LFXX' } }] }) });
    const apt = await OM.getDataset('apt');
    const f = apt.features[0];
    assert.equal(f._sourceProperties.icaoCode, 'LFXX');
    assert.equal('_sourceProperties' in JSON.parse(JSON.stringify(f)), false);
    assert.equal(f.properties._apt_icon, 'apt-paved-civil');
  });
  test('fiche d’un terrain du fichier de France livré : créditée à OurAirports, pas à openAIP', async () => {
    const point = { type: 'Feature', geometry: { type: 'Point', coordinates: [2.1131, 43.9139] }, properties: { name: 'Albi Le Sequestre', type: 2, icaoCode: 'LFCI' } };
    setOverlayDependencies({ loadGeojson: async () => ({ type: 'FeatureCollection', skarvel: { attribution: 'OurAirports (ODbL)' }, features: [point] }) });
    const bundled = (await OM.getDataset('apt')).features[0];
    assert.equal(sourceLabel(sourcePropsOf(bundled)), 'Données OurAirports (ODbL)');
    resetOverlayState();
    setOverlayDependencies({ loadGeojson: async () => ({ type: 'FeatureCollection', features: [structuredClone(point)] }) });
    const installed = (await OM.getDataset('apt')).features[0];
    assert.equal(sourceLabel(sourcePropsOf(installed)), 'Données openAIP et SKARVEL');
  });
});

describe('filtres des espaces', () => {
  test('zones R éteintes : aucune bande calculée ; allumées : bandes publiées', async () => {
    let bufferCalls = 0;
    globalThis.turf = { ...realTurf, buffer: (...a) => { if (a[1] === -0.28125) bufferCalls++; return realTurf.buffer(...a); } };
    state.aspFilters.RESTRICTED = false;
    await OM.toggleOverlayLayer('asp', true);
    assert.equal(bufferCalls, 0);
    assert.deepEqual(r.calls.filter((c) => c[1] === 'asp_rz').at(-1), ['vis', 'asp_rz', false]);
    assert.deepEqual(r.sources.get('asp').features.map((f) => f.properties.type), ['CTR']);
    state.aspFilters.RESTRICTED = true;
    applyAirspaceFilters();
    assert.equal(bufferCalls, 1);
    assert.equal(r.sources.get('asp-rz').features[0].properties.rT, 'f');
  });
  test('couche éteinte : sources vidées, cache gardé', async () => {
    await OM.toggleOverlayLayer('obs', true);
    await OM.toggleOverlayLayer('obs', false);
    assert.deepEqual(r.sources.get('obs').features, []);
    assert.deepEqual(r.sources.get('obs-wind').features, []);
    assert.ok(OM.getLoadedDataset('obs'));
  });
});

describe('couche rallumée', () => {
  const RAW_APT = {
    type: 'FeatureCollection',
    features: [
      { type: 'Feature', geometry: { type: 'Point', coordinates: [1.3638, 43.63] }, properties: { name: 'TOULOUSE BLAGNAC', type: 3, icaoCode: 'LFBO' } },
      { type: 'Feature', geometry: { type: 'Point', coordinates: [1.40, 43.63] }, properties: { name: 'HELISTATION', type: 7 } },
      { type: 'Feature', geometry: { type: 'Point', coordinates: [4, 45] }, properties: { name: 'PRIVE', type: 2, private: true } },
    ],
  };
  const sent = (id) => r.calls.filter((c) => c[0] === 'data' && c[1] === id).length;
  const names = () => r.sources.get('apt').features.map((f) => f.properties.name);
  beforeEach(() => {
    setOverlayDependencies({ loadGeojson: async (key) => { loads.push(key); return structuredClone(key === 'apt' ? RAW_APT : RAW_ASP); } });
  });

  // Renvoyer les données au rendu refait tout le découpage des tuiles : seule la visibilité change.
  for (const key of ['apt', 'asp', 'nav']) {
    test(`${key} éteint puis rallumé : données gardées par la source, pas renvoyées`, async () => {
      await OM.toggleOverlayLayer(key, true);
      await new Promise((done) => setImmediate(done)); // couronnes des espaces
      const n = sent(key);
      assert.ok(n >= 1);
      await OM.toggleOverlayLayer(key, false);
      assert.ok(r.sources.get(key).features.length > 0, 'source gardée');
      assert.deepEqual(r.calls.filter((c) => c[0] === 'vis' && c[1] === key).at(-1), ['vis', key, false]);
      await OM.toggleOverlayLayer(key, true);
      await new Promise((done) => setImmediate(done));
      assert.equal(sent(key), n);
      assert.deepEqual(r.calls.filter((c) => c[0] === 'vis' && c[1] === key).at(-1), ['vis', key, true]);
    });
  }

  test('étiquettes gardées, cachées : rallumée sur la même vue, rien de refait ; vue changée entre-temps, refaites', async () => {
    const labelWork = () => r.calls.filter((c) => (c[0] === 'data' && c[1] === 'asp-labels') || c[0] === 'aspimg').length;
    await OM.toggleOverlayLayer('asp', true);
    const built = labelWork();
    assert.ok(built >= 2, 'étiquettes construites');
    const labels = r.sources.get('asp-labels').features.length;
    assert.ok(labels > 0);
    await OM.toggleOverlayLayer('asp', false);
    await OM.toggleOverlayLayer('asp', true);
    assert.equal(labelWork(), built, 'ni source vidée puis remplie, ni images refaites');
    assert.equal(r.sources.get('asp-labels').features.length, labels);
    await OM.toggleOverlayLayer('asp', false);
    state.map.zoom = 12;
    scheduleLabelRebuild();
    clock.advance(1000);
    assert.equal(labelWork(), built, 'couche éteinte : aucune reconstruction');
    await OM.toggleOverlayLayer('asp', true);
    assert.ok(labelWork() > built, 'zoom changé : étiquettes refaites au rallumage');
  });

  test('zones R : leur visibilité revient avec les espaces', async () => {
    state.aspFilters.RESTRICTED = true;
    await OM.toggleOverlayLayer('asp', true);
    await OM.toggleOverlayLayer('asp', false);
    await OM.toggleOverlayLayer('asp', true);
    assert.deepEqual(r.calls.filter((c) => c[1] === 'asp_rz').at(-1), ['vis', 'asp_rz', true]);
  });

  test('filtre changé pendant que la couche est éteinte : données renvoyées au rallumage', async () => {
    state.aptFilters = { ...state.aptFilters, private: true };
    await OM.toggleOverlayLayer('apt', true);
    assert.deepEqual(names(), ['TOULOUSE BLAGNAC', 'HELISTATION', 'PRIVE']);
    await OM.toggleOverlayLayer('apt', false);
    setAirportFilter('private', false);
    assert.equal(r.sources.get('apt').features.length, 3, 'couche éteinte : rien d’envoyé');
    await OM.toggleOverlayLayer('apt', true);
    assert.deepEqual(names(), ['TOULOUSE BLAGNAC', 'HELISTATION']);
    // Désencombré : l'hélistation à 0,036° de Blagnac attend le zoom où tout est montré.
    assert.deepEqual(r.sources.get('apt').features.map((f) => f.properties._apt_z), [5, 9]);
  });

  test('données rechargées (mise à jour) : la couche éteinte reçoit les nouvelles au rallumage', async () => {
    await OM.toggleOverlayLayer('nav', true);
    await OM.toggleOverlayLayer('nav', false);
    await OM.reloadGeojsonData();
    await OM.getDataset('nav');
    await OM.toggleOverlayLayer('nav', true);
    assert.equal(sent('nav'), 2);
  });
});

describe('rechargement des couches', () => {
  test('cartouche épinglé : sa source publiée de nouveau à la fin du rechargement', async () => {
    const savedDocument = globalThis.document;
    globalThis.document = { createElement: () => fakeCanvas(), querySelectorAll: () => [], getElementById: () => null };
    r.updateAirspacePressCardImage = () => {};
    r.removeAirspacePressCardImage = () => {};
    try {
      await OM.toggleOverlayLayer('asp', true);
      await OM.loadAirspacePressCards([{ lat: 45.1, lng: 4.1 }]);
      assert.equal(r.sources.get('airspace-press-card').features.length, 1);
      // Le rendu a refait ses sources (mise à jour des données) : le cartouche n'y est plus.
      r.sources.clear();
      r.calls.length = 0;
      await OM.reloadGeojsonData();
      assert.deepEqual(loads, ['asp', 'asp']);
      const card = r.sources.get('airspace-press-card');
      assert.deepEqual(card?.features.map((f) => f.geometry.coordinates), [[4.1, 45.1]]);
      const order = r.calls.filter((c) => c[0] === 'data').map((c) => c[1]);
      assert.equal(order.at(-1), 'airspace-press-card', `source des cartouches en dernier : ${order}`);
    } finally {
      await OM.loadAirspacePressCards([]);
      globalThis.document = savedDocument;
    }
  });
});

describe('filtre d’altitude du mode vol', () => {
  const f = (lowerLimit, upperLimit) => ({ properties: { lowerLimit, upperLimit } });
  const cases = [
    [5000, '4000 FT AMSL', '6000 FT AMSL', true],
    [5000, '1000 FT AMSL', '3499 FT AMSL', false],
    [5000, '6501 FT AMSL', '9000 FT AMSL', false],
    [5000, 'FL 065', 'FL 100', true],
    [5000, 'FL066', 'FL100', false],
    [5000, '1000 M AMSL', '1100 M AMSL', true],
    [5000, '1000 AGL', '3000 FT AMSL', false],
    [5000, 'SFC', '', true],
    [5000, 'GND', 'UNKNOWN', true],
    [40000, 'FL100', 'UNL', true],
    [5000, 'FL100', 'UNLIMITED', false],
    [0, '1500 FT AMSL', 'FL 100', true],
    [0, '1501 FT AMSL', 'FL 100', false],
    [NaN, 'FL 300', 'FL 400', true],
  ];
  for (const [alt, lo, hi, want] of cases) {
    test(`${alt} ft, ${lo} – ${hi}`, () => assert.equal(passesFlightAirspaceAltitude(f(lo, hi), alt), want));
  }
  test('sans propriétés : passe ; l’entité n’est pas modifiée', () => {
    assert.equal(passesFlightAirspaceAltitude({}, 5000), true);
    const x = f('FL 065', 'FL 100');
    passesFlightAirspaceAltitude(x, 5000);
    assert.deepEqual(x, f('FL 065', 'FL 100'));
  });
  test('altitude qui ne fait franchir la fenêtre à aucun espace : rien n’est redessiné', async () => {
    await OM.toggleOverlayLayer('asp', true);
    OM.setFlightAirspaceAltitude(10000);
    const n = r.calls.length;
    OM.setFlightAirspaceAltitude(10100);
    assert.equal(r.calls.length, n);
    assert.equal(state.flightAirspaceAltitudeFt, 10100);
    OM.setFlightAirspaceAltitude(2000);
    assert.ok(r.calls.length > n);
  });
});

describe('reconstruction des étiquettes', () => {
  const rebuilds = () => r.calls.filter((c) => c[0] === 'aspimg').length;
  test('flot de déplacements toutes les 100 ms : au plus 500 ms d’attente, puis 150 ms au repos', async () => {
    await OM.toggleOverlayLayer('asp', true);
    const base = rebuilds();
    const at = [];
    for (let i = 0; i < 12; i++) {
      state.map.b = { ...state.map.b, west: state.map.b.west + 1, east: state.map.b.east + 1 };
      scheduleLabelRebuild();
      const before = rebuilds();
      clock.advance(100);
      if (rebuilds() > before) at.push(clock.t);
    }
    assert.deepEqual(at, [500, 1000]);
    clock.advance(1000);
    assert.equal(rebuilds() - base, 3);
  });
  test('fin d’un saut sans geste : tout de suite ; fin d’un geste : 150 ms', async () => {
    await OM.toggleOverlayLayer('asp', true);
    const cases = [
      ['saut (événement de la carte seul)', () => ({ type: 'moveend' }), 0],
      ['saut, vu par la vue de carte (origine = lui-même)', () => { const e = { type: 'moveend' }; e.originalEvent = e; return e; }, 0],
      ['fin d’un glisser (événement du pointeur)', () => ({ type: 'moveend', originalEvent: { type: 'mouseup' } }), 150],
      ['appel sans événement', () => undefined, 150],
    ];
    for (const [name, make, wantMs] of cases) {
      clock.advance(1000);
      state.map.b = { ...state.map.b, west: state.map.b.west + 1, east: state.map.b.east + 1 };
      const before = rebuilds();
      const t0 = clock.t;
      scheduleLabelRebuild(make());
      let at = null;
      for (let ms = 0; ms <= 200 && at === null; ms += 10) {
        clock.advance(ms === 0 ? 0 : 10);
        if (rebuilds() > before) at = clock.t - t0;
      }
      assert.equal(at, wantMs, name);
    }
  });
  test('même zone au même zoom : rien ; autre zoom : reconstruit', async () => {
    await OM.toggleOverlayLayer('asp', true);
    const n = rebuilds();
    state.map.b = { west: 3.95, east: 4.95, south: 44.92, north: 45.32 };
    scheduleLabelRebuild();
    clock.advance(200);
    assert.equal(rebuilds(), n);
    state.map.zoom = 11.5;
    scheduleLabelRebuild();
    clock.advance(200);
    assert.equal(rebuilds(), n + 1);
    // faces des étiquettes chargées après le premier dessin : même vue, refaites quand même
    invalidateLabels();
    clock.advance(200);
    assert.equal(rebuilds(), n + 2);
  });
  test('étiquettes publiées : images avant la source, élagage après, chaque trait nomme une image', async () => {
    await OM.toggleOverlayLayer('asp', true);
    const order = r.calls.filter((c) => ['aspimg', 'prune'].includes(c[0]) || (c[0] === 'data' && c[1] === 'asp-labels')).slice(-3).map((c) => c[0] + (c[1] === 'asp-labels' ? ':labels' : ''));
    assert.deepEqual(order, ['aspimg', 'data:labels', 'prune']);
    const labels = r.sources.get('asp-labels').features;
    assert.ok(labels.length >= 1);
    for (const l of labels) assert.match(l.properties._img, /^asp-lbl-\d+$/);
  });
});
