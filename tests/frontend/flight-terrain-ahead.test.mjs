// Relief devant lu au pas de sa maille : crêtes étroites et larges de 80 à 160 kt, alarme une
// minute avant la première maille à moins de 300 ft, tenue jusqu'à la crête passée. Relief fait
// à la main, mailles de la tuile Terrarium du zoom 11 ; temps attendus calculés ici.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import {
  buildAheadReliefLine, buildAheadTerrainSamples, flightTerrainHorizonNm, intervalMaxima, reliefCellNm,
} from '../../frontend/src/js/flight/flightAhead.js';
import { FlightAlerts } from '../../frontend/src/js/flight/flightAlertsModel.js';
import { holdTerrainConflict, predictTerrainConflict } from '../../frontend/src/js/flight/flightTerrainAlerts.js';

const R_NM = 3440.065;
const LAT0 = 45;
const LNG0 = 6;
const DEG_PER_NM = 180 / Math.PI / R_NM;
// maille du relief à 45° : 40 075 016,686 m / (2¹¹ × 256) × cos 45° / 1 852 m
const CELL_NM = (40075016.686 / 524288) * Math.SQRT1_2 / 1852;

// Crête de sommet P (ft) à X NM au nord du départ, pentes S ft/NM, sur un fond de 1 000 ft ;
// chaque maille vaut le relief en son centre.
function ridge(P, X, S) {
  const f = (x) => Math.max(1000, P - S * Math.abs(x - X));
  const cell = (x) => Math.floor(x / CELL_NM);
  return { at: (x) => f((cell(x) + 0.5) * CELL_NM), cellValue: (k) => f((k + 0.5) * CELL_NM), P, X, S };
}
const distOf = (p) => (p.lat - LAT0) / DEG_PER_NM; // au nord sur le méridien du départ

// Vol en palier à altFt, au nord à gsKt, depuis x0 NM ; une réponse du terrain devant toutes les
// 6 s (reliefAt(k) : relief de la k-ième réponse, null pour une réponse sans relief), l'estime
// toutes les 0,5 s. Rend, par instant, la distance de l'avion et l'alarme visible.
function fly({ terrain, gsKt, altFt = 3000, x0, seconds, noRelief = () => false }) {
  let now = 0;
  const model = new FlightAlerts({ clock: () => now });
  const frames = [];
  let k = 0;
  for (let t = 0; t <= seconds; t += 0.5) {
    now = t * 1000;
    const x = x0 + (gsKt * t) / 3600;
    const pos = { lat: LAT0 + x * DEG_PER_NM, lng: LNG0 };
    const aircraft = { ...pos, altFt, vsFpm: 0, gsKt, trackDeg: 0 };
    let out;
    if (Math.abs(t % 6) < 1e-9) {
      const line = buildAheadReliefLine(pos, 0, flightTerrainHorizonNm(gsKt / 1.94384));
      const terrainFt = noRelief(k) ? null : line.map((p) => terrain.at(distOf(p)));
      const conflict = terrainFt ? predictTerrainConflict({ samples: line, terrainFt }, aircraft) : null;
      out = model.update({ terrain: conflict, gsKt, aircraft });
      k += 1;
    } else {
      out = model.tick();
    }
    const card = out.alerts.find((a) => a.kind === 'terrain');
    frames.push({ t, x, level: card?.level ?? null, card });
  }
  return frames;
}

describe('relief au pas de sa maille', () => {
  test('maille à 45° N : 0,02918 NM ; la ligne devant ne saute aucune maille', () => {
    assert.ok(Math.abs(reliefCellNm(45) - CELL_NM) < 1e-9, `${reliefCellNm(45)}`);
    const line = buildAheadReliefLine({ lat: LAT0, lng: LNG0 }, 0, 20);
    const gaps = line.slice(1).map((p, i) => p.distanceNm - line[i].distanceNm);
    assert.ok(Math.max(...gaps) <= CELL_NM + 1e-12, `écart ${Math.max(...gaps)}`);
    assert.ok(Math.abs(line.at(-1).distanceNm - 20) < 1e-12);
  });

  test('les échantillons du profil reçoivent la crête de leur intervalle', () => {
    const samples = buildAheadTerrainSamples({ lat: LAT0, lng: LNG0 }, 0, 20);
    const line = buildAheadReliefLine({ lat: LAT0, lng: LNG0 }, 0, 20);
    // crête de 0,1 NM à 5,06 NM, entre deux échantillons (4,83 et 5,17 NM)
    const lineFt = line.map((p) => (Math.abs(p.distanceNm - 5.06) < 0.05 ? 2800 : 1000));
    const maxima = intervalMaxima(samples, line, lineFt);
    const at = samples.map((s, i) => [s.distanceNm, maxima[i]]).filter(([, v]) => v === 2800);
    assert.equal(at.length, 1, JSON.stringify(at));
    assert.ok(Math.abs(at[0][0] - 5.06) <= 20 / 58 / 2, `échantillon à ${at[0][0]} NM`);
    assert.ok(samples.every((s) => Math.abs(s.distanceNm - 5.06) < 0.1 ? false : true), 'aucun échantillon sur la crête elle-même');
  });
});

describe('alarme de relief une minute avant, tenue jusqu’à la crête', () => {
  // 3 000 ft, crête de 2 800 ft : première maille au-dessus de 2 700 ft, kw, d'où l'alarme
  // doit tomber 60 s avant l'avion (à une maille et une estime de 0,5 s près).
  const cases = [
    ['crête étroite 3 000 ft/NM (0,13 NM à 2 400 ft), 80 kt', 80, 3000],
    ['crête étroite, 100 kt', 100, 3000],
    ['crête étroite, 120 kt', 120, 3000],
    ['crête étroite, 160 kt', 160, 3000],
    ['crête large 300 ft/NM, 80 kt', 80, 300],
    ['crête large, 160 kt', 160, 300],
  ];
  for (const [label, gsKt, slope] of cases) {
    test(label, () => {
      const X = 12;
      const terrain = ridge(2800, X, slope);
      let kw = 0;
      while (terrain.cellValue(kw) <= 2700) kw += 1;
      const xw = kw * CELL_NM;
      let kEnd = kw;
      while (terrain.cellValue(kEnd) > 2700) kEnd += 1;
      const xEnd = kEnd * CELL_NM; // après cette maille, plus rien à moins de 300 ft sous l'avion
      let kClear = kEnd;
      while (terrain.cellValue(kClear) > 2500) kClear += 1;
      const xClear = kClear * CELL_NM; // ni à moins de 500 ft
      // départ 4 min avant la maille, vol jusqu'à 30 s après la fin de la crête
      const x0 = xw - (gsKt * 240) / 3600;
      const frames = fly({ terrain, gsKt, x0, seconds: ((xClear - x0) * 3600) / gsKt + 30 });
      const firstWarn = frames.find((f) => f.level === 'warning');
      assert.ok(firstWarn, 'alarme levée');
      const before = ((xw - firstWarn.x) * 3600) / gsKt;
      const cellS = (CELL_NM * 3600) / gsKt;
      assert.ok(before <= 60 + 1e-6 && before >= 60 - 0.5 - cellS, `${label} : alarme ${before.toFixed(2)} s avant la maille (60 s attendues)`);
      assert.ok(firstWarn.card.timeS <= 60 + 1e-6 && firstWarn.card.timeS >= before - cellS - 1e-6, `temps affiché ${firstWarn.card.timeS}`);
      // tenue sans trou jusqu'à la crête passée
      const held = frames.filter((f) => f.t >= firstWarn.t && f.x <= xEnd - CELL_NM);
      const gap = held.find((f) => f.level !== 'warning');
      assert.equal(gap, undefined, `trou à ${gap?.t} s (x ${gap?.x?.toFixed(3)} NM)`);
      // une réponse (6 s) après : plus d'alarme ; la prudence tant que le sol reste à moins de 500 ft
      const step = (gsKt * 6.5) / 3600;
      const after = frames.filter((f) => f.x > xEnd + step);
      assert.ok(after.length > 0 && after.every((f) => f.level !== 'warning'), 'plus d’alarme la crête passée');
      const clear = frames.filter((f) => f.x > xClear + step);
      assert.ok(clear.length > 0 && clear.every((f) => f.level === null), 'plus rien le relief redescendu');
    });
  }

  test('crête de 2 800 ft vue d’emblée à 1,9 NM, 120 kt, 3 000 ft : alarme à 56 s', () => {
    const terrain = { at: (x) => Math.max(1000, 2800 - 3000 * Math.abs(x - 1.9)) };
    const line = buildAheadReliefLine({ lat: LAT0, lng: LNG0 }, 0, 20);
    const terrainFt = line.map((p) => terrain.at(distOf(p)));
    const c = predictTerrainConflict({ samples: line, terrainFt }, { lat: LAT0, lng: LNG0, altFt: 3000, vsFpm: 0, gsKt: 120 });
    // 2 700 ft atteints 100/3 000 NM avant le sommet : (1,9 − 0,0333) / 120 × 3 600 = 56,0 s
    const expected = ((1.9 - 100 / 3000) / 120) * 3600;
    assert.equal(c.level, 'warning');
    assert.ok(Math.abs(c.timeS - expected) <= (CELL_NM * 3600) / 120, `${c.timeS} s, attendu ${expected}`);
    assert.ok(c.marginFt < 300 && c.marginFt >= 300 - 3000 * CELL_NM, `marge ${c.marginFt}`);
    assert.ok(Math.abs(c.crest.terrainFt - 2800) <= 3000 * CELL_NM, `crête ${c.crest.terrainFt}`);
  });

  test('une réponse sans relief ne fait pas tomber l’alarme', () => {
    const gsKt = 120;
    const terrain = ridge(2800, 12, 3000);
    const x0 = 12 - 3.6; // 108 s avant le sommet
    const frames = fly({ terrain, gsKt, x0, seconds: 100, noRelief: (k) => k >= 10 && k <= 12 });
    const first = frames.findIndex((f) => f.level === 'warning');
    assert.ok(first >= 0);
    const holes = frames.slice(first).filter((f) => f.x < 12 - 0.05 && f.level !== 'warning');
    assert.deepEqual(holes.map((f) => f.t), []);
  });
});

describe('holdTerrainConflict', () => {
  const crest = { lat: LAT0 + 1 * DEG_PER_NM, lng: LNG0, terrainFt: 2800 };
  const held = { level: 'warning', crest };
  const ac = (over) => ({ lat: LAT0, lng: LNG0, trackDeg: 0, altFt: 3000, vsFpm: 0, gsKt: 120, ...over });
  test('crête 1 NM devant à 120 kt : tenue, 30 s, marge 200 ft', () => {
    const h = holdTerrainConflict(held, ac());
    assert.equal(h.level, 'warning');
    assert.ok(Math.abs(h.timeS - 30) < 1e-6, `${h.timeS}`);
    assert.ok(Math.abs(h.marginFt - 200) < 1e-9);
  });
  test('crête passée, avion dégagé en montée, virage de 90°, au sol : plus tenue', () => {
    assert.equal(holdTerrainConflict(held, ac({ lat: LAT0 + 1.01 * DEG_PER_NM })), null, 'passée');
    // +1 000 ft/min : 3 000 + 500 à la crête, marge 700 ft
    assert.equal(holdTerrainConflict(held, ac({ vsFpm: 1000 })), null, 'dégagé');
    assert.equal(holdTerrainConflict(held, ac({ trackDeg: 90, lat: LAT0 + 0.5 * DEG_PER_NM, lng: LNG0 + 1.2 / 60 / Math.SQRT1_2 })), null, 'détourné');
    assert.equal(holdTerrainConflict(held, ac({ gsKt: 20 })), null, 'au sol');
  });
});
