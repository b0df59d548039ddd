// Barbules de vent : décomposition de la vitesse et géométrie d'une barbe.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import {
  windSpeedToBarbParts, windBarbFeatherVector, WIND_BARB_FEATHER_ANGLE_DEG,
} from '../../frontend/src/js/weather/WindBarb.js';

const parts = (roundedKt, flags, full, half, calm = false, stemOnly = false) => ({ roundedKt, flags, full, half, calm, stemOnly });

describe('windSpeedToBarbParts', () => {
  const cases = [
    [0.5, parts(0, 0, 0, 0, true)],
    [0, parts(0, 0, 0, 0, true)],
    [-12, parts(0, 0, 0, 0, true)],
    [Number.NaN, parts(0, 0, 0, 0, true)],
    ['25', parts(0, 0, 0, 0, true)],
    [null, parts(0, 0, 0, 0, true)],
    [1, parts(1, 0, 0, 0, false, true)],
    [2, parts(2, 0, 0, 0, false, true)],
    [2.9, parts(3, 0, 0, 0, false, true)],
    [3, parts(5, 0, 0, 1)],
    [8, parts(10, 0, 1, 0)],
    [47, parts(45, 0, 4, 1)],
    [48, parts(50, 1, 0, 0)],
    [65, parts(65, 1, 1, 1)],
    [103, parts(105, 2, 0, 1)],
  ];
  for (const [speed, expected] of cases) {
    test(String(speed), () => assert.deepEqual(windSpeedToBarbParts(speed), expected));
  }
});

describe('windBarbFeatherVector', () => {
  test('recul de 20° par rapport à la perpendiculaire de la hampe', () => {
    assert.equal(WIND_BARB_FEATHER_ANGLE_DEG, 20);
    const v = windBarbFeatherVector(1);
    assert.equal(v.side, 1);
    assert.ok(Math.abs(v.outward - 0.36397) < 1e-5);
    assert.ok(Math.abs(windBarbFeatherVector(10).outward - 3.6397) < 1e-4);
    assert.deepEqual(windBarbFeatherVector(-4), { side: 0, outward: 0 });
  });
});
