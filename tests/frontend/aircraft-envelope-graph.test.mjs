// Graphe de l'enveloppe (modèle pur) et bornes de l'éditeur des transferts.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';

import { normalizeProfile } from '../../frontend/src/js/aircraft/AircraftModel.js';
import { GRAPH_VIEW, buildEnvelopeGraphModel } from '../../frontend/src/js/aircraft/AircraftEnvelopeGraph.js';
import { proposeNextTransfer, readSliderLitres, sliderBounds } from '../../frontend/src/js/aircraft/AircraftFuelTransfers.js';

const rectangle = [[200, 600], [700, 600], [700, 1200], [200, 1200]].map(([armMm, weightKg]) => ({ armMm, weightKg }));

function profileWith({ vertices = rectangle, pilotArm = 439, pilotKg = 80, graphKind, tanks, burnSequence, units } = {}) {
  return normalizeProfile({
    schemaVersion: 2,
    units,
    fuel: { tanks, burnSequence },
    weightBalance: {
      empty: { weightKg: 704, armMm: 403 },
      loadPoints: [{ id: 'pilot', name: 'Pilote', kind: 'crew', armMm: pilotArm, defaultWeightKg: pilotKg }],
      envelope: { graphKind, vertices },
    },
  });
}

describe('buildEnvelopeGraphModel', () => {
  it('two vertices: the empty state', () => {
    assert.equal(buildEnvelopeGraphModel(profileWith({ vertices: rectangle.slice(0, 2) })).empty, true);
  });

  const verdictCases = [
    ['a pilot inside', {}, true, 'is-inside'],
    ['moved outside', { pilotArm: 4000, pilotKg: 400 }, false, 'is-outside'],
  ];
  for (const [name, options, inside, className] of verdictCases) {
    it(`${name}: cg ${inside ? 'in' : 'out'}`, () => {
      const model = buildEnvelopeGraphModel(profileWith(options));
      assert.equal(model.cg.inside, inside);
      assert.equal(model.status.className, className);
      assert.ok(model.polygon.split(' ').length === 4);
    });
  }

  it('no default mass anywhere: no centre of gravity, the no-load verdict', () => {
    const model = buildEnvelopeGraphModel(profileWith({ pilotKg: 0 }));
    assert.equal(model.cg, null);
    assert.equal(model.status.className, 'is-unknown');
    assert.match(model.status.text, /Charge non saisie/);
  });

  it('the moment index changes the plotted abscissas, not the verdict', () => {
    const datum = buildEnvelopeGraphModel(profileWith({ graphKind: 'datumDistance' }));
    const moment = buildEnvelopeGraphModel(profileWith({ graphKind: 'momentIndex' }));
    assert.notEqual(datum.bounds.maxX, moment.bounds.maxX);
    assert.equal(datum.cg.inside, moment.cg.inside);
    assert.match(moment.axes.x, /Indice de moment \(kg·mm\/1000\)/);
  });

  it('older thresholds: stop labels, and every path point inside the plotting area', () => {
    const model = buildEnvelopeGraphModel(profileWith({
      vertices: [[-300, 500], [900, 500], [900, 1200], [-300, 1200]].map(([armMm, weightKg]) => ({ armMm, weightKg })),
      tanks: [
        { id: 'front', name: 'Avant', armMm: -200, capacityL: 100, unusableL: 10, defaultQtyL: 100 },
        { id: 'rear', name: 'Arrière', armMm: 1200, capacityL: 50, unusableL: 5, defaultQtyL: 50 },
      ],
      burnSequence: [
        { tankId: 'front', consumedPercent: 30 }, { tankId: 'rear', consumedPercent: 100 }, { tankId: 'front', consumedPercent: 100 },
      ],
    }));
    assert.deepEqual(model.stops.map((s) => s.label), [
      'Carburant chargé', 'Transfert 1 — Avant : 27 L', 'Transfert 2 — Arrière : 45 L', 'Carburant utilisable épuisé',
    ]);
    const right = GRAPH_VIEW.width - GRAPH_VIEW.right;
    const bottom = GRAPH_VIEW.height - GRAPH_VIEW.bottom;
    for (const p of model.trajectoryPoints) {
      assert.ok(p.x >= GRAPH_VIEW.left && p.x <= right && p.y >= GRAPH_VIEW.top && p.y <= bottom, JSON.stringify(p));
    }
  });

  it('aligned vertices draw without division by zero; pounds show in the bounds', () => {
    const flat = [[300, 800], [400, 800], [500, 800]].map(([armMm, weightKg]) => ({ armMm, weightKg }));
    const model = buildEnvelopeGraphModel(profileWith({ vertices: flat, pilotKg: 0, units: { weight: 'lb' } }));
    assert.ok(!model.polygon.includes('NaN'));
    assert.equal(model.bounds.minY, formatRound(800 * 2.20462262 - 0.08));
    assert.match(model.axes.y, /\(lb\)/);
  });
});

const formatRound = (v) => String(Math.round(v));

describe('fuel transfer editor bounds', () => {
  const profile = (burnSequence) => normalizeProfile({
    schemaVersion: 2,
    fuel: {
      tanks: [
        { id: 'front', name: 'Avant', capacityL: 100, unusableL: 10, defaultQtyL: 100 },
        { id: 'rear', name: 'Arrière', capacityL: 50, unusableL: 5, defaultQtyL: 50 },
      ],
      burnSequence,
    },
  });

  it('rear 45 L first leaves nothing for a second rear transfer; the next proposal is front 27 L', () => {
    const p = profile([{ tankId: 'rear', transferL: 45 }, { tankId: 'rear', transferL: 45 }, { tankId: 'front', transferL: 63 }]);
    assert.equal(sliderBounds(p, 0).max, 45);
    assert.equal(sliderBounds(p, 1).disabled, true);
    assert.deepEqual(proposeNextTransfer(p), { tankId: 'front', transferL: 27 });
  });

  it('the slider at its maximum reads exactly the available litres; gallons convert back', () => {
    assert.equal(readSliderLitres('11.88', '11.88', 45, 1 / 3.785411784), 45);
    assert.ok(Math.abs(readSliderLitres('5', '11.88', 45, 1 / 3.785411784) - 18.927) < 1e-3);
    assert.equal(readSliderLitres('-2', '10', 10, 1), 0);
    assert.equal(proposeNextTransfer(normalizeProfile({ schemaVersion: 2 })), null);
  });
});
