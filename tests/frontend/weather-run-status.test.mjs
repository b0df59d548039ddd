// Run de prévision : heure de base, seuil d'obsolescence et libellés.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import {
  ECMWF_CYCLE_INTERVAL_MS, RUN_OBSOLETE_GRACE_MS, weatherRunTimestamp, weatherRunObsoleteAt, isWeatherRunObsolete,
  formatWeatherRunLabel, formatForecastValidity,
} from '../../frontend/src/js/weather/WeatherRunStatus.js';

const RUN_12Z = Date.UTC(2026, 11, 15, 12, 0, 0);
const OLD_AFTER = 7 * 3600e3 + 15 * 60e3;

describe('weatherRunObsoleteAt et isWeatherRunObsolete', () => {
  test('le run de 12 UTC devient obsolète à 19:15 UTC, en millisecondes comme en secondes', () => {
    assert.equal(ECMWF_CYCLE_INTERVAL_MS + RUN_OBSOLETE_GRACE_MS, OLD_AFTER);
    const cases = [
      [RUN_12Z, Date.UTC(2026, 11, 15, 19, 14, 59), false],
      [RUN_12Z, Date.UTC(2026, 11, 15, 19, 15, 0), true],
      [RUN_12Z / 1000, Date.UTC(2026, 11, 15, 19, 15, 0), true],
      [RUN_12Z / 1000, Date.UTC(2026, 11, 15, 19, 15, 0) / 1000 - 1, false],
      [null, Date.UTC(2030, 0, 1), false],
      ['', Date.UTC(2030, 0, 1), false],
      [RUN_12Z, null, false],
    ];
    for (const [run, now, expected] of cases) assert.equal(isWeatherRunObsolete(run, now), expected, `${run} ${now}`);
  });

  test('heure absente ou non numérique : null ; 0 est une heure', () => {
    for (const v of [null, undefined, '', '  ', 'demain', {}]) assert.equal(weatherRunObsoleteAt(v), null, String(v));
    assert.equal(weatherRunObsoleteAt(0), OLD_AFTER);
    assert.equal(weatherRunObsoleteAt(RUN_12Z), RUN_12Z + OLD_AFTER);
  });
});

test('weatherRunTimestamp lit runAt en millisecondes, ou rien quand ce n’est pas une date', () => {
  assert.equal(weatherRunTimestamp({ runAt: '2026-12-15T12:00:00Z' }), RUN_12Z);
  for (const m of [{ runAt: 'hier' }, { runAt: '' }, {}, null, undefined]) assert.equal(weatherRunTimestamp(m), null);
});

describe('libellés', () => {
  test('formatWeatherRunLabel', () => {
    assert.deepEqual(formatWeatherRunLabel(RUN_12Z), { cycle: '12Z', date: '15 déc.' });
    assert.deepEqual(formatWeatherRunLabel(Date.UTC(2026, 0, 1, 0)), { cycle: '00Z', date: '1 janv.' });
    assert.deepEqual(formatWeatherRunLabel(Date.UTC(2026, 0, 1, 18), 'en-US'), { cycle: '18Z', date: 'Jan 1' });
    assert.deepEqual(formatWeatherRunLabel(null), { cycle: '--', date: '' });
  });

  test('formatForecastValidity', () => {
    const v = formatForecastValidity(Date.UTC(2026, 11, 15, 14, 0), 'en-US');
    assert.equal(v.utcTime, '14:00Z');
    assert.match(v.localTime, /^\d{2}:\d{2}$/);
    assert.ok(!/AM|PM/.test(v.full), v.full);
    assert.deepEqual(formatForecastValidity(undefined), { day: '--', localTime: '--:--', utcTime: '', full: '' });
  });
});
