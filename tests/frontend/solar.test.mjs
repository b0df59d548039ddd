// Lever, coucher et nuit, y compris jour et nuit polaires.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { solarEvent, isNightAt, CIVIL_TWILIGHT_DEG } from '../../frontend/src/js/utils/solar.js';

const minutesUtc = (d) => d.getUTCHours() * 60 + d.getUTCMinutes() + d.getUTCSeconds() / 60;

describe('solarEvent', () => {
  const day = new Date(Date.UTC(2026, 7, 19, 12));
  test('43,44 N 5,22 E le 19 août 2026 : lever ~04:50, coucher ~18:40 UTC', () => {
    const ev = solarEvent(day, 43.44, 5.22);
    assert.ok(Math.abs(minutesUtc(ev.rise) - (4 * 60 + 50)) <= 3, ev.rise.toISOString());
    assert.ok(Math.abs(minutesUtc(ev.set) - (18 * 60 + 40)) <= 3, ev.set.toISOString());
  });
  test('crépuscule civil plus large que le lever et le coucher', () => {
    const sun = solarEvent(day, 43.44, 5.22);
    const civil = solarEvent(day, 43.44, 5.22, CIVIL_TWILIGHT_DEG);
    assert.ok(civil.rise < sun.rise && civil.set > sun.set);
  });
  for (const [label, date] of [['21 juin', Date.UTC(2026, 5, 21)], ['21 décembre', Date.UTC(2026, 11, 21)]]) {
    test(`69,65 N 18,96 E le ${label} : aucun événement`, () => assert.equal(solarEvent(new Date(date), 69.65, 18.96), null));
  }
});

describe('isNightAt', () => {
  const cases = [
    ['jour polaire à 00:00 UTC en juin', Date.UTC(2026, 5, 21, 0), 69.65, 18.96, false],
    ['nuit polaire à 12:00 UTC en décembre', Date.UTC(2026, 11, 21, 12), 69.65, 18.96, true],
    ['midi à Marseille', Date.UTC(2026, 7, 19, 11), 43.44, 5.22, false],
    ['minuit à Marseille', Date.UTC(2026, 7, 19, 23), 43.44, 5.22, true],
    ['avant le lever', Date.UTC(2026, 7, 19, 4, 30), 43.44, 5.22, true],
    ['horodatage invalide', NaN, 43.44, 5.22, false],
    ['latitude non finie', Date.UTC(2026, 7, 19, 23), Infinity, 5.22, false],
  ];
  for (const [label, ts, lat, lon, night] of cases) test(label, () => assert.equal(isNightAt(ts, lat, lon), night));
});
