// Couche des repères du plan vertical sur une carte simulée : ce qui est posé dans le groupe,
// reconstruction seulement quand le dessin change, accrochage d'un glisser aux branches de la route.
import { test, describe, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { state } from '../../frontend/src/js/state.js';
import {
  drawVerticalPlanMapMarkers, removeVerticalPlanMapMarkers, verticalPlanMapRenderKey, verticalPlanMapRebuildCount,
} from '../../frontend/src/js/profile/VerticalPlanMapLayer.js';
import { buildVerticalPlanProfile } from '../../frontend/src/js/profile/VerticalPlan.js';
import { distNM } from '../../frontend/src/js/utils/geo.js';

// Carte simulée : projection plane de 1000 px par degré, décalée par le panoramique et mise à
// l'échelle par le zoom (2^(z − 8)).
function fakeMap() {
  const view = { dx: 0, dy: 0, zoom: 8, added: [] };
  view.getZoom = () => view.zoom;
  view.latLngToContainerPoint = (p) => {
    const [lat, lng] = Array.isArray(p) ? p : [p.lat, p.lng];
    const k = 1000 * 2 ** (view.zoom - 8);
    return { x: (lng - 5.7) * k + view.dx, y: (45.8 - lat) * k + view.dy };
  };
  view.addLayer = (o) => view.added.push(o);
  view.dragging = { on: true, enabled: () => view.dragging.on, disable: () => { view.dragging.on = false; }, enable: () => { view.dragging.on = true; } };
  return view;
}

const ROUTE = [{ lat: 45.19, lng: 5.72 }, { lat: 45.57, lng: 5.92 }, { lat: 45.67, lng: 6.39 }];
const ALTERNATE = { lat: 45.9, lng: 6.9 };
const lengthNm = (pts) => pts.slice(1).reduce((s, p, i) => s + distNM(pts[i], p), 0);

// Plan : départ 700 ft, palier initial 4500 ft au premier point tournant, arrivée 1100 ft.
function planOf(extra = []) {
  const L = lengthNm(ROUTE);
  return buildVerticalPlanProfile(L, {
    climbRateFpm: 500,
    descentRateFpm: 500,
    constraints: [
      { id: 'route_start_altitude', distanceNm: 0, altitudeFt: 700 },
      { id: 'route_initial_segment_altitude', distanceNm: distNM(ROUTE[0], ROUTE[1]), altitudeFt: 4500 },
      ...extra,
      { id: 'route_end_altitude', distanceNm: L, altitudeFt: 1100 },
    ],
  }, 120, null);
}

function ctxOf(plan, over = {}) {
  const calls = [];
  return {
    calls,
    ctx: {
      plan,
      routePoints: [...ROUTE, ALTERNATE],
      editing: true,
      isEditing: () => false,
      deletable: () => false,
      isEndpoint: (id) => id === 'route_start_altitude' || id === 'route_end_altitude',
      onSelect: (id) => calls.push(['select', id]),
      onStore: (id, d, alt) => calls.push(['store', id, d, alt]),
      onDelete: () => calls.push(['delete']),
      redraw: () => calls.push(['redraw']),
      deleteLabel: 'Supprimer cette contrainte d\'altitude',
      ...over,
    },
  };
}

const layers = () => state.verticalPlanLayer.getLayers();
const classesOf = (m) => m.options.icon.className.split(' ');
const arrowsOf = () => layers().filter((m) => classesOf(m).includes('route-vp-marker-icon'));
const gripsOf = () => layers().filter((m) => classesOf(m).includes('route-vp-constraint-icon'));

beforeEach(() => {
  removeVerticalPlanMapMarkers();
  state.verticalPlanLayer = null;
  state.routeContainerLayer = null;
  state.map = fakeMap();
  state.routePoints = ROUTE.map((p) => ({ ...p }));
});

describe('drawVerticalPlanMapMarkers', () => {
  test('poignées des contraintes de segment et flèches du plan, sans le BOD de l\'arrivée', () => {
    const plan = planOf();
    assert.ok(drawVerticalPlanMapMarkers(ctxOf(plan).ctx));
    assert.equal(state.map.added[0], state.verticalPlanLayer, 'groupe posé sur la carte faute de conteneur de route');
    assert.deepEqual(gripsOf().map((m) => m.options.icon.html), ['<div class="route-vp-constraint-hit" title="Contrainte 4500 ft"></div>']);
    const expected = plan.markers.filter((m) => m.constraintId !== 'route_end_altitude').map((m) => m.type.toLowerCase());
    assert.ok(expected.length >= 3, JSON.stringify(plan.markers));
    assert.deepEqual(arrowsOf().map((m) => classesOf(m)[1]), expected.map((t) => `route-vp-marker-icon-${t}`));
    // Les flèches des extrémités ne se déplacent pas ; celles du palier initial, si.
    const byOwner = plan.markers.filter((m) => m.constraintId !== 'route_end_altitude').map((m) => m.constraintId);
    assert.deepEqual(arrowsOf().map((m) => m.options.draggable), byOwner.map((id) => id === 'route_initial_segment_altitude'));
    assert.equal(arrowsOf().filter((m) => m.options.icon.html.includes('class="route-vp-label')).length > 0, true);
    assert.ok(verticalPlanMapRenderKey());
  });

  test('un panoramique ne reconstruit rien, un changement de plan si ; sans route tout est retiré', () => {
    const plan = planOf();
    drawVerticalPlanMapMarkers(ctxOf(plan).ctx);
    const before = layers();
    const n = verticalPlanMapRebuildCount();
    state.map.dx = 173.25;
    state.map.dy = -61.5;
    assert.equal(drawVerticalPlanMapMarkers(ctxOf(plan).ctx, { moveOnly: true }), false);
    assert.equal(verticalPlanMapRebuildCount(), n);
    assert.deepEqual(layers(), before);
    // Même dessin mais appel complet (édition, rendu du profil) : redessiné.
    assert.equal(drawVerticalPlanMapMarkers(ctxOf(plan).ctx), true);
    assert.equal(verticalPlanMapRebuildCount(), n + 1);
    // Un plan changé après un déplacement de la carte : redessiné.
    const moved = planOf([{ id: 'vc_a', distanceNm: 30, altitudeFt: 3000, manual: true }]);
    assert.equal(drawVerticalPlanMapMarkers(ctxOf(moved).ctx, { moveOnly: true }), true);
    assert.equal(gripsOf().length, 2);
    for (const routePoints of [[], [ROUTE[0]], null]) {
      drawVerticalPlanMapMarkers(ctxOf(moved, { routePoints }).ctx);
      assert.equal(layers().length, 0);
      assert.equal(verticalPlanMapRenderKey(), null);
    }
  });

  test('le BOC du départ est avancé le long de la première branche', () => {
    const plan = planOf();
    drawVerticalPlanMapMarkers(ctxOf(plan).ctx);
    const boc = arrowsOf().find((m) => classesOf(m).includes('route-vp-marker-icon-boc'));
    const ll = boc.getLatLng();
    const dNm = distNM(ROUTE[0], ll);
    assert.ok(dNm > 0.05 && dNm < 0.45 * distNM(ROUTE[0], ROUTE[1]), `décalage ${dNm} NM`);
  });

  test('glisser une flèche : accroché à la route sans la branche de déroutement, carte figée pendant le geste', () => {
    const plan = planOf();
    const { ctx, calls } = ctxOf(plan);
    drawVerticalPlanMapMarkers(ctx);
    const toc = arrowsOf().find((m) => m.options.draggable);
    assert.ok(toc);
    toc.fire('dragstart', {});
    assert.equal(state.map.dragging.on, false);
    assert.equal(verticalPlanMapRenderKey(), null);
    // Lâché sur la branche de déroutement : ramené à l'arrivée, fin de la route principale.
    toc.fire('drag', { latlng: { lat: 45.85, lng: 6.8 } });
    toc.fire('dragend', {});
    assert.equal(state.map.dragging.on, true);
    const stores = calls.filter((c) => c[0] === 'store');
    assert.equal(stores.length, 2);
    assert.equal(stores[0][1], 'route_initial_segment_altitude');
    assert.ok(Math.abs(stores[1][2] - lengthNm(ROUTE)) < 1e-6, `distance ${stores[1][2]}`);
    assert.equal(stores[1][3], stores[0][3], 'altitude inchangée sur la carte');
    assert.deepEqual(calls.at(-1), ['redraw']);
  });
});

// Les repères partent avec leur route, quel que soit le chemin qui la retire ou la remplace, même
// quand le profil n'est pas là pour les redessiner : le redessin de la route suffit.
describe('les repères suivent leur route', () => {
  const doc = new EventTarget();
  const redrawn = () => doc.dispatchEvent(new Event('skarvel:route-redrawn'));
  beforeEach(() => {
    globalThis.document = doc;
  });

  const cases = [
    ['route supprimée', () => { state.routePoints = []; }, 0],
    ['un seul point restant', () => { state.routePoints = [ROUTE[0]]; }, 0],
    ['route remplacée par une autre', () => { state.routePoints = [{ lat: 44.1, lng: 4.8 }, { lat: 44.6, lng: 5.3 }]; }, 0],
    ['point déplacé', () => { state.routePoints = [ROUTE[0], { lat: 45.6, lng: 5.95 }, ROUTE[2]]; }, 0],
    ['même route redessinée (langue, vents)', () => { state.routePoints = ROUTE.map((p) => ({ ...p })); }, null],
  ];
  for (const [name, change, after] of cases) {
    test(name, () => {
      drawVerticalPlanMapMarkers(ctxOf(planOf()).ctx);
      const drawn = layers().length;
      assert.ok(drawn > 3);
      change();
      redrawn();
      assert.equal(layers().length, after ?? drawn);
    });
  }

  test('redessinés par le profil pour la nouvelle route avant l’événement : gardés', () => {
    drawVerticalPlanMapMarkers(ctxOf(planOf()).ctx);
    state.routePoints = [ROUTE[0], ROUTE[1]];
    const short = [ROUTE[0], ROUTE[1]];
    const L = distNM(ROUTE[0], ROUTE[1]);
    const plan = buildVerticalPlanProfile(L, { climbRateFpm: 500, descentRateFpm: 500, constraints: [
      { id: 'route_start_altitude', distanceNm: 0, altitudeFt: 700 },
      { id: 'route_initial_segment_altitude', distanceNm: L / 2, altitudeFt: 3000 },
      { id: 'route_end_altitude', distanceNm: L, altitudeFt: 900 },
    ] }, 120, null);
    drawVerticalPlanMapMarkers(ctxOf(plan, { routePoints: short }).ctx);
    const drawn = layers().length;
    assert.ok(drawn > 0);
    redrawn();
    assert.equal(layers().length, drawn);
  });
});
