// Règles de l'outil météo, des METAR/TAF, de la météo le long de la route et du météogramme.
import { describe, it, beforeEach } from 'node:test';
import assert from 'node:assert/strict';

import { installBridge, removeBridge } from './helpers/bridge-stub.mjs';

const JS = new URL('../../frontend/src/js/', import.meta.url).href;
const S = await import(`${JS}weather/WeatherSettings.js`);
const M = await import(`${JS}weather/MetarTafLayer.js`);
const P = await import(`${JS}profile/WeatherProfile.js`);
const G = await import(`${JS}weather/PointMeteogram.js`);
const panel = await import(`${JS}ui/MeteogramPanel.js`);

const H = 3600 * 1000;

describe('réglages et échéances de l’outil météo', () => {
  const runAt = Date.parse('2026-07-22T12:00:00Z');
  const manifest = { runId: 'R2', runAt: '2026-07-22T12:00:00Z', validTimes: [0, 6, 12, 24, 36, 48].map((h) => runAt / 1000 + h * 3600) };
  const options = S.forecastOptionsFromManifest(manifest);
  it('options en millisecondes, heures comptées depuis le run', () => {
    assert.deepEqual(options.map((o) => o.forecastHour), [0, 6, 12, 24, 36, 48]);
    assert.equal(options[0].timestamp, runAt);
  });
  it('réglages d’un autre run, 24 h : l’échéance publiée la plus proche de maintenant + 24 h', () => {
    const now = runAt + 7 * H;
    const saved = S.upgradeStoredSettings({ forecastHour: 24, forecastRunId: 'R1', forecastTimestamp: 1 });
    assert.equal(options[S.manifestOptionIndex(saved, options, 'R2', now)].timestamp, runAt + 36 * H);
    const sameRun = { ...saved, forecastRunId: 'R2', forecastTimestamp: runAt + 12 * H };
    assert.equal(options[S.manifestOptionIndex(sameRun, options, 'R2', now)].timestamp, runAt + 12 * H, 'même run : l’échéance enregistrée');
  });
  it('transparence 80 % → opacité 0,2 ; hors bornes ou non numérique ramenée', () => {
    const base = S.upgradeStoredSettings({});
    const at = (v) => S.applySettingsPatch(base, { transparency: v }, { options, runId: 'R2', now: runAt }).settings.transparency;
    assert.equal(S.opacityForTransparency(at(80)), 0.2);
    assert.deepEqual([at(95), at(-3), at('x'), at(12.6)], [80, 0, 0, 13]);
  });
  it('niveaux : dix choix dans l’ordre ; un ancien indice seul suit la liste d’origine', () => {
    assert.deepEqual(S.WEATHER_LEVELS.map((l) => l.label), ['10 m', '350 ft', '2 500 ft', 'FL050', 'FL100', 'FL140', 'FL180', 'FL240', 'FL300', 'FL340']);
    assert.equal(S.upgradeStoredSettings({ altitudeIndex: 2 }).altitudeValue, '700hPa');
    assert.equal(S.upgradeStoredSettings({ altitudeIndex: 9 }).altitudeValue, '700hPa');
  });
  for (const [labels, text] of [[['Température', 'Isobares'], 'température et isobares'], [['Vent', 'Température', 'Isobares'], 'vent, température et isobares'], [['Vent'], 'vent']]) {
    it(`libellés ${labels.join(', ')}`, () => assert.equal(S.joinLayerLabels(labels, 'et'), text));
  }
});

describe('réaffichage d’une couche sans rechargement', () => {
  const T1 = Date.parse('2026-07-22T12:00:00Z');
  const T2 = T1 + 3 * H;
  const grid = { timestamp: T2, level: '850hPa' };
  const at = (timestamp, runId = 'R2', extra = {}) => ({ timestamp, runId, ...extra });
  const ctx = (configured) => ({ grid, timestamp: T2, level: '850hPa', runId: 'R2', configured });
  const cases = [
    ['nuages configurés pour l’échéance et le run affichés', ['cloud'], { cloud: at(T2) }, true],
    ['nuages masqués puis échéance avancée : ceux de l’heure d’avant se rechargent', ['wind', 'cloud'], { wind: at(T2, 'R2', { level: '850hPa' }), cloud: at(T1) }, false],
    ['après passage au run suivant : la température de l’ancien run se recharge', ['temperature'], { temperature: at(T2, 'R1') }, false],
    ['vent à un autre niveau', ['wind'], { wind: at(T2, 'R2', { level: '700hPa' }) }, false],
    ['jamais configurée', ['isobars'], {}, false],
    ['isobares et température à jour', ['isobars', 'temperature'], { isobars: at(T2), temperature: at(T2) }, true],
  ];
  for (const [name, layers, configured, want] of cases) {
    it(name, () => assert.equal(S.canRestoreWeatherLayers(layers, ctx(configured)), want));
  }
  it('rien d’affiché à cette échéance : chargement', () => {
    assert.equal(S.canRestoreWeatherLayers(['cloud'], { ...ctx({ cloud: at(T2) }), grid: { timestamp: T1 } }), false);
    assert.equal(S.canRestoreWeatherLayers(['cloud'], { ...ctx({ cloud: at(T2) }), grid: null }), false);
  });
});

describe('METAR/TAF', () => {
  beforeEach(() => removeBridge());
  for (const [m, text] of [[17, '17 min'], [287, '04:47'], [2880, '2 jours'], [1440, '1 jour'], ['x', '']]) {
    it(`âge ${m} → ${JSON.stringify(text)}`, () => assert.equal(M.formatNoaaAgeMinutes(m), text));
  }
  const at = (iso) => Date.parse(iso);
  const ages = [
    ['METAR de 06:00 à 06:30', () => M.metarAgeStatus({ raw: 'LFPG 150600Z 27010KT' }, at('2026-07-15T06:30:00Z')), { minutes: 30, expired: false }],
    ['METAR de 06:00 à 07:01', () => M.metarAgeStatus({ raw: 'LFPG 150600Z 27010KT' }, at('2026-07-15T07:01:00Z')), { minutes: 61, expired: true }],
    ['TAF 1506/1512 à 06:30', () => M.tafAgeStatus({ raw: 'TAF LFPG 150500Z 1506/1512 27010KT' }, at('2026-07-15T06:30:00Z')), { minutes: 90, expired: false }],
    ['TAF 1506/1512 à 12:01', () => M.tafAgeStatus({ raw: 'TAF LFPG 150500Z 1506/1512 27010KT' }, at('2026-07-15T12:01:00Z')), { minutes: 421, expired: true }],
    ['TAF jugé par validTimeTo', () => M.tafAgeStatus({ raw: 'TAF LFPG 150500Z 1506/1512', validTimeTo: '2026-07-15 18:00' }, at('2026-07-15T12:01:00Z')), { minutes: 421, expired: false }],
  ];
  for (const [name, run, expected] of ages) it(name, () => assert.deepEqual(run(), expected));
  it('normalisation : code K1 ignoré, le second LFPG gagne, catégorie inconnue vidée', () => {
    const n = M.normalizeNoaaMetarTafPayload({ metars: [{ icaoId: 'K1', rawOb: 'x' }, { icaoId: 'lfpg', rawOb: ' A ', fltCat: 'XX' }, { icao: 'LFPG', rawOb: 'B', fltCat: 'IFR' }, 'bad'], tafs: [{ id: 'LFPG', rawTAF: 'T' }] });
    assert.deepEqual(Object.keys(n.metars), ['LFPG']);
    assert.equal(n.metars.LFPG.raw, 'B');
    assert.equal(n.metars.LFPG.fltCat, 'IFR');
    assert.equal(n.tafs.LFPG.raw, 'T');
  });
  it('aérodromes : code ICAO des propriétés, pays, tri, premier de chaque code', () => {
    const f = (props, c = [2, 49]) => ({ type: 'Feature', geometry: { type: 'Point', coordinates: c }, properties: props });
    const list = M.airportsFromFeatures([f({ icao: 'lfpg', name: 'Roissy', _skarvelCountry: 'fr' }), f({ ident: 'KJFK', country: 'US' }), f({ icao: 'LFPG', name: 'doublon' }), f({ icao: 'X1' }), f({ icaoCode: 'LFBO', country: 'France' })]);
    assert.deepEqual(list.map((a) => [a.icao, a.country, a.name]), [['KJFK', 'US', 'KJFK'], ['LFBO', 'AIP', 'LFBO'], ['LFPG', 'FR', 'Roissy']]);
  });
  it('450 aérodromes : trois appels de 200, 200 et 50, progression 1/3 à 3/3, puis le cache', async () => {
    let now = 5_000_000;
    const calls = [];
    M.setMetarTafEnvironment({ clock: () => now, call: async (cmd, args) => { calls.push(args.ids.length); return { metars: args.ids.map((id) => ({ icaoId: id, rawOb: `${id} 150600Z` })), tafs: [] }; } });
    const airports = Array.from({ length: 450 }, (_, i) => ({ icao: `A${String(i).padStart(3, '0')}`, country: 'FR' }));
    const progress = [];
    const first = await M.loadMetarTafForAirports(airports, (p) => progress.push(`${p.completedRequests}/${p.totalRequests}`));
    assert.deepEqual(calls, [200, 200, 50]);
    assert.deepEqual(progress, ['1/3', '2/3', '3/3']);
    assert.equal(first.fromCache, false);
    assert.equal(Object.keys(first.metars).length, 450);
    now += 10 * 60 * 1000;
    const again = await M.loadMetarTafForAirports(airports);
    assert.equal(again.fromCache, true);
    assert.equal(again.ageMs, 10 * 60 * 1000);
    assert.equal(calls.length, 3);
    now += 25 * 60 * 1000;
    await M.loadMetarTafForAirports(airports);
    assert.equal(calls.length, 6, 'au-delà de 30 minutes, nouvelle requête');
  });
  it('un lot en échec fait échouer tout le chargement ; hors application, le message dédié', async () => {
    M.setMetarTafEnvironment({ call: async () => { throw new Error('NOAA indisponible'); } });
    await assert.rejects(M.loadMetarTafForAirports([{ icao: 'LFPG' }]), { message: 'NOAA indisponible' });
    const empty = await M.loadMetarTafForAirports([{ icao: 'K1' }]);
    assert.deepEqual(empty, { metars: {}, tafs: {}, fromCache: false, ageMs: null });
  });
  it('la carte échappe le texte brut et le nom', () => {
    const html = M.metarTafCardHtml({ icao: 'LFPG', name: '<b>x</b>' }, { raw: 'LFPG <script>', fltCat: 'VFR' }, null, 0);
    assert.ok(!html.includes('<script>') && !html.includes('<b>x</b>'));
    assert.ok(html.includes('metar-taf-decode-btn'));
    assert.ok(M.metarTafCardHtml({ icao: 'LFPG', name: 'n' }, null, null).includes('Donnée indisponible.'));
  });
});

describe('météo le long de la route', () => {
  for (const [nm, expected] of [[12, [0, 5, 10, 12]], [10, [0, 5, 10]], [0.4, [0, 0.4]]]) {
    it(`${nm} NM → ${expected.join(', ')}`, () => assert.deepEqual(P.weatherSampleDistances(nm, 5), expected));
  }
  for (const [bearing, expected] of [[180, 20], [360, -20], [90, 0]]) {
    it(`vent 20 kt du 360 sur une route au ${bearing} → ${expected} kt`, () => assert.ok(Math.abs(P.windComponentAlongRoute(20, 360, bearing) - expected) < 1e-9));
  }
  const sample = { lat: 46, lng: 2, bearingDeg: 0, terrainFt: 500, surfaceAltitudeFt: 500 + 32.8084 };
  const answer = (rh, z850 = 1500) => {
    const hourly = { time: [1000], wind_speed_10m: [10], wind_direction_10m: [270], temperature_2m: [15], cloud_cover: [50], cloud_ceiling_agl_m: [300], precipitation: [0] };
    for (const [hpa, z, t] of [[1000, 110, 14], [925, 800, 10], [850, z850, 6], [700, 3000, -2]]) {
      Object.assign(hourly, { [`geopotential_height_${hpa}hPa`]: [z], [`temperature_${hpa}hPa`]: [t], [`relative_humidity_${hpa}hPa`]: [rh(hpa)], [`wind_speed_${hpa}hPa`]: [20], [`wind_direction_${hpa}hPa`]: [270], [`cloud_cover_${hpa}hPa`]: [0] });
    }
    return { hourly, skarvel: { zoneId: 'N45E000' } };
  };
  it('un niveau sous la surface n’est pas un niveau source', () => {
    const levels = P.sourceLevelsForForecast(sample, answer(() => 50), 1000);
    assert.deepEqual(levels.map((l) => l.key).slice(0, 4), ['surface', '925hPa', '850hPa', '700hPa']);
    assert.ok(!levels.some((l) => l.key === '1000hPa'));
    assert.ok(Math.abs(levels.find((l) => l.key === '600hPa').altitudeFt - 4200 * 3.280839895) < 1e-6, 'altitude standard sans géopotentiel');
  });
  it('plafond : humidité de 85 % seulement à 925 hPa → près de ce niveau', () => {
    const col = P.buildWeatherColumn(sample, answer((hpa) => (hpa === 925 ? 95 : 60)), 1000);
    assert.ok(col.ceilingAltitudeFt > 1500 && col.ceilingAltitudeFt < 3300, String(col.ceilingAltitudeFt));
  });
  it('plafond : 75 % partout → aucun, même avec un diagnostic publié de 300 m', () => {
    assert.equal(P.buildWeatherColumn(sample, answer(() => 75), 1000).ceilingAltitudeFt, null);
  });
  it('plafond sans humidité : diagnostic de 300 m sur 500 ft → 1484,25 ft ; diagnostic 0 → aucun', () => {
    assert.ok(Math.abs(P.columnCeilingAltitudeFt([], sample, 300) - (500 + 984.2519685)) < 1e-6);
    assert.equal(P.columnCeilingAltitudeFt([], sample, 0), null);
  });
  it('colonne : vents interpolés en vecteurs, composante signée, lignes sous le sol écartées', () => {
    const col = P.buildWeatherColumn(sample, answer(() => 50), 1000);
    const row = col.levels.find((l) => l.key === 'ft2000');
    assert.ok(Math.abs(row.directionDeg - 270) < 1e-6);
    assert.ok(Math.abs(row.componentKt) < 1e-9, 'vent de travers sur une route au nord');
    assert.equal(col.levels.find((l) => l.key === 'surface').altitudeFt, sample.surfaceAltitudeFt);
    assert.equal(col.weatherZoneId, 'N45E000');
  });
});

describe('météogramme', () => {
  for (const [t, h, expected] of [[20, 100, 20], [20, 0, null], [20, null, null], [20, '', null]]) {
    it(`point de rosée ${t} °C, ${JSON.stringify(h)} %`, () => {
      const v = G.dewPointC(t, h);
      if (expected === null) assert.equal(v, null);
      else assert.ok(Math.abs(v - expected) < 1e-9);
    });
  }
  it('une réponse sans hauteur à 850 hPa donne une échéance sans niveau 850', () => {
    const hourly = { time: [100], temperature_2m: [10] };
    for (const hpa of G.METEOGRAM_PRESSURE_LEVELS_HPA) hourly[`geopotential_height_${hpa}hPa`] = [hpa === 850 ? null : 1000];
    assert.ok(!G.buildMeteogramStep({ hourly }, 100).levels.some((l) => l.hpa === 850));
    assert.equal(G.buildMeteogramStep({ hourly: {} }, 100), null);
  });
  it('seules les échéances de profil qui ont une archive', () => {
    assert.deepEqual(G.meteogramForecastTimestamps({ profileTiles: { forecasts: { 20: { key: 'b.pmtiles' }, 10: { key: 'a.pmtiles' }, 30: {} } } }), [10000, 20000]);
  });
  const ceilings = [
    ['2 400 ft sur un terrain de 600 ft', { ceilingAltitudeFt: 2400, levels: [] }, 600, { text: '1800', cls: 'mg-base-mid', title: '1800 ft AGL · 2400 ft AMSL' }],
    ['humidité sans couche fragmentée, diagnostic 900 ft', { ceilingAltitudeFt: null, ceilingAglFt: 900, levels: [{ relativeHumidityPct: 50 }] }, 600, { text: '--', cls: '', title: '' }],
    ['diagnostic publié à 0', { ceilingAltitudeFt: null, ceilingAglFt: 0, levels: [] }, 600, { text: '--', cls: '', title: '' }],
    ['sans terrain : altitude annoncée AMSL, jamais AGL', { ceilingAltitudeFt: 2400, levels: [] }, null, { text: '2400', cls: 'mg-base-mid', title: '2400 ft AMSL' }],
    ['diagnostic au-dessus du sol, terrain inconnu', { ceilingAltitudeFt: null, ceilingAglFt: 1200, levels: [] }, null, { text: '1200', cls: 'mg-base-low', title: '1200 ft AGL' }],
  ];
  for (const [name, step, terrain, expected] of ceilings) {
    it(`plafond : ${name}`, () => assert.deepEqual(panel.ceilingCellText(G.meteogramCeiling(step, terrain)), expected));
  }
  it('de 23 h à 2 h, heure locale : deux journées', () => {
    const base = new Date(2026, 6, 22, 23, 0, 0).getTime();
    const groups = G.meteogramDayGroups([0, 1, 2, 3].map((h) => ({ timestamp: base + h * H })));
    assert.deepEqual(groups.map((g) => [g.from, g.to, g.count]), [[0, 0, 1], [1, 3, 3]]);
  });
  it('graphique : rien sans échéance ; sans pluie ni barre ni étiquette ; une barbule par échéance', () => {
    assert.equal(panel.buildMeteogramSvg([]), '');
    const step = (i, extra = {}) => ({ timestamp: i * 3 * H, temperatureC: 10, dewPointC: 5, windSpeedKt: 15, windDirectionDeg: 270, cloudCoverPct: 10, precipitationMmH: 0, pressureHpa: 1013, levels: [], ceilingAltitudeFt: null, ...extra });
    const dry = panel.buildMeteogramSvg([step(0), step(1)]);
    assert.ok(!dry.includes('mg-rain-bar') && !dry.includes('mg-rain-label'));
    assert.equal((dry.match(/class="mg-barb"/g) ?? []).length, 2);
    const wet = panel.buildMeteogramSvg([step(0, { windDirectionDeg: 90 }), step(1, { precipitationMmH: 3 })]);
    assert.ok(wet.includes('3.0 mm/h'));
  });
});
