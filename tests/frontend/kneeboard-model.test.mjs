// Modèle du kneeboard : mise en forme, détails d'aérodrome openAIP, éphémérides, fréquences des
// espaces traversés, aérodromes en route, notes VOR et pages carte le long de la route.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { kneeboardMapPages, navNameFrom, buildKneeboardModel } from '../../frontend/src/js/print/KneeboardModel.js';
import { f3, fNm, fMS, fHM, fThousands, fFreq, pdfSafe } from '../../frontend/src/js/print/kneeboardFormat.js';
import {
  vacDetails, airfieldFreqList, airfieldSummary, ephemeris, enrouteCandidates, vorNotes,
} from '../../frontend/src/js/print/kneeboardAirfields.js';
import {
  mergeAirspaceFreqs, routeAirspaceFreqs, limitLabel, baseAirspaceName,
} from '../../frontend/src/js/print/kneeboardAirspaces.js';
import {
  datacardFuel, meanCruiseAltitudeFt, windCorrectedHeading, legWindKt, headingColumnTitle,
} from '../../frontend/src/js/print/kneeboardNavLog.js';
import { state } from '../../frontend/src/js/state.js';
import { routeNeighbours } from '../../frontend/src/js/route/RouteNeighbours.js';
import { routeSummary } from '../../frontend/src/js/route/routeSummary.js';
import { getSelectedAircraftProfile, updateSelectedAircraftProfile } from '../../frontend/src/js/storage/AircraftManager.js';
import { addUserWaypoint, deleteUserWaypoint } from '../../frontend/src/js/storage/UserWaypointsManager.js';
import { pageBoundsFromCenter } from '../../frontend/src/js/print/printGeometry.js';
import { EARTH_RADIUS_NM } from '../../frontend/src/js/utils/geo.js';

const near = (a, b, tol, label) => assert.ok(Math.abs(a - b) <= tol, `${label} : ${a} attendu ${b}`);
const NM_PER_DEG = (EARTH_RADIUS_NM * Math.PI) / 180;
const pt = (lng, lat, properties) => ({ type: 'Feature', geometry: { type: 'Point', coordinates: [lng, lat] }, properties });

describe('mise en forme', () => {
  test('caps, distances, durées, milliers, fréquences, texte sûr', () => {
    const cases = [
      [f3(7), '007'], [f3(null), ''], [fNm(12.6), '13'], [fNm(undefined), ''],
      [fMS(6.5), '06:30'], [fMS(0.999), '01:00'], [fMS(null), ''], [fHM(125.4), '2h05'], [fHM(59.6), '1h00'],
      [fThousands(1050), '1 050'], [fThousands(1234567), '1 234 567'], [fThousands(-2500), '-2 500'],
      [fFreq(119.25), '119.250'], [fFreq('122.1'), '122.100'], [fFreq('RADIO'), 'RADIO'],
      [pdfSafe('LFPN ▸ LFAQ → A ◀ • B'), 'LFPN » LFAQ » A « · B'],
    ];
    for (const [got, want] of cases) assert.equal(got, want);
    assert.ok(!fThousands(1050).includes('\u202f'), 'espace ASCII, pas l’espace fine');
  });

  test('nom de navigation : le sien, sinon les extrémités', () => {
    assert.equal(navNameFrom('  Vol du jour ', 'A', 'B'), 'Vol du jour');
    assert.equal(navNameFrom('', '', 'LFPN'), 'LFPN');
    assert.equal(navNameFrom(null, 'LFPN', ''), 'LFPN');
    assert.equal(navNameFrom('', 'LFPN', 'LFAQ'), 'LFPN ▸ LFAQ');
  });
});

describe('aérodrome', () => {
  const feature = pt(2.1083, 48.752, {
    icaoCode: 'LFPN', name: 'TOUSSUS LE NOBLE', elevation: { value: 152, unit: 0 }, magneticDeclination: 1.5,
    frequencies: [
      { value: '121.800', type: 9, name: 'SOL' },
      { value: '119.250', type: 14, name: 'TOUR', primary: true },
      { value: '', type: 15, name: 'vide' },
      { value: '127.450', type: 15, name: 'ATIS' },
      { value: '120.000', type: 99, name: 'X' },
    ],
    runways: [
      { designator: '07L', trueHeading: 68, dimension: { length: { value: 1100 }, width: { value: 30 } }, surface: { mainComposite: 0 }, declaredDistance: { tora: { value: 1050 } }, mainRunway: true, turnDirection: 1, pilotCtrlLighting: true },
      { designator: '25R', trueHeading: 248, surface: { mainComposite: 2 }, takeOffOnly: true },
    ],
  });

  test('détails : altitude, hPa, déclinaison, coordonnées, fréquences, pistes', () => {
    const d = vacDetails(feature, Date.UTC(2026, 5, 21));
    assert.deepEqual([d.elevFt, d.elevM, d.hpa], [499, 152, 19]);
    assert.equal(d.declText, '1.5°E');
    assert.equal(d.coordText, "N48°45.12'  E002°06.50'");
    assert.deepEqual(d.freqs.map((f) => `${f.tag} ${f.value}`), ['TWR 119.250', 'GND 121.800', 'ATIS 127.450', 'FREQ 120.000']);
    assert.deepEqual(d.runways[0], { desig: '07L', hdg: '068°', dim: '1 100 × 30 m', surf: 'Asphalte', tora: 1050, lda: null, main: true, extras: 'Tour gauche · Éclairage pilotable' });
    assert.deepEqual([d.runways[1].dim, d.runways[1].surf, d.runways[1].extras], ['', 'Herbe', 'Décollage seul']);
    assert.match(d.eph.sunrise, /^\d\d:\d\d$/);
    assert.equal(vacDetails(pt(0, 0, { elevation: 500, elevationUnit: 'ft', magneticDeclination: -2 })).declText, '2°W');
  });

  test('résumé datacard : TWR selon la priorité, pistes distinctes', () => {
    const s = airfieldSummary(feature);
    assert.deepEqual(s, { icao: 'LFPN', name: 'TOUSSUS LE NOBLE', gnd: '121.800', twr: '119.250', atis: '127.450', rwy: '07L/25R', elevFt: 499 });
    assert.equal(airfieldSummary(null).icao, '');
    const many = pt(0, 0, { frequencies: Array.from({ length: 10 }, (_, i) => ({ value: 118 + i, type: 1 })) });
    assert.equal(airfieldFreqList(many).length, 8);
  });

  test('éphémérides : jour polaire sans coucher', () => {
    const polar = ephemeris(78, 15, Date.UTC(2026, 5, 21));
    assert.equal(polar.sunset, '—');
    const paris = ephemeris(48.85, 2.35, Date.UTC(2026, 5, 21));
    assert.ok(paris.dawn < paris.sunrise && paris.sunset < paris.dusk, JSON.stringify(paris));
  });
});

describe('fréquences des espaces traversés', () => {
  const rec = (name, value, lowerFt, upperFt) => ({ name, value, lowerFt, upperFt, lower: String(lowerFt), upper: String(upperFt) });

  test('noms de base et fusion par fréquence', () => {
    assert.deepEqual(['TMA AJACCIO 1', 'SIV BALE 1.1', 'CTR 2B', 'ZONE A'].map(baseAirspaceName), ['TMA AJACCIO', 'SIV BALE', 'CTR', 'ZONE A']);
    const merged = mergeAirspaceFreqs([rec('SIV BALE 1.2', '125.3', 3000, 6500), rec('SIV BALE 1.1', '125.3', 0, 4500), rec('SIV BALE 2', '118.1', 5000, 9000)]);
    assert.deepEqual(merged.map((r) => [r.name, r.value, r.lowerFt, r.upperFt]), [['SIV BALE', '125.3', 0, 6500], ['SIV BALE', '118.1', 5000, 9000]]);
  });

  test('libellés de limites', () => {
    assert.deepEqual([
      limitLabel({ value: 115, unit: 6 }), limitLabel({ value: 0, unit: 1, referenceDatum: 0 }),
      limitLabel({ value: 1500, unit: 1, referenceDatum: 0 }), limitLabel({ value: 4500, unit: 1, referenceDatum: 1 }),
      limitLabel({ value: 1000, unit: 0, referenceDatum: 1 }), limitLabel({ value: 150, unit: 0, referenceDatum: 0 }),
    ], ['FL115', 'SFC', '1500 ft AGL', '4500 ft', '3281 ft', '492 ft AGL'], '1000 m = 3281 ft, 150 m = 492 ft');
  });

  test('zone trop haute écartée, SIV gardé, boîte hors route écartée', () => {
    const square = (x0, y0, x1, y1) => ({ type: 'Polygon', coordinates: [[[x0, y0], [x1, y0], [x1, y1], [x0, y1], [x0, y0]]] });
    const asp = (name, type, lower, geometry, freqs) => ({ type: 'Feature', geometry, properties: { name, type, lowerLimit: lower, upperLimit: { value: 195, unit: 6 }, frequencies: freqs } });
    const f = [
      asp('TMA HAUTE', 7, { value: 115, unit: 6 }, square(0, 0, 2, 2), [{ value: '120.1', primary: true }]),
      asp('TMA BASSE', 7, { value: 1500, unit: 1, referenceDatum: 1 }, square(0, 0, 2, 2), [{ value: '121.0' }, { value: '134.0', primary: true }]),
      asp('SIV HAUT', 33, { value: 115, unit: 6 }, square(0, 0, 2, 2), [{ value: '125.3' }, { value: '126.0' }]),
      asp('CTR LOIN', 4, { value: 0, unit: 1, referenceDatum: 0 }, square(10, 10, 11, 11), [{ value: '118.0' }]),
      asp('R 45', 1, { value: 0, unit: 1, referenceDatum: 0 }, square(0, 0, 2, 2), [{ value: '123.0' }]),
    ];
    const route = [{ lat: 1, lng: 0.5 }, { lat: 1, lng: 1.5 }];
    const seen = [];
    const out = routeAirspaceFreqs(f, route, { maxProfileFt: 4500, intersects: (line, feat) => (seen.push(feat.properties.name), true) });
    assert.deepEqual(out.zones.map((r) => `${r.tag} ${r.name} ${r.value}`), ['TMA TMA BASSE 134.000']);
    assert.deepEqual(out.info.map((r) => r.value), ['125.300', '126.000']);
    assert.ok(!seen.includes('CTR LOIN'), 'pré-filtre par boîte avant l’intersection exacte');
    assert.deepEqual(routeAirspaceFreqs(f, route.slice(0, 1), { intersects: () => true }), { info: [], zones: [] });
  });
});

describe('aérodromes en route et VOR', () => {
  // Branche est-ouest à l'équateur : 1/60° de latitude = 1 NM dans la projection locale.
  const route = [{ lat: 0, lng: 0 }, { lat: 0, lng: 2 }];

  test('couloir de 8 NM inclus, tri le long de la route, 6 au plus, connus exclus', () => {
    const at8 = pt(1, 8 / 60, { icaoCode: 'AAAA' });
    const at81 = pt(1, 8.1 / 60, { icaoCode: 'BBBB' });
    assert.deepEqual(enrouteCandidates([at8, at81], route).map((c) => c.icao), ['AAAA']);
    const nine = Array.from({ length: 9 }, (_, i) => pt(1.8 - i * 0.2, 0.01, { icaoCode: `LF${String.fromCharCode(65 + i)}A` }));
    const kept = enrouteCandidates([...nine, pt(0.05, 0, { icaoCode: 'LFDP' })], route, new Set(['LFDP']));
    assert.deepEqual(kept.map((c) => c.icao), ['LFIA', 'LFHA', 'LFGA', 'LFFA', 'LFEA', 'LFDA']);
  });

  test('VOR à 100 NM gardé, à 100,1 NM non ; les 2 plus proches', () => {
    const p = { lat: 45, lng: 5 };
    const vor = (ident, nm) => ({ ident, freq: 117.2, latlng: { lat: 45 + nm / NM_PER_DEG, lng: 5 }, declination: 0 });
    assert.deepEqual(vorNotes(p, [vor('AAA', 100), vor('BBB', 100.1)]), ['AAA 117,20 180°/100']);
    assert.deepEqual(vorNotes(p, [vor('FAR', 60), vor('MID', 30), vor('NEAR', 10)]).map((s) => s.split(' ')[0]), ['NEAR', 'MID']);
    const withDecl = vorNotes(p, [{ ...vor('DEC', 10), declination: 2 }]);
    assert.equal(withDecl[0], 'DEC 117,20 178°/10');
  });
});

describe('pages carte du kneeboard', () => {
  test('route courte : une page centrée', () => {
    const pages = kneeboardMapPages([{ lat: 48.75, lng: 2.1 }, { lat: 48.8, lng: 2.3 }], 250000);
    assert.equal(pages.length, 1);
    assert.ok(Math.abs(pages[0].lat - 48.775) < 1e-9 && Math.abs(pages[0].lng - 2.2) < 1e-9);
  });

  test('route longue : au plus 8 pages, dans l’ordre du parcours, chacune touchée par la route', () => {
    const route = [{ lat: 43, lng: -1 }, { lat: 46, lng: 3 }, { lat: 49, lng: -0.5 }];
    const pages = kneeboardMapPages(route, 250000);
    assert.equal(pages.length, 8);
    const first = pageBoundsFromCenter(pages[0], 250000, 148, 210);
    assert.ok(first.se.lat <= 43 && first.nw.lat >= 43 && first.nw.lng <= -1 && first.se.lng >= -1, 'la première page contient le départ');
  });
});

describe('datacard : carburant et caps', () => {
  // Avion : 100 kt, 20 L/h au niveau de la mer et 36 L/h à 8000 ft (2 L/h par 1000 ft),
  // altitude par défaut 2000 ft ; roulage 5 L, réserve 30 min, marge 10 % ; deux réservoirs
  // de 80 L chargés à 30 et 25 L (2 L inutilisables chacun) : 55 L chargés, 51 L utilisables.
  const aircraft = {
    schemaVersion: 2, id: 'kb-fuel', name: 'F-GKBF', registration: 'F-GKBF', defaultAltitudeFt: 2000,
    performance: { cruise: { selectedProfileId: 'c', profiles: [{ id: 'c', name: 'Éco', entries: [{ altitudeFt: 0, speedKt: 100, burnLph: 20 }, { altitudeFt: 8000, speedKt: 100, burnLph: 36 }] }] } },
    fuel: {
      tanks: [{ id: 'l', name: 'G', capacityL: 80, defaultQtyL: 30, unusableL: 2 }, { id: 'r', name: 'D', capacityL: 80, defaultQtyL: 25, unusableL: 2 }],
      consumption: { taxiTakeoffL: 5, landingL: 0, holdingMin: 0, reserveMin: 30, contingencyPercent: 10 },
    },
  };
  // Route à l'équateur de 0° à 1° E : 3440,065 NM × π/180 = 60,0405 NM ; dégagement à 1,25° E :
  // 15,0101 NM. Profil : palier à 2000 ft sur 20 NM puis à 6000 ft (32 L/h) jusqu'à l'arrivée.
  const D = 60.0405;
  const plan = {
    points: [{ distanceNm: 0, altitudeFt: 2000 }, { distanceNm: 20, altitudeFt: 2000 }, { distanceNm: 20, altitudeFt: 6000 }, { distanceNm: D, altitudeFt: 6000 }],
    segments: [
      { fromNm: 0, toNm: 20, fromAltitudeFt: 2000, toAltitudeFt: 2000 },
      { fromNm: 20, toNm: D, fromAltitudeFt: 6000, toAltitudeFt: 6000 },
    ],
  };

  test('altitude moyenne de croisière : paliers pondérés par leur longueur', () => {
    const climb = { fromNm: 0, toNm: 5, fromAltitudeFt: 0, toAltitudeFt: 3000 };
    const cases = [
      [[climb, { fromNm: 5, toNm: 15, fromAltitudeFt: 3000, toAltitudeFt: 3000 }, { fromNm: 15, toNm: 45, fromAltitudeFt: 5000, toAltitudeFt: 5000 }], 0, 4500],
      [[climb], 2500, 2500],
      [[], undefined, 0],
      [null, 1800, 1800],
    ];
    for (const [segments, def, want] of cases) assert.equal(meanCruiseAltitudeFt(segments, def), want);
  });

  test('FOB, MIN, AUTON, CONSO : ceux du panneau de la route, et l’exemple fait à la main', async () => {
    routeNeighbours.buildVerticalPlanProfile = () => plan;
    try {
      await updateSelectedAircraftProfile(() => structuredClone(aircraft));
      Object.assign(state, {
        routePoints: [{ lat: 0, lng: 0 }, { lat: 0, lng: 1 }], alternateAirport: { lat: 0, lng: 1.25 },
        verticalPlan: {}, useForecastWind: false, routeWindSamples: null, currentNavName: 'Essai',
      });
      const { fuel } = await buildKneeboardModel();
      // Étape : 20 NM à 24 L/h + 40,0405 NM à 32 L/h, à 100 kt = 4,8 + 12,813 = 17,613 L ;
      // dégagement 15,0101 NM à 24 L/h (altitude par défaut) = 3,602 L ; réserve 30 min à 24 L/h
      // = 12 L ; marge 10 % de l'étape = 1,761 L. Minimum = 5 + 17,613 + 3,602 + 12 + 1,761 = 39,977 L.
      near(fuel.minL, 39.977, 0.01, 'MIN');
      assert.equal(fuel.fobL, 55, 'FOB = carburant chargé, pas la capacité');
      // Altitude moyenne (20 × 2000 + 40,0405 × 6000) / 60,0405 = 4667,6 ft → 29,335 L/h.
      near(fuel.consoLph, 29.335, 0.01, 'CONSO');
      // Autonomie : 51 L utilisables / 29,335 L/h = 104,3 min (1h44).
      near(fuel.autonMin, 104.31, 0.05, 'AUTON');
      assert.equal(fHM(fuel.autonMin), '1h44');
      const panel = routeSummary(getSelectedAircraftProfile(), state.routePoints, state);
      assert.deepEqual([fuel.minL, fuel.fobL], [panel.minimum, panel.loaded], 'même calcul que le panneau');
    } finally {
      routeNeighbours.buildVerticalPlanProfile = null;
    }
  });

  test('triangle des vitesses fait à la main', () => {
    // Vent venant de D à S kt : u = -S sin D, v = -S cos D (vers où il souffle).
    const cases = [
      // route 000, 100 kt, vent du 090/25 : dérive asin(25/100) = 14,48° à droite → 014,48
      [0, 100, { uKt: -25, vKt: 0 }, 14.4775],
      // route 090, 100 kt, vent du 045/20 : asin(20 sin 45° / 100) = 8,13° à gauche → 081,87
      [90, 100, { uKt: -14.1421, vKt: -14.1421 }, 81.8699],
      // route 270, 90 kt, vent du 180/30 : asin(30/90) = 19,47° à gauche → 250,53
      [270, 90, { uKt: 0, vKt: 30 }, 250.5288],
      // vent de face : pas de correction
      [180, 100, { uKt: 0, vKt: 40 }, 180],
    ];
    for (const [course, tas, wind, want] of cases) near(windCorrectedHeading(course, tas, wind), want, 1e-3, `route ${course}`);
    assert.equal(windCorrectedHeading(0, 20, { uKt: -25, vKt: 0 }), null, 'vent traversier plus fort que la vitesse propre');
    assert.equal(windCorrectedHeading(0, 100, null), null);
    const samples = [{ distanceNm: 0, componentKt: 0, uKt: -10, vKt: 0 }, { distanceNm: 10, componentKt: 0, uKt: -30, vKt: 0 }];
    assert.deepEqual(legWindKt(samples, 0, 10), { uKt: -20, vKt: 0 }, 'moyenne le long de la branche');
    assert.equal(legWindKt([{ distanceNm: 0, componentKt: 3 }], 0, 10), null, 'échantillon sans vecteur');
  });

  test('log : cap corrigé du vent prévu (Hdg°M), sinon la route (Crs°M)', async () => {
    await updateSelectedAircraftProfile(() => structuredClone(aircraft));
    // Branche plein nord de 30 NM, vent du 090/25 partout : cap 014 (voir ci-dessus), route 000.
    const samples = Array.from({ length: 16 }, (_, i) => ({ distanceNm: 2 * i, componentKt: 0, uKt: -25, vKt: 0 }));
    Object.assign(state, {
      routePoints: [{ lat: 0, lng: 0 }, { lat: 0.5, lng: 0 }], alternateAirport: null, verticalPlan: {}, currentNavName: 'Cap',
      useForecastWind: true, routeWindSamples: samples,
    });
    const withWind = await buildKneeboardModel();
    assert.deepEqual([withWind.waypoints[1].hdg, withWind.waypoints[1].crs, headingColumnTitle(withWind)], [14, 0, 'Hdg°M']);
    Object.assign(state, { useForecastWind: false });
    const without = await buildKneeboardModel();
    assert.deepEqual([without.waypoints[1].hdg, without.waypoints[1].crs, headingColumnTitle(without)], [0, 0, 'Crs°M']);
    Object.assign(state, { useForecastWind: true, routeWindSamples: samples.map(({ distanceNm, componentKt }) => ({ distanceNm, componentKt })) });
    assert.equal(headingColumnTitle(await buildKneeboardModel()), 'Crs°M', 'vent sans vecteur : la route');
  });

  test('log : ETE et GS au triangle des vitesses ; XWIND sans temps quand le traversier atteint la vitesse propre', async () => {
    await updateSelectedAircraftProfile(() => structuredClone(aircraft));
    // Plein nord de 30,02023 NM à 100 kt, vent du 090/40 : √(10000 − 1600) = 91,6515 kt,
    // 30,02023 / 91,6515 × 60 = 19,6529 min → « 19:39 » (18:01 sans le traversier) ; cap 023,58 → 024.
    const cross = (kt) => Array.from({ length: 17 }, (_, i) => ({ distanceNm: 2 * i, componentKt: 0, uKt: -kt, vKt: 0 }));
    Object.assign(state, {
      routePoints: [{ lat: 0, lng: 0 }, { lat: 0.5, lng: 0 }], alternateAirport: null, verticalPlan: {}, currentNavName: 'Travers',
      useForecastWind: true, routeWindSamples: cross(40),
    });
    const m = await buildKneeboardModel();
    assert.deepEqual([fMS(m.waypoints[1].eteMin), m.waypoints[1].unflyable, m.waypoints[1].hdg], ['19:39', false, 24]);
    near(m.gsAvgKt, 91.6515, 1e-3, 'GS');
    state.routeWindSamples = cross(100);
    const blocked = await buildKneeboardModel();
    assert.deepEqual([blocked.waypoints[1].eteMin, blocked.waypoints[1].unflyable, blocked.totals.timeMin, blocked.gsAvgKt, fHM(blocked.totals.timeMin)], [null, true, null, null, '—']);
    assert.equal(blocked.fuel.minReason, 'branche infaisable (vent traversier)');
    assert.equal(blocked.fuel.minL, null);
  });

  test('noms du log : le point utilisateur posé sur le point, sinon le libellé, sinon WPTn', async () => {
    const mine = await addUserWaypoint({ name: 'Ferme Rouge', lat: 0.2, lng: 0.0002 });
    try {
      Object.assign(state, {
        routePoints: [{ lat: 0, lng: 0, label: 'Départ' }, { lat: 0.2, lng: 0 }, { lat: 0.4, lng: 0 }],
        alternateAirport: null, useForecastWind: false, currentNavName: '',
      });
      const m = await buildKneeboardModel();
      // 0,0002° de longitude à l'équateur = 22 m : dans les 50 m d'un point posé.
      assert.deepEqual(m.waypoints.map((w) => w.name), ['Départ', 'Ferme Rouge', 'WPT3']);
    } finally {
      await deleteUserWaypoint(mine.id);
    }
  });

  test('sans données carburant : rien plutôt que zéro', () => {
    assert.deepEqual(datacardFuel(null, 0), { consoLph: null, minL: null, minReason: null, fobL: null, autonMin: null });
    assert.deepEqual(datacardFuel({ minimum: 40, loaded: 0, usable: 0 }, 30), { consoLph: 30, minL: 40, minReason: null, fobL: null, autonMin: null });
  });

  test('MIN inconnu et carburant tout inutilisable : « — » avec sa raison, AUTON 0h00', () => {
    // Sans débit de croisière, le minimum ne serait que roulage + atterrissage : il n'est pas donné.
    const noBurn = datacardFuel({ minimum: 0, minimumUnknown: 'noBurn', loaded: 40, usable: 36 }, 0);
    assert.deepEqual([noBurn.minL, noBurn.minReason, noBurn.autonMin], [null, 'débit de croisière inconnu', null]);
    // 20 L chargés, 20 L inutilisables : l'autonomie est nulle, pas blanche.
    const unusable = datacardFuel({ minimum: 30, loaded: 20, usable: 0 }, 25);
    assert.deepEqual([unusable.fobL, unusable.autonMin, fHM(unusable.autonMin)], [20, 0, '0h00']);
  });
});
