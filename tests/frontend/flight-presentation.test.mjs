// Présentation du mode vol : caméra, vecteur vitesse, formats des instruments, bande de cap,
// directeur, Direct To, terrain devant, distance le long de la route, fréquences des zones.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import {
  flightAircraftNoseAnchor, flightAircraftScreenRotation, flightVectorGeometry, flightTrackUpCameraModel,
  flightMapCameraOptions, flightCameraShouldApply,
} from '../../frontend/src/js/flight/flightMapModel.js';
import {
  formatFlightHeading, flightDisplayHeading, flightWaypointTrigram, formatFlightWaypoint, formatFlightDistanceNm,
  buildHeadingTapeModel, flightDirectorModel, formatFrequency, selectTowerFrequency, flightDestinationMarkerSize,
  flightWaypointIndexAtContainerPoint,
} from '../../frontend/src/js/flight/flightInstrumentsModel.js';
import {
  flightTerrainHorizonNm, buildAheadTerrainSamples, distanceAlongFlightRouteNm, zoneFrequencyRows,
} from '../../frontend/src/js/flight/flightAhead.js';
import { buildDirectToCandidates, filterDirectToCandidates } from '../../frontend/src/js/flight/DirectToDialog.js';
import { directToGroundSpeedKt, updateGroundSlope, metersToFeet } from '../../frontend/src/js/flight/FlightModeManager.js';
import { distNM } from '../../frontend/src/js/utils/geo.js';
import { activateCandidate, endDirectTo, updateDestination } from '../../frontend/src/js/flight/flightDestination.js';
import { S } from '../../frontend/src/js/flight/flightState.js';
import { state } from '../../frontend/src/js/state.js';
import { registerOptionalModule } from '../../frontend/src/js/utils/optionalModule.js';

const near = (a, e, tol, label) => assert.ok(Math.abs(a - e) <= tol, `${label}: ${a} attendu ${e} ±${tol}`);
const POS = { lat: 48.8, lng: 2.0 };

describe('caméra et symbole', () => {
  test('modèle track-up 390 × 844, route 143', () => {
    const m = flightTrackUpCameraModel(390, 844, 143);
    assert.equal(m.bearing, 143);
    assert.deepEqual(m.pivot, [195, 844 * 2 / 3]);
    assert.equal(m.translation[0], 0);
    near(m.translation[1], 844 / 6, 1e-9, 'translation');
    assert.deepEqual(flightTrackUpCameraModel(390, 844, 143, false).translation, [0, 0]);
    assert.equal(flightTrackUpCameraModel(390, 844, 'x').bearing, 0);
    assert.equal(flightTrackUpCameraModel(0, 844, 10), null);
  });

  test('options de caméra selon l’orientation et le suivi', () => {
    assert.deepEqual(flightMapCameraOptions(390, 844, 143, 'north-up', true, POS),
      { bearing: 0, pitch: 0, duration: 0, animate: false, center: [2.0, 48.8], offset: [0, 0] });
    assert.equal(flightMapCameraOptions(390, 844, 143, 'north-up', false, POS), null);
    const free = flightMapCameraOptions(390, 844, 143, 'track-up', false, POS);
    assert.deepEqual(free.around, [2.0, 48.8]);
    assert.equal('center' in free, false);
    const up = flightMapCameraOptions(390, 844, 143, 'track-up', true, POS);
    assert.equal(up.bearing, 143);
    near(up.offset[1], 844 / 6, 1e-9, 'décalage track-up');
    assert.equal(flightMapCameraOptions(390, 844, 143, 'north-up', true, { lat: NaN, lng: 2 }), null);
  });

  test('seuils d’application : 0,05° et 0,4 px', () => {
    const base = { bearing: 10, center: [2, 48], offset: [0, 0] };
    const project = ([lng, lat]) => ({ x: lng * 1e5, y: lat * 1e5 });
    const cases = [
      [null, base, undefined, true],
      [base, null, undefined, false],
      [base, { ...base, bearing: 10.04 }, project, false],
      [base, { ...base, bearing: 10.05 }, project, true],
      [{ ...base, bearing: 359.99 }, { ...base, bearing: 0.01 }, project, false],
      [base, { ...base, offset: [0, 0.39] }, project, false],
      [base, { ...base, offset: [0, 0.4] }, project, true],
      [base, { bearing: 10, center: [2, 48] }, project, true],
      [base, { ...base, center: [2 + 3e-6, 48] }, project, false],
      [base, { ...base, center: [2 + 5e-6, 48] }, project, true],
      [base, { ...base, center: [2 + 1e-9, 48] }, undefined, true],
      [base, { bearing: 10, offset: [0, 0], around: [2, 48] }, project, false],
    ];
    cases.forEach(([prev, next, proj, expected], i) => assert.equal(flightCameraShouldApply(prev, next, proj), expected, `cas ${i}`));
  });

  test('ancre du nez et rotation à l’écran', () => {
    assert.deepEqual(flightAircraftNoseAnchor(), [22, 4.125]);
    assert.deepEqual(flightAircraftNoseAnchor(96), [48, 9]);
    assert.deepEqual(flightAircraftNoseAnchor(-3), [22, 4.125]);
    assert.equal(flightAircraftScreenRotation(-10, 'north-up'), 350);
    assert.equal(flightAircraftScreenRotation(-10, 'track-up'), 0);
    assert.equal(flightAircraftScreenRotation(NaN, 'north-up'), 0);
  });

  test('vecteur vitesse : vide à l’arrêt ; vers l’est, trois marques croissantes, la troisième au bout de la ligne', () => {
    assert.deepEqual(flightVectorGeometry(POS, { moving: false, speed: 50 }, 90).features, []);
    const fc = flightVectorGeometry(POS, { moving: true, speed: 50 }, 90);
    const [line, ...marks] = fc.features;
    assert.equal(line.geometry.type, 'LineString');
    const lons = marks.map((m) => m.geometry.coordinates[0]);
    assert.ok(lons[0] > 2 && lons[1] > lons[0] && lons[2] > lons[1]);
    assert.deepEqual(line.geometry.coordinates[1], marks[2].geometry.coordinates);
    near(distNM(POS, { lat: marks[2].geometry.coordinates[1], lng: lons[2] }), (50 * 600) / 1852, 1e-6, '10 min');
  });
});

describe('formats des instruments', () => {
  test('cap, distance, trigramme, point tournant', () => {
    for (const [v, s] of [[19.4, '019'], [359.7, '360'], [-10, '350'], [0, '360'], [NaN, '---']]) assert.equal(formatFlightHeading(v), s);
    for (const [v, s] of [[8.27, '8.3'], [123.8, '124'], [99.96, '100.0'], [undefined, '--']]) assert.equal(formatFlightDistanceNm(v), s);
    for (const [v, s] of [['Melun', 'MEL'], ['Étréchy', 'ETR'], ['--', ''], [null, '']]) assert.equal(flightWaypointTrigram(v), s);
    assert.equal(formatFlightWaypoint({ name: 'Versailles' }, 3), 'VER');
    assert.equal(formatFlightWaypoint({}, 3), '4');
    assert.equal(formatFlightWaypoint({ name: 'x', airport: { properties: { name: 'Toussus' } } }, 0), 'TOU');
  });

  test('cap affiché : vrai sans position, non fini rendu tel quel', () => {
    assert.equal(flightDisplayHeading(370, null, 'magnetic'), 10);
    assert.equal(flightDisplayHeading(-20, POS, 'true'), 340);
    assert.ok(Number.isNaN(flightDisplayHeading(NaN, POS, 'true')));
  });

  test('bande de cap à 19° : base 20, résidu −1, étiquettes 01, 02, 03 aux graduations majeures', () => {
    const m = buildHeadingTapeModel(19);
    assert.equal(m.base, 20);
    assert.equal(m.residual, -1);
    assert.equal(m.ticks.length, 25);
    const at = (i) => m.ticks.find((x) => x.index === i);
    assert.deepEqual([at(-2).label, at(0).label, at(2).label], ['01', '02', '03']);
    assert.equal(at(-1).major, false);
    assert.equal(buildHeadingTapeModel(0).ticks.find((x) => x.index === 0).label, 'N');
    assert.equal(buildHeadingTapeModel(268).ticks.find((x) => x.value === 270).label, 'O');
  });

  test('directeur : 90 → 100 décalé de 68 px ; 90 → 270 saturé', () => {
    assert.deepEqual(flightDirectorModel(90, 100, 390, 34), { visible: true, offsetPx: 68, saturated: false, direction: 1 });
    const sat = flightDirectorModel(90, 270, 390, 34);
    assert.equal(sat.saturated, true);
    assert.equal(Math.abs(sat.offsetPx), 390 / 2 - 22);
    assert.equal(flightDirectorModel(90, 80, 390).direction, -1);
    assert.equal(flightDirectorModel(NaN, 80, 390).visible, false);
  });

  test('fréquences : format à virgule, tour par ordre de type puis principale', () => {
    assert.equal(formatFrequency(118.7), '118,700');
    assert.equal(formatFrequency(' 120.45 '), '120,450');
    assert.equal(formatFrequency(' AUTO '), 'AUTO');
    assert.equal(formatFrequency(null), '');
    const airport = { properties: { frequencies: [{ type: 4, value: 119.1 }, { type: 16, value: 121.0 }, { type: 16, value: 122.3, primary: true }] } };
    assert.equal(selectTowerFrequency(airport), '122,300');
    assert.equal(selectTowerFrequency({ properties: { frequencies: [{ type: 3, value: 1 }] } }), '');
  });

  test('repère de destination et sélection d’un point à l’écran', () => {
    assert.equal(flightDestinationMarkerSize(11, false), 37);
    assert.equal(flightDestinationMarkerSize(11, true), 47);
    assert.equal(flightDestinationMarkerSize(NaN, true), 42);
    const pts = [{ x: 0, y: 0 }, { x: 100, y: 0 }, { x: 200, y: 0 }];
    assert.equal(flightWaypointIndexAtContainerPoint({ x: 118, y: 0 }, pts, 11), 1);
    assert.equal(flightWaypointIndexAtContainerPoint({ x: 130, y: 0 }, pts, 11), -1);
    assert.equal(flightWaypointIndexAtContainerPoint({ x: 226, y: 0 }, pts, 11), 2, 'arrivée : anneau plus grand');
  });
});

describe('Direct To', () => {
  const pt = (lng, lat, properties) => ({ type: 'Feature', properties, geometry: { type: 'Point', coordinates: [lng, lat] } });
  const datasets = {
    apt: { features: [pt(2.4, 48.8, { _id: 'a1', icaoCode: 'lfpn', name: ' Toussus ', type: 2 }), pt(2.9, 48.8, { _id: 'a2', icao: 'LFPB', name: 'Le Bourget' }), pt(2.05, 48.8, { _id: 'h1', icaoCode: 'LFPI', type: 4 })] },
    nav: { features: [pt(2.2, 48.8, { _id: 'n1', identifier: 'rbt', _nav_label: 'VOR-DME', frequency: { value: 114.7, unit: 2 } }), pt(2.1, 48.8, { _id: 'n2', identifier: 'ILS', type: 6 })] },
    rpp: { features: [pt(2.1, 48.8, { _id: 'r1', name: 'Sa', airports: ['a1', 'zz'] }), pt(2.3, 48.8, { name: '' })] },
  };

  test('candidats triés par distance, hélistation et ILS absents, relèvement d’environ 90°', () => {
    const list = buildDirectToCandidates(datasets, POS);
    assert.deepEqual(list.map((c) => c.id), ['rpp:r1', 'nav:n1', 'apt:a1', 'apt:a2']);
    assert.ok(list.every((c) => Math.abs(c.bearingTrue - 90) < 1));
    const [rpp, nav, apt] = list;
    assert.deepEqual([nav.ident, nav.detail], ['RBT', 'VOR-DME · 114.7']);
    assert.deepEqual([rpp.ident, rpp.name, rpp.detail], ['SA', 'LFPN', 'Point de report']);
    assert.deepEqual([apt.ident, apt.name, apt.detail], ['LFPN', 'Toussus', 'Aérodrome']);
    assert.deepEqual(buildDirectToCandidates(datasets, null), []);
  });

  test('onglets et limite', () => {
    const list = buildDirectToCandidates(datasets, POS);
    assert.deepEqual(filterDirectToCandidates(list, 'apt').map((c) => c.key), ['apt', 'apt']);
    assert.equal(filterDirectToCandidates(list, 'all', 2).length, 2);
  });

  // Choix dans le dialogue puis, avant la lecture de la vitesse prévue, sortie du mode vol ou
  // autre destination : la cible n'est pas posée. Sans interruption : posée avec 95 kt prévus.
  const interruptions = [
    ['sans interruption', () => {}, true],
    ['sortie du mode vol', () => { S.active = false; endDirectTo(); }, false],
    ['sortie puis retour en vol', () => { S.active = false; endDirectTo(); S.active = true; }, false],
    ['retour à la route', () => endDirectTo(), false],
  ];
  for (const [label, interrupt, applied] of interruptions) {
    test(`Direct To choisi, ${label}`, async () => {
      const savedDocument = globalThis.document;
      globalThis.document = { getElementById: () => null };
      registerOptionalModule('storage/AircraftManager.js', { getSelectedAircraftProfile: () => ({ groundSpeedKt: 95 }) });
      registerOptionalModule('route/RouteRenderer.js', { redrawRoute: () => {} });
      Object.assign(S, { active: true, lastPosition: { ...POS }, lastGsShown: 0, directTarget: null, directTargetId: null });
      state.flightDirectTo = null;
      try {
        const [candidate] = buildDirectToCandidates(datasets, POS);
        const pending = activateCandidate(candidate);
        interrupt();
        assert.equal(await pending, applied);
        if (applied) {
          assert.equal(state.flightDirectTo.groundSpeedKt, 95);
          assert.deepEqual(state.flightDirectTo.from, POS);
          assert.equal(S.directTargetId, 'rpp:r1');
        } else {
          assert.equal(state.flightDirectTo, null);
          assert.equal(S.directTarget, null);
        }
      } finally {
        S.active = false;
        endDirectTo();
        globalThis.document = savedDocument;
      }
    });
  }

  test('vitesse des graduations', () => {
    for (const [gps, plan, expected] of [[118, 100, 118], [12, 100, 100], [NaN, 95, 95], [0, NaN, 100], [0, -5, 100]]) {
      assert.equal(directToGroundSpeedKt(gps, plan), expected, `${gps}/${plan}`);
    }
  });
});

describe('nom du point de destination', () => {
  // Élément de HUD minimal : texte, classes, visibilité.
  const hudElement = () => ({ textContent: '', hidden: false, classList: { toggle() {}, remove() {} }, style: { setProperty() {} } });
  const VOR = { type: 'Feature', geometry: { type: 'Point', coordinates: [4.75, 44.57] }, properties: { identifier: 'MTL', name: 'MONTELIMAR' } };
  const cases = [
    ['point sans nom sur une balise : son nom', {}, { key: 'nav', feature: VOR }, 'MON', 'MONTELIMAR'],
    ['balise sans nom : son identifiant', {}, { key: 'nav', feature: { ...VOR, properties: { identifier: ' MTL ', name: '  ' } } }, 'MTL', 'MTL'],
    ['point personnel', {}, { key: 'usr', feature: { type: 'Feature', geometry: null, properties: { name: 'Étang de Berre' } } }, 'ETA', 'Étang de Berre'],
    ['rien sous le point : son numéro', {}, null, '2', undefined],
    ['point déjà nommé : aucune recherche', { name: 'Versailles' }, { key: 'nav', feature: VOR }, 'VER', 'Versailles'],
  ];
  for (const [label, extra, hit, shown, stored] of cases) {
    test(label, async () => {
      const elements = { fhDest: hudElement(), fhDestDistance: hudElement(), fhDestFrequency: hudElement() };
      const savedDocument = globalThis.document;
      globalThis.document = { getElementById: (id) => elements[id] ?? null };
      const queries = [];
      registerOptionalModule('map/VectorOverlayManager.js', {
        findNearestAirportFeature: async () => null,
        findNearestRouteFeature: async (p, nm) => { queries.push([p.lat, p.lng, nm]); return hit; },
      });
      const savedRoute = state.routePoints;
      const point = { lat: 44.57, lng: 4.75, ...extra };
      state.routePoints = [{ lat: 44.0, lng: 4.0, name: 'Départ' }, point];
      Object.assign(S, { active: true, destIndex: 1, lastPosition: null, directTarget: null, airportFor: null });
      try {
        updateDestination();
        for (let i = 0; i < 5; i += 1) await new Promise((r) => setImmediate(r));
        assert.equal(elements.fhDest.textContent, shown);
        assert.equal(point.name, stored);
        assert.deepEqual(queries, extra.name ? [] : [[44.57, 4.75, 0.15]]);
        updateDestination();
        for (let i = 0; i < 3; i += 1) await new Promise((r) => setImmediate(r));
        assert.equal(queries.length, extra.name ? 0 : 1, 'une seule recherche par point');
      } finally {
        S.active = false;
        state.routePoints = savedRoute;
        globalThis.document = savedDocument;
        registerOptionalModule('map/VectorOverlayManager.js', null);
      }
    });
  }
});

describe('terrain devant et profil', () => {
  test('horizon et échantillons : 120 kt → 20 NM en 59 points, 90 kt → 15 NM en 44', () => {
    near(flightTerrainHorizonNm(120 / 1.94384), 20, 1e-9, 'horizon');
    assert.equal(flightTerrainHorizonNm(-3), 0);
    for (const [kt, count] of [[120, 59], [90, 44]]) {
      const horizon = flightTerrainHorizonNm(kt / 1.94384);
      const s = buildAheadTerrainSamples(POS, 45, horizon);
      assert.equal(s.length, count);
      assert.equal(s[0].distanceNm, 0);
      near(s.at(-1).distanceNm, horizon, 1e-9, 'dernier');
      near(distNM(POS, s.at(-1)), horizon, 1e-6, 'distance réelle');
    }
    assert.deepEqual(buildAheadTerrainSamples(POS, 45, 0), []);
    assert.deepEqual(buildAheadTerrainSamples(POS, NaN, 5), []);
    assert.equal(buildAheadTerrainSamples(POS, 0, 100).length, 64);
  });

  test('distance le long de la route A-B-C', () => {
    const route = [{ lat: 48, lng: 2 }, { lat: 48, lng: 3 }, { lat: 49, lng: 3 }];
    const ab = distNM(route[0], route[1]);
    const bc = distNM(route[1], route[2]);
    near(distanceAlongFlightRouteNm({ lat: 48.1, lng: 2.5 }, route), ab / 2, 0.5, 'moitié de AB');
    near(distanceAlongFlightRouteNm({ lat: 48.5, lng: 3.1 }, route), ab + bc / 2, 0.5, 'AB + moitié de BC');
    assert.equal(distanceAlongFlightRouteNm(POS, [route[0]]), null);
    near(distanceAlongFlightRouteNm({ lat: 48.5, lng: 3.1 }, [route[0], { lat: NaN, lng: 1 }, route[1], route[2]]), bc / 2, 0.5, 'branches invalides sautées, sans longueur');
  });

  test('fréquences des zones : doublons fusionnés, préfixe FRANCE ôté, altitude dans les limites', () => {
    const zone = (name, frequency, lowerFt = 0, upperFt = 5000, d = 0) => ({
      feature: { properties: { name, frequencies: [frequency] } }, label: 'L', points: [{ distanceNm: d, lowerFt, upperFt }],
    });
    const rows = zoneFrequencyRows([
      zone('FRANCE  INFO PARIS', { value: 120.45 }), zone('Seine', { value: 120.45 }), zone('Haute', { value: 129.1 }, 6000, 9000),
      zone('Loin', { value: 118.1 }, 0, 5000, 0.2), zone('Secteur CTR très long nom', { value: 119.25, primary: true }),
    ], 2500);
    assert.deepEqual(rows, [{ label: 'INFO PARIS', value: '120,450' }, { label: 'Secteur CTR très l', value: '119,250' }]);
    assert.deepEqual(zoneFrequencyRows([zone('A', { value: 1 })], null), []);
  });

  test('pente sol et conversion d’altitude', () => {
    assert.equal(Math.round(metersToFeet(762)), 2500);
    const first = updateGroundSlope(0, null, { altitudeFt: 1000, timeMs: 0 }, 50);
    assert.equal(first.slope, 0);
    const climb = updateGroundSlope(0, first.sample, { altitudeFt: 1100, timeMs: 10000 }, 50);
    near(climb.slope, 0.2 * (Math.atan2(100, 50 * 10 * 3.28084) * 180) / Math.PI, 1e-9, 'pente');
    assert.equal(updateGroundSlope(3, first.sample, { altitudeFt: 1100, timeMs: 30000 }, 50).slope, 3, 'écart > 20 s');
    assert.equal(updateGroundSlope(3, first.sample, { altitudeFt: 9000, timeMs: 1000 }, 50).slope, 0.8 * 3 + 0.2 * 20, 'bornée à 20°');
  });
});
