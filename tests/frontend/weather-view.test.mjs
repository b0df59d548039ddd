// Barre des échéances (défilement) et vue météo (instantané et restauration) sans DOM réel.
import { describe, it, beforeEach } from 'node:test';
import assert from 'node:assert/strict';

// Éléments minimaux : la barre se construit sans navigateur.
const element = () => ({
  style: {}, hidden: false, textContent: '', title: '', disabled: false,
  classList: { toggle() {}, add() {}, remove() {} },
  append() {}, appendChild() {}, setAttribute() {}, addEventListener() {},
});
globalThis.document ??= {
  getElementById: () => null, querySelector: () => null, addEventListener() {}, createElement: element,
  body: element(), documentElement: { style: { setProperty() {} } },
};

const JS = new URL('../../frontend/src/js/', import.meta.url).href;
const TL = await import(`${JS}ui/WeatherTimelineBar.js`);
const VIEW = await import(`${JS}ui/WeatherViewManager.js`);
const { registerNeighbour } = await import(`${JS}map/neighbours.js`);
const { state } = await import(`${JS}state.js`);

describe('défilement des échéances', () => {
  const opts = [0, 3, 6].map((h) => ({ timestamp: h * 3600e3, forecastHour: h }));
  it('depuis la dernière, la lecture repart de la première ; un pas de 5 s enchaîne aussitôt', async () => {
    let clock = 0;
    const waits = [];
    const durations = [5000, 1000];
    const selected = [];
    TL.setTimelineTimers({ now: () => clock, wait: async (ms) => { waits.push(ms); clock += ms; } });
    TL.initWeatherTimelineBar({
      onSelectIndex: async (i) => {
        selected.push(i);
        clock += durations[selected.length - 1] ?? 0;
        TL.renderWeatherTimelineBar({ index: i });
        if (selected.length === 2) TL.stopWeatherTimelinePlayback();
      },
    });
    TL.renderWeatherTimelineBar({ visible: true, options: opts, index: 2 });
    await TL.togglePlayback();
    assert.deepEqual(selected, [0, 1]);
    assert.deepEqual(waits, [], 'le premier pas a duré plus de 3 s ; le second est arrêté avant l’attente');
    assert.equal(TL.isWeatherTimelinePlaying(), false);
  });
  it('un pas court attend le reste des 3 s', async () => {
    let clock = 0;
    const waits = [];
    let n = 0;
    TL.setTimelineTimers({ now: () => clock, wait: async (ms) => { waits.push(ms); clock += ms; if (waits.length === 1) TL.stopWeatherTimelinePlayback(); } });
    TL.initWeatherTimelineBar({ onSelectIndex: async (i) => { n++; clock += 1000; TL.renderWeatherTimelineBar({ index: i }); } });
    TL.renderWeatherTimelineBar({ visible: true, options: opts, index: 0 });
    await TL.togglePlayback();
    assert.deepEqual(waits, [2000]);
    assert.equal(n, 1);
  });
  it('index borné, et moins de deux échéances : pas de lecture', async () => {
    TL.renderWeatherTimelineBar({ options: opts, index: 9 });
    assert.equal(TL.weatherTimelineModel().index, 2);
    TL.renderWeatherTimelineBar({ options: [opts[0]], index: 0 });
    await TL.togglePlayback();
    assert.equal(TL.isWeatherTimelinePlaying(), false);
  });
});

describe('vue météo', () => {
  let calls;
  let overlays;
  let weatherLayers;
  let sourceOk;
  beforeEach(() => {
    calls = [];
    overlays = ['asp', 'apt'];
    weatherLayers = ['temperature'];
    sourceOk = true;
    state.mapSource = 'aip';
    Object.assign(state.weather, { viewActive: false, viewSwitching: false, viewSnapshot: null });
    registerNeighbour('map/MapManager.js', {
      setMapSource: async (source, opts = {}) => {
        calls.push(['source', source, opts.persist ?? true]);
        if (!sourceOk) return false;
        state.mapSource = source;
        return true;
      },
    });
    registerNeighbour('map/VectorOverlayManager.js', {
      getEnabledOverlayKeys: () => [...overlays],
      setEnabledOverlayKeys: async (keys, { persist } = {}) => { calls.push(['overlays', keys, persist]); overlays = [...keys]; },
    });
    registerNeighbour('dev/EcmwfWeatherManager.js', {
      getDisplayedWeatherLayers: () => [...weatherLayers],
      setDisplayedWeatherLayers: async (layers, { persist } = {}) => { calls.push(['weather', layers, persist]); weatherLayers = [...layers]; return layers; },
    });
  });
  it('entrer n’enregistre rien, masque les calques et montre nuages, isobares, vent ; sortir rend l’état exact', async () => {
    assert.equal(await VIEW.setWeatherViewActive(true), true);
    assert.deepEqual(overlays, []);
    assert.deepEqual(weatherLayers, ['cloud', 'isobars', 'wind']);
    assert.ok(calls.every((c) => c[2] === false), JSON.stringify(calls));
    assert.equal(await VIEW.setWeatherViewActive(true), false, 'une seconde entrée ne fait rien');
    assert.equal(await VIEW.setWeatherViewActive(false), true);
    assert.deepEqual([state.mapSource, overlays, weatherLayers], ['aip', ['asp', 'apt'], ['temperature']]);
  });
  it('fond météo indisponible : rien n’est masqué, la vue reste éteinte', async () => {
    sourceOk = false;
    assert.equal(await VIEW.setWeatherViewActive(true), false);
    assert.deepEqual(overlays, ['asp', 'apt']);
    assert.equal(state.weather.viewActive, false);
  });
  it('un instantané sans fond, ou sur le fond météo, revient à « oaci »', async () => {
    state.mapSource = 'weather';
    await VIEW.setWeatherViewActive(true);
    await VIEW.setWeatherViewActive(false);
    assert.equal(state.mapSource, 'oaci');
  });
  it('choisir un autre fond dans la vue la quitte et rend les calques ; s’il échoue, la vue reste', async () => {
    await VIEW.setWeatherViewActive(true);
    sourceOk = false;
    assert.equal(await VIEW.selectMapSource('sat'), false);
    assert.equal(state.weather.viewActive, true);
    sourceOk = true;
    assert.equal(await VIEW.selectMapSource('sat'), true);
    assert.deepEqual([state.weather.viewActive, state.mapSource, overlays], [false, 'sat', ['asp', 'apt']]);
    assert.deepEqual(calls.filter((c) => c[0] === 'source').at(-1), ['source', 'sat', true], 'choix enregistré');
  });
});
