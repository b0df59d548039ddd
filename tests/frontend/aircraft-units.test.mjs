// Unités d'affichage du panneau avion : facteurs, arrondis d'affichage, saisies non arrondies.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';

import { normalizeProfile } from '../../frontend/src/js/aircraft/AircraftModel.js';
import {
  formatHours, formatNumber, formatQuantity, toCanonicalValue, toDisplayValue, unitLabel,
} from '../../frontend/src/js/aircraft/AircraftUnits.js';

const close = (actual, expected, eps = 1e-9) =>
  assert.ok(Math.abs(actual - expected) <= eps, `${actual} ≠ ${expected}`);
const withUnits = (units, primaryType = 'avgas100ll') =>
  normalizeProfile({ schemaVersion: 2, units, fuel: { primaryType } });

describe('toDisplayValue', () => {
  const cases = [
    [704, 'weight', { weight: 'lb' }, 1552.1],
    [704, 'weight', { weight: 'kg' }, 704],
    [403.256, 'arm', { arm: 'mm' }, 403.26],
    [1000, 'arm', { arm: 'in' }, 39.37],
    [100, 'fuel', { volume: 'usgal' }, 26.42],
    [100, 'fuel', { volume: 'impgal' }, 22],
    [100, 'fuel', { volume: 'l' }, 100],
    [100, 'fuel', { fuelInput: 'mass' }, 72],
    [100, 'fuel', { fuelInput: 'mass', weight: 'lb' }, 158.7],
    [30, 'fuelFlow', { volume: 'usgal' }, 7.93],
    [12.345, 'speed', {}, 12.345],
    ['abc', 'weight', {}, null],
  ];
  for (const [value, quantity, units, expected] of cases) {
    it(`${value} ${quantity} ${JSON.stringify(units)} → ${expected}`, () => {
      assert.equal(toDisplayValue(value, quantity, withUnits(units)), expected);
    });
  }
});

describe('toCanonicalValue', () => {
  it('divides by the factor without rounding', () => {
    close(toCanonicalValue('800', 'weight', withUnits({ weight: 'lb' })), 800 / 2.20462262);
    close(toCanonicalValue(800, 'weight', withUnits({ weight: 'lb' })), 362.873896, 1e-6);
    close(toCanonicalValue('10', 'arm', withUnits({ arm: 'in' })), 254);
    close(toCanonicalValue('10', 'fuel', withUnits({ volume: 'usgal' })), 37.85411784);
    close(toCanonicalValue('72', 'fuel', withUnits({ fuelInput: 'mass' })), 100);
    close(toCanonicalValue('84', 'fuel', withUnits({ fuelInput: 'mass' }, 'diesel')), 100);
    close(toCanonicalValue('403,25', 'arm', withUnits({})), 403.25);
    assert.equal(toCanonicalValue('', 'weight', withUnits({})), null);
  });
  it('a round trip of units never drifts the stored value', () => {
    const p = withUnits({ weight: 'lb' });
    const display = toDisplayValue(704, 'weight', p);
    assert.ok(Math.abs(toCanonicalValue(display, 'weight', p) - 704) < 0.05);
  });
});

describe('labels and formatting', () => {
  const t = (k) => ({ 'aircraft.unit.l': 'L', 'aircraft.unit.usgal': 'gal US', 'aircraft.unit.kg': 'kg', 'aircraft.unit.perHour': '/h' }[k] ?? k);
  it('builds the unit labels', () => {
    assert.equal(unitLabel('fuelFlow', withUnits({ volume: 'usgal' }), t), 'gal US/h');
    assert.equal(unitLabel('fuel', withUnits({ fuelInput: 'mass' }), t), 'kg');
  });
  it('fuel quantities show without decimals; unreadable values as a dash', () => {
    assert.equal(formatQuantity(27, 'fuel', withUnits({}), t), '27 L');
    assert.equal(formatQuantity(null, 'fuel', withUnits({}), t), '—');
    assert.equal(formatNumber(-0.001, 1), '0.0');
    assert.equal(formatNumber('x'), '—');
  });
  it('hours as h:mm rounded to the minute', () => {
    assert.deepEqual([formatHours(5), formatHours(1.9999), formatHours(0.5), formatHours(null)], ['5:00', '2:00', '0:30', '—']);
  });
});

describe('aircraftIconSvg', async () => {
  const { aircraftIconSvg, AIRCRAFT_ICON_KINDS } = await import('../../frontend/src/js/aircraft/AircraftIcons.js');
  it('cleans the class name before inserting it; unknown kinds draw "other"', () => {
    assert.match(aircraftIconSvg('glider', { className: 'hicon big"><script>' }), /^<svg class="hicon bigscript" viewBox="0 0 24 24" aria-hidden="true"/);
    assert.match(aircraftIconSvg('fixedWing', { className: '"<>' }), /^<svg class="hicon"/);
    assert.equal(aircraftIconSvg('rocket'), aircraftIconSvg('other'));
    assert.equal(new Set(AIRCRAFT_ICON_KINDS.map((k) => aircraftIconSvg(k))).size, 5);
  });
});
