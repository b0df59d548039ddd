// Alertes du vol : espaces et relief devant, altitude de référence, états des alertes. Les
// géométries sont posées sur un méridien (route au nord, 1 NM = 1/3440,065 rad de latitude) et
// les temps attendus calculés à la main ici, jamais par le module.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import {
  FlightAlerts, formatMinSec, metarQnhHpa, nearestMetarQnh, placeAlertStack, pressureAltitudeFt, verticalSpeedFpm,
} from '../../frontend/src/js/flight/flightAlertsModel.js';
import { predictTerrainConflict, shiftPredictions } from '../../frontend/src/js/flight/flightTerrainAlerts.js';
import { predictZoneEntries, supAipInForce, zoneAlertLevel } from '../../frontend/src/js/flight/flightZoneAlerts.js';
import { buildAheadTerrainSamples } from '../../frontend/src/js/flight/flightAhead.js';
import { en as FLIGHT_EN } from '../../frontend/src/js/i18n/flight.js';

const near = (a, e, tol, label) => assert.ok(Math.abs(a - e) <= tol, `${label}: ${a} attendu ${e} ±${tol}`);
const LAT0 = 45;
const LNG0 = 4;
const NM_DEG = 180 / Math.PI / 3440.065; // degrés de latitude par NM le long d'un méridien
const latAt = (nm) => LAT0 + nm * NM_DEG;

// Rectangle [lng, lat] de fromNm à toNm au nord de l'origine, demi-largeur halfDeg en longitude.
const box = (fromNm, toNm, west = LNG0 - 0.2, east = LNG0 + 0.2) => [[
  [west, latAt(fromNm)], [east, latAt(fromNm)], [east, latAt(toNm)], [west, latAt(toNm)], [west, latAt(fromNm)],
]];
const zone = (props, rings) => ({ type: 'Feature', properties: props, geometry: { type: 'Polygon', coordinates: rings } });

// Point dans un polygone par rayon horizontal, écrit ici.
function inside(feature, lat, lng) {
  const ring = feature.geometry.coordinates[0];
  let c = false;
  for (let i = 0, j = ring.length - 1; i < ring.length; j = i++) {
    const [xi, yi] = ring[i];
    const [xj, yj] = ring[j];
    if ((yi > lat) !== (yj > lat) && lng < ((xj - xi) * (lat - yi)) / (yj - yi) + xi) c = !c;
  }
  return c;
}

// Trajectoire devant au nord à gsKt (horizon de dix minutes), terrain par échantillon.
function ahead(zones, gsKt = 120, terrain = () => 0) {
  const samples = buildAheadTerrainSamples({ lat: LAT0, lng: LNG0 }, 0, gsKt / 6);
  return {
    samples,
    terrainFt: samples.map((s) => terrain(s.distanceNm)),
    hits: samples.map((s) => ({ features: zones.filter((z) => inside(z, s.lat, s.lng)) })),
    insideAt: inside,
  };
}
const NOW = Date.parse('2026-12-16T12:00:00Z');
const aircraft = (altFt, vsFpm = 0, gsKt = 120) => ({ altFt, vsFpm, gsKt, trackDeg: 0 });

describe('espaces devant', () => {
  const R = zone({ name: 'LF-R 45 ESSAI', type: 'RESTRICTED', class: 'SUA', lowerLimit: 'SFC', upperLimit: '5000 AMSL' }, box(5, 8));
  test('route droite vers le côté d\'une zone R : 5 NM à 120 kt, entrée à 150 s', () => {
    const [z] = predictZoneEntries(ahead([R]), aircraft(3000), null, NOW);
    assert.equal(z.level, 'warning');
    assert.equal(z.kind, 'R');
    assert.equal(z.limits, 'SFC – 5000 AMSL');
    near(z.entryS, 150, 0.5, 'temps d\'entrée');
    near(z.entryNm, 5, 0.02, 'distance d\'entrée');
    assert.equal(z.inside, false);
    assert.equal(formatMinSec(z.entryS), '02:30');
  });
  test('au-dessus du plafond, en palier : rien', () => {
    assert.deepEqual(predictZoneEntries(ahead([R]), aircraft(5500), null, NOW), []);
  });
  const tma = zone({ name: 'ESSAI TMA', type: 'TMA', class: 'D', lowerLimit: '3500 AMSL', upperLimit: '5500 AMSL', frequencies: [{ value: '119.250', primary: true }] }, box(-2, 30));
  test('montée vers un plancher : 2 500 ft, +500 ft/min, plancher 3 500 ft → 120 s', () => {
    const [z] = predictZoneEntries(ahead([tma]), aircraft(2500, 500), null, NOW);
    assert.equal(z.level, 'info');
    assert.equal(z.kind, 'Classe D · TMA');
    assert.equal(z.frequency, '119,250');
    // interface anglaise : la nature de la zone passe par la traduction donnée
    const english = (key, params) => FLIGHT_EN[key].replace(/\{(\w+)\}/g, (w, n) => params[n]);
    assert.equal(predictZoneEntries(ahead([tma]), aircraft(2500, 500), null, NOW, { translate: english })[0].kind, 'Class D · TMA');
    near(z.entryS, 120, 0.01, 'montée');
    assert.equal(z.inside, false);
  });
  test('descente sur un plafond : 6 500 ft, −500 ft/min, plafond 5 500 ft → 120 s', () => {
    const [z] = predictZoneEntries(ahead([tma]), aircraft(6500, -500), null, NOW);
    near(z.entryS, 120, 0.01, 'descente');
  });
  test('zone au niveau de vol FL 065, 6 000 ft, +500 ft/min, QNH 1003, 1023 et sans QNH', () => {
    const fl = zone({ name: 'ESSAI TMA FL', type: 'TMA', class: 'C', lowerLimit: 'FL 065', upperLimit: 'FL 115' }, box(-2, 30));
    // plancher géométrique = 6 500 − (1013,25 − QNH) × 27 ; t = (plancher − 6 000) / 500 min
    const cases = [[1003, ((6500 - 10.25 * 27 - 6000) / 500) * 60], [1023, ((6500 + 9.75 * 27 - 6000) / 500) * 60]];
    for (const [qnh, expected] of cases) {
      const [z] = predictZoneEntries(ahead([fl]), aircraft(6000, 500), { qnh }, NOW);
      near(z.entryS, expected, 0.01, `QNH ${qnh}`);
      assert.equal(z.unjudged, null);
    }
    near(pressureAltitudeFt(6000, 1003), 6276.75, 1e-9, 'altitude pression QNH 1003');
    near(pressureAltitudeFt(6000, 1023), 5736.75, 1e-9, 'altitude pression QNH 1023');
    const [z] = predictZoneEntries(ahead([fl]), aircraft(6000, 0), null, NOW);
    assert.equal(z.unjudged, 'qnh', 'sans QNH, la zone est dite non évaluable');
    // plafond FL 065 loin au-dessus (3 000 ft) : aucun QNH plausible n'y change rien, la zone se juge
    const low = zone({ name: 'ESSAI R FL', type: 'RESTRICTED', lowerLimit: 'SFC', upperLimit: 'FL 065' }, box(5, 8));
    const [r] = predictZoneEntries(ahead([low]), aircraft(3000), null, NOW);
    assert.equal(r.unjudged, null);
    near(r.entryS, 150, 0.5, 'entrée sans QNH, plafond loin');
    assert.deepEqual(predictZoneEntries(ahead([low]), aircraft(9000), null, NOW), [], 'loin au-dessus du plafond');
  });
  test('passage tangent : le côté de la zone à 0,001° à l\'est de la route, rien', () => {
    const side = zone({ name: 'ESSAI D', type: 'DANGER', lowerLimit: 'SFC', upperLimit: 'UNL' }, box(2, 6, LNG0 + 0.001, LNG0 + 0.3));
    assert.deepEqual(predictZoneEntries(ahead([side]), aircraft(3000), null, NOW), []);
  });
  test('départ dans la zone : dedans, entrée à 0', () => {
    const [z] = predictZoneEntries(ahead([tma]), aircraft(4000), null, NOW);
    assert.equal(z.inside, true);
    assert.equal(z.entryS, 0);
  });
  test('niveaux des zones', () => {
    const cases = [
      [{ type: 'PROHIBITED' }, 'warning'], [{ type: 'DANGER' }, 'warning'], [{ type: 'CTR', class: 'D' }, 'info'],
      [{ type: 'TMZ', class: 'E' }, 'info'], [{ type: 'OTHER', class: 'E', name: 'ESSAI RMZ' }, 'info'],
      [{ type: 'OTHER', class: 'E', name: 'ESSAI CLASSE E' }, null], [{ type: 'OTHER', class: 'G' }, null], [{ type: 'FIR' }, null],
      [{ supAip: '123/26', validFrom: '2026-12-15', validTo: '2026-12-20' }, 'warning'],
      [{ supAip: '124/26', validFrom: '2026-12-17', validTo: '2026-12-20' }, null],
    ];
    for (const [props, level] of cases) assert.equal(zoneAlertLevel(props, NOW), level, JSON.stringify(props));
    assert.equal(supAipInForce({ validFrom: '2026-12-01', validTo: '2026-12-16T08:00:00Z' }, NOW), true, 'fin le jour même');
  });
});

describe('altitude de référence', () => {
  test('QNH du METAR et vitesse verticale', () => {
    assert.equal(metarQnhHpa('LFPO 161430Z 24010KT 9999 FEW030 08/03 Q1003 NOSIG'), 1003);
    near(metarQnhHpa('KJFK 161451Z 31012KT 10SM FEW250 M01/M12 A2992 RMK AO2 Q1000'), 29.92 * 33.8639, 0.06, 'pouces');
    assert.equal(metarQnhHpa('LFPO 161430Z 24010KT CAVOK 08/03'), null);
    const best = nearestMetarQnh({ lat: 48.7, lng: 2.4 }, [
      { icao: 'LFPG', lat: 49.0, lng: 2.55, raw: 'LFPG 161430Z 24010KT CAVOK 08/03 Q1004' },
      { icao: 'LFPO', lat: 48.72, lng: 2.38, raw: 'LFPO 161430Z 24010KT CAVOK 08/03 Q1003' },
      { icao: 'LFPB', lat: 48.70, lng: 2.41, raw: 'LFPB 161430Z NIL' },
    ]);
    assert.equal(best.station, 'LFPO');
    assert.equal(best.qnh, 1003);
    // 120 kt à +2° : 120 × 6076,12 / 60 × tan 2° = 424,4 ft/min
    near(verticalSpeedFpm(120, 2), 12152.24 * Math.tan(Math.PI / 90), 1e-6, 'vitesse verticale');
    near(verticalSpeedFpm(120, 2), 424.4, 0.1, 'vitesse verticale (valeur)');
  });
});

describe('relief devant', () => {
  // 120 kt, horizon 20 NM, 59 échantillons espacés de 20/58 NM ; le 5e est à 100/58 NM, 51,72 s.
  const d5 = (5 * 20) / 58;
  test('pente montante de 1 000 ft/NM depuis 1 000 ft', () => {
    const slope = (d) => 1000 + 1000 * d;
    const caution = predictTerrainConflict(ahead([], 120, slope), { ...aircraft(3200), lat: LAT0, lng: LNG0 });
    assert.equal(caution.level, 'caution');
    near(caution.distanceNm, d5, 1e-9, 'distance');
    near(caution.timeS, (d5 / 120) * 3600, 1e-6, 'temps');
    near(caution.terrainFt, 1000 + 1000 * d5, 1e-6, 'terrain');
    const warning = predictTerrainConflict(ahead([], 120, slope), { ...aircraft(3000), lat: LAT0, lng: LNG0 });
    assert.equal(warning.level, 'warning', 'marge 275,9 ft à 51,7 s');
  });
  test('croisière 600 ft au-dessus d\'une crête : rien', () => {
    const ridge = (d) => (d > 2.5 && d < 3.5 ? 2400 : 0);
    assert.equal(predictTerrainConflict(ahead([], 120, ridge), { ...aircraft(3000), lat: LAT0, lng: LNG0 }), null);
    assert.equal(predictTerrainConflict(ahead([], 120, ridge), { ...aircraft(2800), lat: LAT0, lng: LNG0 })?.level, 'caution', 'témoin : 400 ft');
  });
  test('descente vers la destination : rien dans son tour de piste', () => {
    // terrain à 500 ft, destination 3 NM devant ; 90 kt, 1 400 ft, −400 ft/min
    const flat = () => 500;
    const dest = { lat: latAt(3), lng: LNG0, elevationFt: 500 };
    const a = { ...aircraft(1400, -400, 90), lat: LAT0, lng: LNG0 };
    assert.equal(predictTerrainConflict(ahead([], 90, flat), a, [dest]), null);
    assert.equal(predictTerrainConflict(ahead([], 90, flat), a, [])?.level, 'caution', 'témoin sans le tour de piste');
    assert.equal(predictTerrainConflict(ahead([], 20, flat), { ...a, gsKt: 20 }, []), null, 'au sol');
  });
});

describe('états des alertes', () => {
  const entry = (key, level, entryS, inside = false) => ({ key, level, entryS, inside, name: key, kind: '', limits: '', frequency: '', unjudged: null });
  test('prévision rendue 4 s après la requête : entrée avancée de 4 s, 0,17 NM à 150 kt ; entrée passée = dedans', () => {
    const { zones, terrain } = shiftPredictions(
      [entry('A', 'warning', 64), { ...entry('B', 'info', 3), entryNm: 0.1 }, { ...entry('C', 'warning', 2), unjudged: 'qnh' }].map((z) => ({ entryNm: 1, ...z })),
      { level: 'caution', timeS: 50, distanceNm: 2 }, 4, 150);
    near(zones[0].entryS, 60, 1e-9, 'A');
    near(zones[0].entryNm, 1 - (4 * 150) / 3600, 1e-9, 'A NM');
    assert.deepEqual([zones[1].entryS, zones[1].entryNm, zones[1].inside], [0, 0, true]);
    assert.equal(zones[2].inside, false, 'non évaluable : jamais dite dedans');
    near(terrain.timeS, 46, 1e-9, 'relief');
  });
  test('zone R : annonce à 3 min, rappel à 1 min, une fois chacun ; rejet', () => {
    let now = 0;
    const a = new FlightAlerts({ clock: () => now });
    assert.deepEqual(a.update({ zones: [entry('R', 'warning', 200)] }).raised, []);
    now += 5000;
    let r = a.update({ zones: [entry('R', 'warning', 175)] });
    assert.deepEqual(r.raised.map((x) => x.stage), ['ahead']);
    now += 5000;
    assert.deepEqual(a.update({ zones: [entry('R', 'warning', 170)] }).raised, []);
    a.dismiss('R#ahead');
    now += 5000;
    r = a.update({ zones: [entry('R', 'warning', 100)] });
    assert.deepEqual(r.alerts, [], 'rejetée jusqu\'au rappel');
    now += 5000;
    r = a.update({ zones: [entry('R', 'warning', 58)] });
    assert.deepEqual(r.raised.map((x) => x.stage), ['final']);
    assert.equal(r.alerts.length, 1);
    const info = new FlightAlerts({ clock: () => now });
    info.update({ zones: [entry('D', 'info', 150)] });
    assert.deepEqual(info.update({ zones: [entry('D', 'info', 50)] }).raised, [], 'pas de rappel pour une zone contrôlée');
  });
  test('estime entre deux réponses : rappel à 1 min et entrée à l\'heure, pas au-delà de 12 s', () => {
    let now = 0;
    const a = new FlightAlerts({ clock: () => now });
    a.update({ zones: [entry('R', 'warning', 65)], gsKt: 150 });
    now = 4900;
    assert.deepEqual(a.tick().raised, [], '60,1 s : pas encore');
    now = 5100;
    assert.deepEqual(a.tick().raised.map((x) => x.stage), ['final']);
    assert.equal(Math.round(a.tick().alerts[0].entryS * 10) / 10, 59.9, 'décompte avancé');
    a.update({ zones: [entry('R', 'warning', 8)], gsKt: 150 });
    now = 13200;
    assert.deepEqual(a.tick().raised.map((x) => x.stage), ['inside'], 'entrée estimée 8,1 s plus tard');
    a.update({ zones: [entry('S', 'warning', 12)], gsKt: 150 });
    now = 13200 + 12500;
    assert.deepEqual(a.tick().raised, [], 'estime arrêtée au-delà de 12 s sans réponse');
  });
  test('zone acquittée (clairance) : silence dedans, de nouveau après en être sortie puis rentrée', () => {
    let now = 0;
    const a = new FlightAlerts({ clock: () => now });
    assert.deepEqual(a.update({ zones: [entry('R', 'warning', 0, true)] }).raised.map((x) => x.stage), ['inside']);
    a.acknowledge('R', 'clearance');
    for (let i = 0; i < 3; i += 1) {
      now += 5000;
      assert.deepEqual(a.update({ zones: [entry('R', 'warning', 0, true)] }).alerts, []);
    }
    now += 5000;
    a.update({ zones: [] });
    now += 11000;
    a.update({ zones: [entry('R', 'warning', 150)] });
    now += 5000;
    const r = a.update({ zones: [entry('R', 'warning', 0, true)] });
    assert.deepEqual(r.raised.map((x) => x.stage), ['inside'], 'rentrée après la sortie');
    a.acknowledge('R', 'flight');
    now += 5000;
    a.update({ zones: [] });
    now += 20000;
    a.update({ zones: [] });
    assert.deepEqual(a.update({ zones: [entry('R', 'warning', 0, true)] }).alerts, [], 'ignorée pour le vol');
  });
  test('relief : levé une fois, de nouveau quand il passe en alarme', () => {
    let now = 0;
    const a = new FlightAlerts({ clock: () => now });
    const t = (level) => ({ level, distanceNm: 2, timeS: 60, terrainFt: 2000, marginFt: 400 });
    assert.equal(a.update({ terrain: t('caution') }).raised.length, 1);
    a.dismiss('terrain');
    now += 3000;
    assert.deepEqual(a.update({ terrain: t('caution') }).alerts, []);
    now += 3000;
    assert.equal(a.update({ terrain: t('warning') }).raised[0].level, 'warning');
  });
  test('relief après une perte du flux : le même relief garde son rejet, un autre est levé', () => {
    // crête à 2 NM au nord ; « loin » : une autre crête 5 NM plus loin
    const crestAt = (nm) => ({ lat: latAt(nm), lng: LNG0, distanceNm: nm, timeS: nm * 30, terrainFt: 2000, marginFt: 400, endNm: nm + 0.5 });
    const t = (level, nm = 2) => ({ level, distanceNm: nm, timeS: nm * 30, terrainFt: 2000, marginFt: 400, crest: crestAt(nm) });
    const cases = [
      { name: 'rejeté, même crête', dismissed: true, back: t('caution'), raised: [], shown: [] },
      { name: 'rejeté, même crête un peu déplacée', dismissed: true, back: t('caution', 2.4), raised: [], shown: [] },
      { name: 'rejeté, passé en alarme', dismissed: true, back: t('warning'), raised: ['warning'], shown: ['warning'] },
      { name: 'rejeté, autre crête', dismissed: true, back: t('caution', 7), raised: ['caution'], shown: ['caution'] },
      { name: 'montré, même crête : remontré sans être relevé', dismissed: false, back: t('caution'), raised: [], shown: ['caution'] },
    ];
    for (const c of cases) {
      let now = 0;
      const a = new FlightAlerts({ clock: () => now });
      assert.deepEqual(a.update({ terrain: t('caution') }).raised.map((x) => x.level), ['caution'], c.name);
      if (c.dismissed) a.dismiss('terrain');
      now += 2000;
      a.clear();
      assert.deepEqual(a.tick().alerts, [], `${c.name} : rien montré pendant la perte`);
      now += 6000;
      const r = a.update({ terrain: c.back });
      assert.deepEqual(r.raised.map((x) => x.level), c.raised, `${c.name} : levées`);
      assert.deepEqual(r.alerts.map((x) => x.level), c.shown, `${c.name} : montrées`);
      now += 3000;
      assert.deepEqual(a.update({ terrain: c.back }).raised, [], `${c.name} : pas de nouvelle levée ensuite`);
    }
    // la perte suivie de 10 s sans relief : oublié, un relief revu est levé de nouveau
    let now = 0;
    const a = new FlightAlerts({ clock: () => now });
    a.update({ terrain: t('caution') });
    a.dismiss('terrain');
    a.clear();
    now += 1000;
    a.update({ terrain: null });
    now += 10000;
    a.update({ terrain: null });
    now += 1000;
    assert.deepEqual(a.update({ terrain: t('caution') }).raised.map((x) => x.level), ['caution']);
  });
});

describe('trace du vol et place des alertes', () => {
  test('une alerte levée en vol entre dans la trace, survit à la réduction, au document et au rejeu', async () => {
    const { FlightRecorder } = await import('../../frontend/src/js/flight/FlightRecorder.js');
    const { thinTrack } = await import('../../frontend/src/js/model/trackCodec.js');
    const { buildTrackDocument } = await import('../../frontend/src/js/storage/TrackRecorderManager.js');
    const { flightTrackGeoJson } = await import('../../frontend/src/js/map/FlightTrackLayer.js');
    const rec = new FlightRecorder();
    rec.begin('simulation');
    assert.equal(rec.onAlert({ tMs: NOW, lat: 45, lon: 4, altFt: 3000, kind: 'airspace', level: 'warning', text: 'X' }), false, 'sans trace ouverte, rien');
    const t0 = NOW;
    for (let i = 0; i < 400; i += 1) rec.onFix({ tMs: t0 + i * 1000, lat: 45 + i * 0.001, lon: 4, altFt: 3000 + i * 10, gsKt: 120 + (i % 5), trackDeg: i % 10 });
    assert.equal(rec.onAlert({ tMs: t0 + 200000, lat: 45.2, lon: 4, altFt: 3000.4, kind: 'terrain', level: 'caution', text: 'Relief devant' }), true);
    const closed = rec.finish();
    assert.deepEqual(closed.alerts, [{ tMs: t0 + 200000, lat: 45.2, lon: 4, altFt: 3000, kind: 'terrain', level: 'caution', text: 'Relief devant' }]);
    const thin = thinTrack(closed, 2000);
    assert.equal(thin.alerts.length, 1, 'jamais éclaircies');
    const doc = await buildTrackDocument(thin, { id: 'trk-a', findAirfield: async () => null });
    assert.equal(doc.alerts.length, 1);
    const points = flightTrackGeoJson(doc).features.filter((f) => f.properties.kind === 'alert');
    assert.deepEqual(points.map((f) => [f.geometry.coordinates, f.properties.level]), [[[4, 45.2], 'caution']]);
    const plain = await buildTrackDocument({ ...thin, alerts: undefined }, { id: 'trk-b', findAirfield: async () => null });
    assert.equal('alerts' in plain, false, 'sans alerte, le document reste tel qu\'avant');
  });
  test('pile d\'alertes hors de l\'avion et des commandes', () => {
    const view = { width: 1400, height: 900 };
    const plane = { left: 678, top: 428, right: 722, bottom: 472 };
    const badge = { left: 620, top: 64, right: 780, bottom: 88 };
    const hud = { left: 16, top: 830, right: 330, bottom: 876 };
    // centre sous le badge : 88 + 10 = 98 → y = 106 (pas de 8 px) ; hauteur 300 chevaucherait l'avion
    const tall = placeAlertStack(view, { width: 380, height: 300 }, [plane, badge, hud]);
    assert.deepEqual(tall, { left: 10, top: 10, fits: true }, 'à gauche, en haut');
    const small = placeAlertStack(view, { width: 380, height: 200 }, [badge, plane]);
    assert.deepEqual(small, { left: 10, top: 10, fits: true });
    const centre = placeAlertStack(view, { width: 380, height: 200 }, [plane]);
    assert.deepEqual(centre, { left: 510, top: 10, fits: true });
    const none = placeAlertStack({ width: 400, height: 300 }, { width: 380, height: 280 }, [{ left: 0, top: 0, right: 400, bottom: 300 }]);
    assert.equal(none.fits, false);
  });
});
