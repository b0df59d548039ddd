// Règle (temps, caps, graduations, angle lisible, saisie de texte) et altitude sous le curseur
// (format, attente, cache, réponses périmées, vidage au changement des données).
import { test, describe, afterEach, mock } from 'node:test';
import assert from 'node:assert/strict';
import {
  formatRulerTime,
  magneticBearingText,
  rulerTicks,
  rulerTexts,
  readableAngle,
  isTextEntry,
  rulerFeatures,
} from '../../frontend/src/js/ui/RulerManager.js';
import { destPoint } from '../../frontend/src/js/utils/geo.js';

describe('temps de vol', () => {
  const cases = [[119.7, "2h00'"], [59.7, "1h00'"], [45.2, "45'"], [0.4, "0'"], [65, "1h05'"], [600, "10h00'"]];
  for (const [minutes, text] of cases) test(`${minutes} min → ${text}`, () => assert.equal(formatRulerTime(minutes), text));
});

describe('cap magnétique', () => {
  const cases = [[90, 2, '088'], [1, 2, '359'], [359.7, 0, '360'], [5, -3, '008']];
  for (const [trueDeg, decl, text] of cases) test(`${trueDeg}° vrai, déclinaison ${decl} → ${text}`, () => assert.equal(magneticBearingText(trueDeg, decl), text));
});

describe('graduations', () => {
  const values = (d) => rulerTicks(d).map((t) => t.value);
  test('25 NM : 5, 10, 15, 20', () => assert.deepEqual(values(25), [5, 10, 15, 20]));
  test('10 NM : 1 à 9 (aucune à moins de 0,05 NM de B)', () => assert.deepEqual(values(10), [1, 2, 3, 4, 5, 6, 7, 8, 9]));
  test('au-delà de 10 NM, pas de 2 : 10,04 NM → 2 à 8 (10 trop près de B) ; 10,06 NM → 2 à 10', () => {
    assert.deepEqual(values(10.04), [2, 4, 6, 8]);
    assert.deepEqual(values(10.06), [2, 4, 6, 8, 10]);
  });
  test('pas selon la longueur', () => {
    assert.deepEqual(values(60), [10, 20, 30, 40, 50]);
    assert.deepEqual(values(250), [50, 100, 150, 200]);
    assert.deepEqual(values(150).slice(0, 2), [20, 40]);
  });
  test('sous 0,5 NM, aucune ; fraction le long de A–B', () => {
    assert.deepEqual(values(0.49), []);
    assert.deepEqual(rulerTicks(4).map((t) => t.fraction), [0.25, 0.5, 0.75]);
  });
});

describe('textes de la mesure', () => {
  test('aller et retour : cap magnétique, distance et temps à la vitesse sol', () => {
    const a = { lat: 43.3, lng: 5.4 };
    const b = destPoint(a, 90, 25);
    const t = rulerTexts(a, b, { declination: 2, groundSpeedKt: 100 });
    assert.ok(Math.abs(t.distanceNm - 25) < 1e-6);
    assert.equal(t.forward, "▶  088°Mv  ·  25.0 NM  ·  15'");
    assert.match(t.backward, /^◀  26\d°Mv  ·  25\.0 NM  ·  15'$/);
  });
  test('entités : ligne, extrémités, graduations linéaires en latitude et longitude', () => {
    const fc = rulerFeatures({ lat: 0, lng: 0 }, { lat: 2, lng: 4 }, [{ lat: 0, lng: 0 }], [{ value: 1, fraction: 0.5 }]);
    assert.deepEqual(fc.features.map((f) => [f.properties._t, f.geometry.coordinates]), [
      ['line', [[0, 0], [4, 2]]],
      ['end', [0, 0]],
      ['tick', [2, 1]],
    ]);
  });
  test('angle écran ramené dans −90..90', () => {
    assert.equal(readableAngle({ x: 0, y: 0 }, { x: 10, y: 0 }), 0);
    assert.equal(readableAngle({ x: 10, y: 0 }, { x: 0, y: 0 }), 0);
    assert.equal(readableAngle({ x: 0, y: 0 }, { x: -10, y: 10 }), -45);
    assert.equal(readableAngle({ x: 0, y: 0 }, { x: 0, y: 10 }), 90);
  });
  test('un Maj tapé dans une saisie ne démarre pas la règle', () => {
    for (const el of [{ tagName: 'INPUT' }, { tagName: 'textarea' }, { tagName: 'SELECT' }, { tagName: 'DIV', isContentEditable: true }]) assert.equal(isTextEntry(el), true);
    for (const el of [{ tagName: 'BODY' }, { tagName: 'CANVAS' }, null]) assert.equal(isTextEntry(el), false);
  });
});

describe('altitude sous le curseur', async () => {
  const mod = await import('../../frontend/src/js/map/CursorElevation.js');
  const { createCursorElevationLookup, formatTerrainElevation, clearElevationCache } = mod;
  afterEach(() => {
    mock.timers.reset();
    clearElevationCache();
  });

  test('format : milliers séparés par l’espace fine insécable ; sans valeur « ALT — FT »', () => {
    assert.equal(formatTerrainElevation(1234.6), 'ALT 1\u202f235 FT');
    assert.equal(formatTerrainElevation(1234567), 'ALT 1\u202f234\u202f567 FT');
    assert.equal(formatTerrainElevation(-12), 'ALT -12 FT');
    assert.equal(formatTerrainElevation(null), 'ALT — FT');
    assert.equal(formatTerrainElevation(Number.NaN), 'ALT — FT');
  });

  function setup(loader) {
    mock.timers.enable({ apis: ['setTimeout'] });
    const reports = [];
    const calls = [];
    const lookup = createCursorElevationLookup({
      onUpdate: (t) => reports.push(t),
      elevationLoader: async (pos) => {
        calls.push(pos);
        return loader(pos);
      },
    });
    return { lookup, reports, calls };
  }
  const flush = () => new Promise((r) => setImmediate(r));

  test('sur la mer au large de Toulon (fond à −7 831 ft) : la surface, « ALT 0 FT »', async () => {
    const { lookup, reports } = setup(() => -7831);
    lookup({ lat: 42.9, lng: 5.9 });
    mock.timers.tick(180);
    await flush();
    assert.equal(reports.at(-1), 'ALT 0 FT');
    lookup({ lat: 42.9, lng: 5.9 });
    assert.equal(reports.at(-1), 'ALT 0 FT', 'depuis le cache aussi');
  });

  test('un pointeur qui bouge montre « ALT … FT » et ne charge rien avant 180 ms de repos', async () => {
    const { lookup, reports, calls } = setup(() => 1500);
    for (let i = 0; i < 5; i++) {
      lookup({ lat: 45 + i * 0.01, lng: 6 });
      mock.timers.tick(100);
    }
    assert.equal(calls.length, 0);
    assert.ok(reports.every((r) => r === 'ALT … FT'));
    mock.timers.tick(80);
    await flush();
    assert.equal(calls.length, 1);
    assert.equal(reports.at(-1), 'ALT 1\u202f500 FT');
  });

  test('même cellule de 4 décimales : affichage immédiat sans chargement ; vidage au changement de données', async () => {
    const { lookup, reports, calls } = setup(() => 320);
    lookup({ lat: 45.12341, lng: 6.00001 });
    mock.timers.tick(180);
    await flush();
    lookup({ lat: 45.12344, lng: 6.00004 });
    assert.equal(reports.at(-1), 'ALT 320 FT');
    assert.equal(calls.length, 1);
    clearElevationCache();
    lookup({ lat: 45.12344, lng: 6.00004 });
    assert.equal(reports.at(-1), 'ALT … FT');
    mock.timers.tick(180);
    await flush();
    assert.equal(calls.length, 2);
  });

  test('réponse d’une demande dépassée ignorée ; échec ou absence : « ALT — FT » sans cache', async () => {
    let release;
    const { lookup, reports } = setup((pos) => (pos.lat === 1 ? new Promise((r) => { release = r; }) : Promise.reject(new Error('Terrarium 404'))));
    lookup({ lat: 1, lng: 1 });
    mock.timers.tick(180);
    lookup({ lat: 2, lng: 2 });
    mock.timers.tick(180);
    await flush();
    release(999);
    await flush();
    assert.equal(reports.at(-1), 'ALT — FT');
    assert.ok(!reports.includes('ALT 999 FT'));
  });
});
