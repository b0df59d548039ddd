// Vue de carte : classement molette / pavé tactile, navigation du bureau, projection, détection
// partagée des couches, objets de carte à travers les remplacements de style.
import { test, describe, beforeEach, afterEach, mock } from 'node:test';
import assert from 'node:assert/strict';
import { installFakeMaplibre, domEvent } from './helpers/fake-maplibre.mjs';
import { WheelGestureClassifier, WHEEL_NOTCH } from '../../frontend/src/js/map/WheelGestureClassifier.js';
import { MapView, projectLatLng, unprojectPoint } from '../../frontend/src/js/map/MapView.js';
import { DesktopTrackpadNavigation, wheelDeltaPixels, wheelZoomDelta } from '../../frontend/src/js/map/DesktopTrackpadNavigation.js';
import { Evented } from '../../frontend/src/js/map/Evented.js';
import { stopMapEvent } from '../../frontend/src/js/map/MapEvents.js';
import { createCircleMarker, createLayerGroup, createPolyline, createRectangle } from '../../frontend/src/js/map/MapOverlays.js';

// Horloge et minuteries manuelles pour le classeur.
function fakeClock() {
  let now = 1000;
  let timers = [];
  return {
    now: () => now,
    setTimer: (fn, ms) => {
      const t = { fn, at: now + ms };
      timers.push(t);
      return t;
    },
    clearTimer: (t) => {
      timers = timers.filter((x) => x !== t);
    },
    advance(ms) {
      now += ms;
      for (const t of timers.filter((x) => x.at <= now)) {
        timers = timers.filter((x) => x !== t);
        t.fn();
      }
    },
  };
}

const px = (deltaY, extra = {}) => ({ deltaX: 0, deltaY, deltaMode: 0, clientX: 10, clientY: 20, ...extra });

describe('WheelGestureClassifier', () => {
  // [libellé, suite de [délai avant l'événement en ms, événement], attente (rappels après 100 ms)]
  const cases = [
    ['mode ligne : molette', [[0, px(-1, { deltaMode: 1 })]], ['wheel -1']],
    ['mode page : molette', [[0, px(1, { deltaMode: 2 })]], ['wheel 1']],
    ['multiple exact du cran : molette', [[0, px(WHEEL_NOTCH * 25)]], [`wheel ${WHEEL_NOTCH * 25}`]],
    ['delta horizontal : pavé', [[0, px(-30, { deltaX: 3 })]], ['trackpad -30']],
    ['petit delta (< 4) : pavé', [[0, px(2.5)]], ['trackpad 2.5']],
    ['delta nul : ignoré', [[0, px(0)]], []],
    ['ambigu seul : molette après 40 ms', [[0, px(-100)]], ['wheel -100']],
    ['deux ambigus rapprochés : un seul déplacement cumulé', [[0, px(-10)], [10, px(-10)]], ['trackpad -20']],
    ['deux ambigus espacés : molette cumulée', [[0, px(-100)], [30, px(-100)]], ['wheel -200']],
    ['type du geste gardé', [[0, px(2)], [50, px(-50)]], ['trackpad 2', 'trackpad -50']],
    ['type oublié après 400 ms', [[0, px(2)], [450, px(-50)]], ['trackpad 2', 'wheel -50']],
  ];
  for (const [label, events, expected] of cases) {
    test(label, () => {
      const clock = fakeClock();
      const out = [];
      const c = new WheelGestureClassifier({
        onWheel: (i) => out.push(`wheel ${i.deltaY}`),
        onTrackpad: (i) => out.push(`trackpad ${i.deltaY}`),
        now: clock.now,
        setTimer: clock.setTimer,
        clearTimer: clock.clearTimer,
      });
      for (const [delay, e] of events) {
        clock.advance(delay);
        c.handle(e);
      }
      clock.advance(100);
      assert.deepEqual(out, expected);
    });
  }

  test('ambigu en attente : rien avant 40 ms, puis la molette avec ses coordonnées', () => {
    const clock = fakeClock();
    const out = [];
    const c = new WheelGestureClassifier({ onWheel: (i) => out.push(i), now: clock.now, setTimer: clock.setTimer, clearTimer: clock.clearTimer });
    c.handle(px(-100, { clientX: 300, clientY: 200 }));
    clock.advance(39);
    assert.equal(out.length, 0);
    clock.advance(1);
    assert.deepEqual(out, [{ deltaX: 0, deltaY: -100, clientX: 300, clientY: 200 }]);
  });

  test('reset oublie l’événement en attente', () => {
    const clock = fakeClock();
    const out = [];
    const c = new WheelGestureClassifier({ onWheel: (i) => out.push(i), now: clock.now, setTimer: clock.setTimer, clearTimer: clock.clearTimer });
    c.handle(px(-100));
    c.reset();
    clock.advance(100);
    assert.equal(out.length, 0);
  });
});

describe('wheelDeltaPixels et wheelZoomDelta', () => {
  test('ligne × 16, page × côté de la page (au moins 1), pixels tels quels', () => {
    assert.deepEqual({ ...wheelDeltaPixels({ deltaMode: 1, deltaX: 2, deltaY: -3 }, 800) }, { x: 32, y: -48 });
    assert.deepEqual({ ...wheelDeltaPixels({ deltaMode: 2, deltaX: 0, deltaY: 1 }, 800) }, { x: 0, y: 800 });
    assert.deepEqual({ ...wheelDeltaPixels({ deltaMode: 2, deltaX: 0, deltaY: 1 }, 0) }, { x: 0, y: 1 });
    assert.deepEqual({ ...wheelDeltaPixels({ deltaMode: 0, deltaX: 5, deltaY: 7 }, 800) }, { x: 5, y: 7 });
  });
  test('zoom : −delta/100 × sensibilité, borné à ±0,5', () => {
    assert.equal(wheelZoomDelta(-16, 1), 0.16);
    assert.equal(wheelZoomDelta(-16, 1.5), 0.24);
    assert.equal(wheelZoomDelta(-100, 1), 0.5);
    assert.equal(wheelZoomDelta(400, 1), -0.5);
  });
});

describe('project et unproject', () => {
  test('zoom 0 : longitude −180 → x 0, 180 → x 512 ; latitude bornée', () => {
    assert.equal(projectLatLng([0, -180], 0).x, 0);
    assert.equal(projectLatLng([0, 180], 0).x, 512);
    assert.ok(Math.abs(projectLatLng([0, 0], 0).y - 256) < 1e-9);
    assert.ok(Math.abs(projectLatLng([90, 0], 0).y - projectLatLng([85.05112878, 0], 0).y) < 1e-9);
    assert.ok(Math.abs(projectLatLng([85.05112878, 0], 0).y) < 1e-6);
  });
  test('aller-retour au zoom 8', () => {
    const p = projectLatLng([43.2965, 5.3698], 8);
    assert.equal(p.x, ((5.3698 + 180) / 360) * 512 * 256);
    const back = unprojectPoint(p, 8);
    assert.ok(Math.abs(back.lat - 43.2965) < 1e-9 && Math.abs(back.lng - 5.3698) < 1e-9);
  });
});

describe('Evented', () => {
  test('once retiré après l’appel, off par contexte, événement avec type et cible', () => {
    const e = new Evented();
    const seen = [];
    const ctxA = { name: 'a' };
    e.on('x y', function (ev) { seen.push(['on', this.name, ev.type, ev.target === e, ev.v]); }, ctxA);
    e.once('x', () => seen.push(['once']));
    e.fire('x', { v: 1 });
    e.fire('x', { v: 2 });
    e.off('x', undefined, ctxA);
    e.fire('x', { v: 3 });
    e.fire('y', { v: 4 });
    assert.deepEqual(seen, [['on', 'a', 'x', true, 1], ['once'], ['on', 'a', 'x', true, 2], ['on', 'a', 'y', true, 4]]);
    e.off();
    assert.equal(e.hasListeners('y'), false);
  });
});

describe('stopMapEvent', () => {
  test('agit sur l’événement DOM d’origine', () => {
    const dom = domEvent();
    stopMapEvent({ originalEvent: dom });
    assert.equal(dom.defaultPrevented, true);
    assert.equal(dom.propagationStopped, true);
    stopMapEvent(null);
  });
});

// --- la vue sur une carte simulée ---------------------------------------------------------------

let created;
beforeEach(() => {
  created = installFakeMaplibre();
});

function newView(options = {}) {
  const view = new MapView('map', { center: [43, 5], zoom: 8, ...options });
  return { view, map: created[created.length - 1] };
}

describe('MapView : options et caméra', () => {
  test('réglages natifs : centre longitude d’abord, pas de rotation ni de copies du monde', () => {
    const { map } = newView({ scrollWheelZoom: false, attributionControl: false });
    assert.deepEqual(map.options.center, [5, 43]);
    assert.equal(map.options.dragRotate, false);
    assert.equal(map.options.renderWorldCopies, false);
    assert.equal(map.options.attributionControl, false);
    assert.equal(map.options.scrollZoom, false);
    assert.equal(map.options.style.layers[0].paint['background-color'], '#0a0f1a');
    assert.equal(map.options.style.glyphs, 'http://127.0.0.1:14300/oaci-fonts/{fontstack}/{range}.pbf');
  });
  test('setView sans options : aucune clé de durée ; animate false : durée 0 ; zoom courant gardé', () => {
    const { view, map } = newView();
    view.setView([44, 6]);
    view.setView({ lat: 45, lng: 7 }, 9, { animate: false });
    view.setZoom(10, { animate: true });
    const eases = map.calls.filter((c) => c[0] === 'easeTo').map((c) => c[1]);
    assert.deepEqual(eases[0], { center: [6, 44], zoom: 8 });
    assert.deepEqual(eases[1], { center: [7, 45], zoom: 9, duration: 0 });
    assert.equal('duration' in eases[2], false);
  });
  test('flyTo : un enregistrement avec centre passe tel quel', () => {
    const { view, map } = newView();
    const record = { center: [1, 2], zoom: 3 };
    view.flyTo(record);
    view.flyTo([43, 5], undefined, { duration: 600 });
    const flies = map.calls.filter((c) => c[0] === 'flyTo').map((c) => c[1]);
    assert.equal(flies[0], record);
    assert.deepEqual(flies[1], { duration: 600, center: [5, 43], zoom: 8 });
  });
  test('on/off : événement normalisé (latlng, containerPoint, originalEvent), off par fonction', () => {
    const { view, map } = newView();
    const got = [];
    const fn = (e) => got.push(e);
    view.on('click', fn);
    map.mouse('click', 500, -4300);
    view.off('click', fn);
    map.mouse('click', 0, 0);
    assert.equal(got.length, 1);
    assert.deepEqual([got[0].latlng.lat, got[0].latlng.lng], [43, 5]);
    assert.deepEqual([got[0].containerPoint.x, got[0].containerPoint.y], [500, -4300]);
    assert.ok(got[0].originalEvent);
  });
});

describe('MapView : navigation molette du bureau', () => {
  afterEach(() => mock.timers.reset());

  function nav(zoom = 8, sensitivity = 1) {
    const { view, map } = newView({ zoom });
    const n = new DesktopTrackpadNavigation(view, { sensitivity });
    let now = 5000;
    n._classifier._now = () => now;
    return { n, map, tick: (ms) => { now += ms; mock.timers.tick(ms); } };
  }
  const wheel = (e) => ({ deltaX: 0, deltaMode: 0, clientX: 300, clientY: 200, ctrlKey: false, preventDefault() {}, stopPropagation() {}, stopImmediatePropagation() {}, ...e });

  test('mode ligne −1 au zoom 8 : vers 8,16 autour du pointeur en 260 ms', () => {
    mock.timers.enable({ apis: ['setTimeout'] });
    const { n, map } = nav();
    n._handleWheel(wheel({ deltaMode: 1, deltaY: -1 }));
    const ease = map.calls.find((c) => c[0] === 'easeTo')[1];
    assert.ok(Math.abs(ease.zoom - 8.16) < 1e-9);
    assert.equal(ease.duration, 260);
    assert.deepEqual(ease.around, { lng: 3, lat: -2 });
    assert.equal(ease.easing(0.5), 1 - 0.5 ** 3);
  });
  test('ambigu −100 : rien à 39 ms, zoom 8,5 (pas borné) à 40 ms', () => {
    mock.timers.enable({ apis: ['setTimeout'] });
    const { n, map, tick } = nav();
    n._handleWheel(wheel({ deltaY: -100 }));
    tick(39);
    assert.equal(map.calls.filter((c) => c[0] === 'easeTo').length, 0);
    tick(1);
    assert.equal(map.calls.find((c) => c[0] === 'easeTo')[1].zoom, 8.5);
  });
  test('deux −10 à 10 ms : un seul déplacement (0, −20), jamais de zoom', () => {
    mock.timers.enable({ apis: ['setTimeout'] });
    const { n, map, tick } = nav();
    n._handleWheel(wheel({ deltaY: -10 }));
    tick(10);
    n._handleWheel(wheel({ deltaY: -10 }));
    tick(500);
    assert.deepEqual(map.calls.filter((c) => c[0] === 'panBy').map((c) => [c[1], c[2]]), [[[0, -20], { duration: 0 }]]);
    assert.equal(map.calls.filter((c) => c[0] === 'easeTo').length, 0);
  });
  test('Ctrl (pincement) : zoom immédiat ; pas successifs cumulés puis cible oubliée après 300 ms', () => {
    mock.timers.enable({ apis: ['setTimeout'] });
    const { n, map, tick } = nav();
    map.zoom = 8;
    n._handleWheel(wheel({ ctrlKey: true, deltaY: -20 }));
    map.zoom = 8.05; // caméra en cours d'animation
    n._handleWheel(wheel({ ctrlKey: true, deltaY: -20 }));
    const zooms = () => map.calls.filter((c) => c[0] === 'easeTo').map((c) => Math.round(c[1].zoom * 100) / 100);
    assert.deepEqual(zooms(), [8.2, 8.4]);
    tick(300);
    map.zoom = 8.4;
    n._handleWheel(wheel({ ctrlKey: true, deltaY: 20 }));
    assert.deepEqual(zooms(), [8.2, 8.4, 8.2]);
  });
});

describe('MapView : détection partagée', () => {
  function setup() {
    const { view, map } = newView();
    map.loadStyleNow({ layers: [{ id: 'wp' }, { id: 'leg' }, { id: 'other' }] });
    const wp = view.createHitTarget('wp');
    const leg = view.createHitTarget('leg');
    view.createHitTarget('other');
    map.rendered = [{ layer: { id: 'wp' }, id: 1 }, { layer: { id: 'leg' }, id: 2 }];
    return { view, map, wp, leg };
  }

  test('Ctrl+clic : le point qui arrête l’événement masque la branche dessous', () => {
    const { map, wp, leg } = setup();
    const seen = [];
    wp.on('click', (e) => { seen.push(['wp', e.features.map((f) => f.id)]); stopMapEvent(e); });
    leg.on('click', () => seen.push(['leg']));
    map.mouse('click', 1, 1);
    assert.deepEqual(seen, [['wp', [1]]]);
  });
  test('sans arrêt, les couches sont servies de haut en bas ; une prévention antérieure ne compte pas', () => {
    const { map, wp, leg } = setup();
    const seen = [];
    wp.on('click', () => seen.push('wp'));
    leg.on('click', () => seen.push('leg'));
    const dom = domEvent();
    dom.preventDefault();
    map.mouse('click', 1, 1, dom);
    assert.deepEqual(seen, ['wp', 'leg']);
  });
  test('une seule requête pour toutes les couches, aucune sans écouteur du type', () => {
    const { map, wp, leg } = setup();
    wp.on('click', () => {});
    leg.on('click', () => {});
    map.mouse('click', 1, 1);
    assert.equal(map.queries, 1);
    map.mouse('dblclick', 1, 1);
    assert.equal(map.queries, 1);
  });
  test('survol : mouseover puis mousemove, mouseout en sortant et quand le pointeur quitte la carte', () => {
    const { map, wp, leg } = setup();
    const seen = [];
    for (const [name, t] of [['wp', wp], ['leg', leg]]) {
      t.on('mouseover mousemove mouseout', (e) => seen.push(`${name}:${e.type}`));
    }
    map.mouse('mousemove', 1, 1);
    map.rendered = [{ layer: { id: 'leg' } }];
    map.mouse('mousemove', 2, 2);
    map.fire('mouseout', { originalEvent: domEvent() });
    assert.deepEqual(seen, [
      'wp:mouseover', 'wp:mousemove', 'leg:mouseover', 'leg:mousemove',
      'wp:mouseout', 'leg:mousemove',
      'leg:mouseout',
    ]);
  });
  test('une requête qui lance (style en remplacement) ne donne aucun résultat', () => {
    const { map, wp } = setup();
    let n = 0;
    wp.on('click', () => n++);
    map.queryThrows = true;
    map.mouse('click', 1, 1);
    assert.equal(n, 0);
  });
});

describe('objets de carte et remplacement de style', () => {
  test('un tracé ajouté avant le premier style est dessiné au style.load, une seule fois', () => {
    const { view, map } = newView();
    const line = createPolyline([[43, 5], [44, 6]], { color: '#f00' }).addTo(view);
    assert.equal(map.getLayer(line.id), undefined);
    map.loadStyleNow();
    assert.equal(map.layers.filter((l) => l.id === line.id).length, 1);
    assert.deepEqual(map.getSource('skarvel-paths').data.features[0].geometry.coordinates, [[5, 43], [6, 44]]);
    map.fire('style.load');
    assert.equal(map.layers.filter((l) => l.id === line.id).length, 1);
  });
  test('trois annotations : une source et quatre couches (remplissage du rectangle) ; tout revient après un nouveau style', () => {
    const { view, map } = newView();
    map.loadStyleNow();
    const group = createLayerGroup([
      createPolyline([[43, 5], [44, 6]]),
      createCircleMarker([43, 5], { radius: 4 }),
      createRectangle([[43, 5], [44, 6]], { fillOpacity: 0.3 }),
    ]).addTo(view);
    const ids = () => map.layers.map((l) => l.id).filter((id) => id.startsWith('skarvel-object-'));
    assert.equal(ids().length, 4);
    assert.deepEqual([...map.sources.keys()], ['skarvel-paths']);
    assert.equal(map.getSource('skarvel-paths').data.features.length, 3);
    const before = ids();
    map.loadStyleNow({ layers: [{ id: 'skarvel-background' }], sources: {} });
    assert.deepEqual(ids(), before);
    assert.equal(map.getSource('skarvel-paths').data.features.length, 3);
    group.remove();
    assert.equal(ids().length, 0);
    assert.equal(map.getSource('skarvel-paths').data.features.length, 0);
  });
  test('une ligne suit setLatLngs ; un tracé interactif transparent reste détectable', () => {
    const { view, map } = newView();
    map.loadStyleNow();
    const line = createPolyline([[43, 5], [44, 6]], { color: 'transparent', opacity: 0, interactive: true, dashArray: '2, 4' }).addTo(view);
    const layer = map.getLayer(line.id);
    assert.equal(layer.paint['line-color'], '#000000');
    assert.equal(layer.paint['line-opacity'], 0.001);
    assert.deepEqual(layer.paint['line-dasharray'], [2, 4]);
    line.setLatLngs([[45, 7], [46, 8]]);
    assert.deepEqual(map.getSource('skarvel-paths').data.features[0].geometry.coordinates, [[7, 45], [8, 46]]);
  });
  test('un tracé reçoit les événements du dispatcher seulement avec des écouteurs', () => {
    const { view, map } = newView();
    map.loadStyleNow();
    const circle = createCircleMarker([43, 5], { interactive: true }).addTo(view);
    map.rendered = [{ layer: { id: circle.id } }];
    map.mouse('click', 1, 1);
    assert.equal(map.queries, 0);
    let clicks = 0;
    circle.on('click', (e) => { clicks += e.features.length; });
    map.mouse('click', 1, 1);
    assert.equal(clicks, 1);
  });
});
