// Nébulosité par altitude tirée de l'humidité, plafond et teinte des nuages.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import {
  BKN_CLOUD_COVER_PCT, specificHumidity, relativeHumidityFrom, refineHumidityProfile, buildCloudCoverLookup,
  cloudCoverLookupFor, cloudCoverFromLookup, cloudCeilingAltitudeFt, saturationVaporPressureHpa,
} from '../../frontend/src/js/weather/CloudCeiling.js';
import { cloudRasterPixel, CLOUD_RASTER_MIN_PCT } from '../../frontend/src/js/weather/CloudRaster.js';

const level = (altitudeFt, relativeHumidityPct, temperatureC, pressureHpa) => ({ altitudeFt, relativeHumidityPct, temperatureC, pressureHpa });
// Couche limite réelle : 1000 hPa vers 360 ft, 925 hPa vers 2 500 ft, rien entre les deux.
const boundaryLayer = (rhLow, rhHigh) => [level(2530, rhHigh, 10, 925), level(361, rhLow, 14.5, 1000)];

describe('humidité', () => {
  test('aller-retour humidité relative ↔ spécifique', () => {
    const q = specificHumidity(80, 15, 1000);
    assert.equal(Math.round(relativeHumidityFrom(q, 15, 1000) * 1000) / 1000, 80);
    assert.ok(Math.abs(saturationVaporPressureHpa(0) - 6.112) < 1e-9);
  });
  test('entrées absentes : null, jamais 0', () => {
    for (const args of [[null, 15, 1000], [80, '', 1000], [80, 15, undefined], [80, 15, 0], [80, 15, -3]]) {
      assert.equal(specificHumidity(...args), null, String(args));
    }
    assert.equal(relativeHumidityFrom(null, 15, 1000), null);
  });
});

describe('refineHumidityProfile', () => {
  test('affine la couche limite par 100 ft en conservant l’humidité spécifique', () => {
    const refined = refineHumidityProfile(boundaryLayer(84, 88));
    assert.ok(refined.length > 20);
    assert.ok(refined.every((l) => typeof l.relativeHumidityPct === 'number'));
    assert.equal(refined[0].altitudeFt, 361);
    assert.equal(refined[1].altitudeFt, 461);
    assert.equal(refined.at(-1).altitudeFt, 2530);
    const mid = refined.find((l) => l.altitudeFt === 1461);
    assert.ok(mid.pressureHpa < 1000 && mid.pressureHpa > 925 && mid.temperatureC < 14.5 && mid.temperatureC > 10);
  });
  test('colonne sans températures rendue telle quelle', () => {
    const column = [{ altitudeFt: 1000, relativeHumidityPct: 70 }, { altitudeFt: 4000, relativeHumidityPct: 90 }];
    assert.equal(refineHumidityProfile(column), column);
  });
});

describe('cloudCeilingAltitudeFt', () => {
  test('seuil BKN à 62,5 %', () => assert.equal(BKN_CLOUD_COVER_PCT, 62.5));
  const cases = [
    ['deux niveaux à 75 % : pas de plafond', [{ altitudeFt: 1000, relativeHumidityPct: 75 }, { altitudeFt: 4000, relativeHumidityPct: 75 }], { refine: false }, null],
    ['croisement aux trois quarts', [{ altitudeFt: 4000, relativeHumidityPct: 90 }, { altitudeFt: 1000, relativeHumidityPct: 70 }], { refine: false }, 3250],
    ['plancher du relief', [{ altitudeFt: 200, relativeHumidityPct: 99 }, { altitudeFt: 3000, relativeHumidityPct: 95 }], { floorFt: 1000 }, 3000],
    ['premier niveau déjà couvert', [{ altitudeFt: 500, relativeHumidityPct: 95 }, { altitudeFt: 3000, relativeHumidityPct: 99 }], { refine: false }, 500],
    ['humidité manquante ignorée, pas lue 0 %', [{ altitudeFt: 500, relativeHumidityPct: null }, { altitudeFt: 1500, relativeHumidityPct: '' }, { altitudeFt: 3000, relativeHumidityPct: 90 }], { refine: false }, 3000],
    ['colonne vide', [], {}, null],
    ['pas de colonne', undefined, {}, null],
    ['colonne sans humidité', [{ altitudeFt: 1000 }, { altitudeFt: 3000 }], {}, null],
  ];
  for (const [name, column, options, expected] of cases) {
    test(name, () => assert.equal(cloudCeilingAltitudeFt(column, options), expected));
  }
  test('affinée, la base reste entre les niveaux et près de la valeur brute', () => {
    const column = boundaryLayer(80, 90);
    const refined = cloudCeilingAltitudeFt(column);
    const raw = cloudCeilingAltitudeFt(column, { refine: false });
    assert.ok(refined > 361 && refined < 2530, String(refined));
    assert.ok(Math.abs(refined - raw) < 300, `${refined} ${raw}`);
  });
});

describe('table de nébulosité', () => {
  const column = [{ altitudeFt: 1000, relativeHumidityPct: 60 }, { altitudeFt: 3000, relativeHumidityPct: 100 }];
  test('201 valeurs par 100 ft, humidité interpolée puis convertie', () => {
    const lookup = buildCloudCoverLookup(column);
    assert.equal(lookup.values.length, 201);
    assert.ok(lookup.values instanceof Float32Array);
    // 0 ft et 20 000 ft : niveau le plus proche ; 2 000 ft : 80 % → 50 % ; 2 500 ft : 90 % → 75 % ; 2 050 ft : entre deux cellules.
    assert.deepEqual([0, 20000, 2000, 2500, 2050].map((a) => cloudCoverFromLookup(lookup, a)), [0, 100, 50, 75, 52.5]);
    assert.equal(cloudCoverFromLookup(lookup, -500), 0);
    assert.equal(cloudCoverFromLookup(lookup, null), null);
    assert.equal(cloudCoverFromLookup(null, 1000), null);
  });
  test('une table par colonne, construite une fois', () => {
    const first = cloudCoverLookupFor(column);
    assert.equal(cloudCoverLookupFor(column), first);
    assert.notEqual(cloudCoverLookupFor([...column]), first);
    assert.equal(cloudCoverLookupFor([]), null);
    assert.equal(cloudCoverLookupFor(null), null);
    assert.equal(buildCloudCoverLookup([{ altitudeFt: 1000 }]), null);
  });
});

describe('cloudRasterPixel', () => {
  test('rien à peindre jusqu’à 5 % et pour une valeur absente', () => {
    assert.equal(CLOUD_RASTER_MIN_PCT, 5);
    for (const v of [0, 5, 5.5, null, undefined, Number.NaN, '50']) assert.equal(cloudRasterPixel(v), null, String(v));
  });
  test('apparition douce, assombrissement et opacité croissants, gris bleuté', () => {
    const p8 = cloudRasterPixel(8);
    assert.ok(p8.a < 12 && cloudRasterPixel(12).a > p8.a);
    const [p20, p62, p100] = [20, 62.5, 100].map(cloudRasterPixel);
    assert.ok(p20.r > p62.r && p62.r > p100.r);
    assert.ok(p20.a < p62.a && p62.a < p100.a);
    assert.deepEqual(p100, { r: 118, g: 118, b: 124, a: 235 });
    // Composé sur blanc : couvert en gris moyen net, 15 % discret.
    const onWhite = (p) => Math.round(p.r * (p.a / 255) + 255 * (1 - p.a / 255));
    assert.ok(onWhite(p100) < 150);
    assert.ok(onWhite(cloudRasterPixel(15)) > 215);
  });
});
