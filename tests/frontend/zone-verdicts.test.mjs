// Verdicts des zones traversées : heures de passage calculées à la main sur une route plein nord
// le long du méridien 1°06' E (1° de latitude = 3440,065 × π / 180 = 60,0405 NM), à 120 kt
// (2 NM par minute).
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { routeZoneVerdicts, linkNotamsToZones, prepareZone, zoneDesignator } from '../../frontend/src/js/model/zoneVerdicts.js';
import { zoneAlertLevel, predictZoneEntries } from '../../frontend/src/js/flight/flightZoneAlerts.js';

const ms = (iso) => Date.parse(iso);
const iso = (v) => new Date(v).toISOString().replace(':00.000Z', 'Z');
const box = (s, n, w, e) => ({ type: 'Polygon', coordinates: [[[w, s], [e, s], [e, n], [w, n], [w, s]]] });
const ROUTE = [{ lat: 45.0, lng: 1.1 }, { lat: 46.0, lng: 1.1 }];
// Zone de 45°30' à 45°45' N : entrée à 30,0202 NM (15,0101 min = 15 min 0,607 s), sortie à
// 45,0303 NM (22,5152 min = 22 min 30,910 s).
const R45 = { type: 'Feature', properties: { name: 'LF-R 45 A CHARENTE', type: 'RESTRICTED', lowerLimit: 'SFC', upperLimit: 'FL 065' }, geometry: box(45.5, 45.75, 1.0, 1.2) };
const ACTIVATION = { id: 'D1234/26', uid: '1234', type: 'N', text: 'ZONE REGLEMENTEE LF-R45A ACTIVE.', qCode: 'RRCA', start: '2604200000', end: '2604302359', schedule: 'MON-FRI 0800-1600', area: null };
const base = { zones: [R45], notams: [ACTIVATION], route: ROUTE, altitudeAtNm: () => 3000, minutesAtNm: (d) => d / 2, nowMs: ms('2026-04-22T05:00Z') };

describe('routeZoneVerdicts : zone active 0800-1600 UTC en semaine', () => {
  test('départ 07:30 un mercredi : entrée 07:45, sortie 07:52:30 ; inactive aux heures, active avec la marge', () => {
    const { zones } = routeZoneVerdicts({ ...base, departureMs: ms('2026-04-22T07:30Z') });
    assert.equal(zones.length, 1);
    const z = zones[0];
    const near = (got, want) => assert.ok(Math.abs(got - ms(want)) <= 2, `${new Date(got).toISOString()} au lieu de ${want}`);
    near(z.entryMs, '2026-04-22T07:45:00.607Z');
    near(z.exitMs, '2026-04-22T07:52:30.910Z');
    near(z.window[0], '2026-04-22T07:30:00.607Z');
    near(z.window[1], '2026-04-22T08:07:30.910Z');
    assert.equal(z.etaVerdict, 'inactive');
    assert.equal(z.verdict, 'active');
    assert.deepEqual(z.period.map(iso), ['2026-04-22T08:00Z', '2026-04-22T16:00Z']);
    assert.equal(z.source, 'NOTAM D1234/26');
  });
  test('sans marge, le même passage est inactif, prochaine période 08:00', () => {
    const z = routeZoneVerdicts({ ...base, departureMs: ms('2026-04-22T07:30Z'), marginMin: 0 }).zones[0];
    assert.equal(z.verdict, 'inactive');
    assert.equal(iso(z.next[0]), '2026-04-22T08:00Z');
  });
  test('départ 10:00 : active', () => {
    const z = routeZoneVerdicts({ ...base, departureMs: ms('2026-04-22T10:00Z') }).zones[0];
    assert.equal(z.verdict, 'active');
    assert.equal(z.etaVerdict, 'active');
  });
  test('samedi 25 avril 10:00 : inactive, prochaine période lundi 27 à 08:00', () => {
    const z = routeZoneVerdicts({ ...base, departureMs: ms('2026-04-25T10:00Z') }).zones[0];
    assert.equal(z.verdict, 'inactive');
    assert.deepEqual(z.next.map(iso), ['2026-04-27T08:00Z', '2026-04-27T16:00Z']);
  });
  test('sans heure de départ : verdict de la journée, heures inconnues', () => {
    const r = routeZoneVerdicts({ ...base, departureMs: null, nowMs: ms('2026-04-25T09:00Z') });
    assert.equal(r.timesKnown, false);
    assert.equal(r.zones[0].entryMs, null);
    assert.equal(r.zones[0].verdict, 'inactive');
    assert.deepEqual(r.judgedAt.map(iso), ['2026-04-25T00:00Z', '2026-04-26T00:00Z']);
    assert.equal(routeZoneVerdicts({ ...base, departureMs: null, nowMs: ms('2026-04-22T05:00Z') }).zones[0].verdict, 'active');
  });
  test('au-dessus du plafond FL 065 : la zone n\'est pas traversée', () => {
    assert.equal(routeZoneVerdicts({ ...base, altitudeAtNm: () => 7500, departureMs: ms('2026-04-22T10:00Z') }).zones.length, 0);
  });
  test('horaire illisible : inconnue, avec la raison, et avertie en vol', () => {
    const notam = { ...ACTIVATION, schedule: 'ACT AS DETERMINED BY MIL AUTH' };
    const z = routeZoneVerdicts({ ...base, notams: [notam], departureMs: ms('2026-04-22T10:00Z') }).zones[0];
    assert.equal(z.verdict, 'unknown');
    assert.match(z.reason, /illisible/);
    assert.equal(zoneAlertLevel(R45.properties, ms('2026-04-22T10:00Z'), 'unknown'), 'warning');
    assert.equal(zoneAlertLevel(R45.properties, ms('2026-04-22T10:00Z'), 'inactive'), 'info');
  });
});

describe('lien NOTAM → zone', () => {
  const zones = [prepareZone(R45, 'r45'), prepareZone({ type: 'Feature', properties: { name: 'TSA 41 B', type: 'TSA' }, geometry: box(46.2, 46.4, 1.0, 1.4) }, 'tsa'),
    prepareZone({ type: 'Feature', properties: { name: 'LF-D 98 CHARENTE', type: 'DANGER' }, geometry: box(47.0, 47.1, 1.0, 1.2) }, 'd98'),
    prepareZone({ type: 'Feature', properties: { name: 'LF-R 99 ESSAI', type: 'RESTRICTED' }, geometry: box(47.2, 47.3, 1.0, 1.2) }, 'r99')];
  const cases = [
    ['indicatif compact', { text: 'LF-R45A ACT', qCode: 'RRCA' }, ['r45']],
    ['indicatif espacé', { text: 'ZONE LF R 45 A ACTIVE', qCode: 'XXXX' }, ['r45']],
    ['nom de zone', { text: 'TSA 41 B ACTIVE', qCode: 'RRCA' }, ['tsa']],
    ['autre indicatif', { text: 'LF-R45B ACT', qCode: 'XXXX' }, []],
    ['code Q et cercle qui touche', { text: 'PJE', qCode: 'WPLW', area: { lat: 45.6, lng: 1.3, radiusNm: 6 } }, ['r45']],
    ['code Q et cercle loin', { text: 'PJE', qCode: 'WPLW', area: { lat: 44.0, lng: 3.0, radiusNm: 2 } }, []],
    ['indicatif suivi du nom de la zone', { text: 'ZONE REGLEMENTEE LF-R99 ESSAI ACTIVE.', qCode: 'RRCA' }, ['r99']],
    ['le nom qui suit un indicatif ne lie pas une autre zone', { text: 'LF-R45A CHARENTE ACTIVE', qCode: 'RRCA' }, ['r45']],
    ['NOTAM « trigger » d\'un SUP AIP : aucun lien', { text: 'TRIGGER NOTAM - SUP AIP 208/26 : TSA 41 B', qCode: 'RTTT', supAip: { role: 'trigger', number: '208/26' } }, []],
  ];
  for (const [label, n, want] of cases) {
    test(label, () => {
      const { byZone } = linkNotamsToZones([{ id: 'X', type: 'N', ...n }], zones);
      assert.deepEqual([...byZone.keys()].sort(), want);
    });
  }
  test('indicatifs', () => {
    assert.equal(zoneDesignator('LF-R108B ISTRES'), 'R108B');
    assert.equal(zoneDesignator('LF R 45 A CHARENTE'), 'R45A');
    assert.equal(zoneDesignator('ZRT DEDA ALPHA'), '');
  });
  test('NOTAM de parachutage sans zone : sa propre zone, pour ses périodes', () => {
    const pje = { id: 'E0400/26', uid: '400', type: 'N', text: 'PJE', qCode: 'WPLW', area: { lat: 45.25, lng: 1.1, radiusNm: 2 }, lower: 0, upper: 115, start: '2604250000', end: '2604252359', schedule: '0900-1200' };
    const { zones: out } = routeZoneVerdicts({ ...base, zones: [], notams: [pje], departureMs: ms('2026-04-25T10:00Z') });
    assert.equal(out.length, 1);
    assert.equal(out[0].verdict, 'active');
    assert.equal(out[0].source, 'NOTAM E0400/26');
    // 45°15' N à 2 NM : entrée à 13 NM environ (6 min 30 s après le départ).
    assert.ok(Math.abs(out[0].fromNm - 13) < 0.1, String(out[0].fromNm));
  });
});

describe('sources de la couche et du SUP AIP', () => {
  const byNotam = { ...R45, properties: { ...R45.properties, name: 'LF-D 12', type: 'DANGER', byNotam: true } };
  test('activée par NOTAM, briefing chargé sans NOTAM : inactive', () => {
    const z = routeZoneVerdicts({ ...base, zones: [byNotam], notams: [], departureMs: ms('2026-04-22T10:00Z'), briefing: { validFromMs: ms('2026-04-22T00:00Z'), validToMs: ms('2026-04-23T00:00Z') } }).zones[0];
    assert.equal(z.verdict, 'inactive');
  });
  test('activée par NOTAM, sans briefing : inconnue', () => {
    const z = routeZoneVerdicts({ ...base, zones: [byNotam], notams: [], departureMs: ms('2026-04-22T10:00Z') }).zones[0];
    assert.equal(z.verdict, 'unknown');
  });
  test('SUP AIP en heures locales à travers le passage à l\'heure d\'hiver', () => {
    const sup = { type: 'Feature', geometry: box(45.5, 45.75, 1.0, 1.2), properties: { supAip: '123/26', zone: 'ZRT DEDA ALPHA', validFrom: '2026-10-23', validTo: '2026-10-27', lowerLimit: 'SFC', upperLimit: 'FL 065' } };
    const supTexts = { '123/26': 'Activité : du 23 au 27 octobre 2026, de 09h00 à 17h00 heures locales.' };
    const at = (dep) => routeZoneVerdicts({ ...base, zones: [sup], notams: [], supTexts, departureMs: ms(dep), marginMin: 0 }).zones[0];
    // Samedi 24 (heure d'été) : 0700-1500 UTC ; dimanche 25 (heure d'hiver) : 0800-1600 UTC.
    assert.equal(at('2026-10-24T06:30Z').verdict, 'inactive');
    assert.equal(at('2026-10-24T06:50Z').verdict, 'active');
    assert.equal(at('2026-10-25T07:20Z').verdict, 'inactive');
    assert.deepEqual(at('2026-10-25T07:20Z').next.map(iso), ['2026-10-25T08:00Z', '2026-10-25T16:00Z']);
    assert.equal(at('2026-10-25T15:30Z').verdict, 'active');
    assert.equal(at('2026-10-24T15:30Z').verdict, 'inactive');
  });
});

describe('alertes du vol', () => {
  test('zone inactive : information ; inconnue : avertissement', () => {
    const samples = [0, 1, 2, 3, 4].map((i) => ({ lat: 45.45 + i * 0.05, lng: 1.1, distanceNm: i * 3 }));
    const ahead = { samples, terrainFt: samples.map(() => 0), hits: samples.map((s) => ({ features: s.lat >= 45.5 ? [R45] : [] })) };
    const aircraft = { altFt: 3000, vsFpm: 0, gsKt: 120, trackDeg: 0 };
    const level = (verdict) => predictZoneEntries(ahead, aircraft, { qnh: 1013 }, ms('2026-04-22T10:00Z'), { activityOf: () => ({ verdict }) })[0]?.level;
    assert.equal(level('inactive'), 'info');
    assert.equal(level('unknown'), 'warning');
    assert.equal(level('active'), 'warning');
  });
});

describe('bande des espaces du profil', () => {
  test('verdict par clé : active soulignée en rouge, inactive estompée, inconnue en pointillé orange', async () => {
    const { airspaceSectionsSvg, airspaceActivityByKey } = await import('../../frontend/src/js/profile/ProfileAirspaces.js');
    const section = (key) => ({ key, label: key, limits: 'SFC - FL 065', style: { fillColor: '#b32614', fillOpacity: 0, strokeColor: '#b32614', strokeWidth: 2, dashArray: '' }, points: [{ distanceNm: 1, lowerFt: 0, upperFt: 6500 }, { distanceNm: 2, lowerFt: 0, upperFt: 6500 }] });
    const activity = airspaceActivityByKey({ zones: [{ key: 'a', verdict: 'inactive' }, { key: 'a', verdict: 'active' }, { key: 'b', verdict: 'inactive' }, { key: 'c', verdict: 'unknown' }] });
    const svg = airspaceSectionsSvg(['a', 'b', 'c', 'd'].map(section), { xMinNm: 0, xMaxNm: 3, x: (d) => d * 100, y: (h) => 300 - h / 100, activity });
    const group = (k) => new RegExp(`<g class="([^"]*)" data-key="${k}"([^>]*)>(.*?)</g>`).exec(svg);
    assert.match(group('a')[1], /vp-airspace--active/);
    assert.match(group('a')[3], /class="vp-airspace-activity"[^>]*stroke="#d0021b"/);
    assert.match(group('b')[2], /opacity="0.35"/);
    assert.doesNotMatch(group('b')[3], /vp-airspace-activity/);
    assert.match(group('c')[3], /vp-airspace-activity[^>]*stroke="#e67e22"[^>]*stroke-dasharray="5 3"/);
    assert.equal(group('d')[1], 'vp-airspace');
  });
});

describe('légende de la carte imprimée', () => {
  test('heure à laquelle l\'activité a été jugée', async () => {
    const { zoneActivityLegendKey, legendEntries } = await import('../../frontend/src/js/print/PrintFurniture.js');
    const r = routeZoneVerdicts({ ...base, departureMs: ms('2026-04-22T07:30Z') });
    const entry = legendEntries(['route', zoneActivityLegendKey(r)]).at(-1);
    assert.equal(entry.text, 'Activité des zones jugée le 22/04/2026 de 07:30 à 08:07 UTC (marge 15 min)');
    const day = routeZoneVerdicts({ ...base, departureMs: null, nowMs: ms('2026-04-25T09:00Z') });
    assert.equal(legendEntries([zoneActivityLegendKey(day)])[0].text, 'Activité des zones jugée pour la journée du 25/04/2026 (heures de passage inconnues)');
    assert.equal(zoneActivityLegendKey({ zones: [] }), null);
  });
});

describe('dégagement', () => {
  // Dégagement de 46° N 1,1° E vers 46° N 2,1° E (41,708 NM sur le grand cercle, calculé à
  // part) : la zone de 1,5° à 1,6° E est atteinte aux 4/10 de la branche, soit 60,0405 +
  // 16,683 = 76,724 NM depuis le départ, 38,36 min à 2 NM par minute.
  const east = { type: 'Feature', properties: { name: 'LF-D 77 EST', type: 'DANGER', lowerLimit: 'SFC', upperLimit: 'FL 065' }, geometry: box(45.9, 46.1, 1.5, 1.6) };
  const notam = { ...ACTIVATION, id: 'D0077/26', text: 'LF-D77 ACTIVE', schedule: 'H24' };
  test('zone traversée par le seul dégagement, à l\'altitude du dégagement', () => {
    const r = routeZoneVerdicts({ ...base, zones: [east], notams: [notam], alternate: { lat: 46.0, lng: 2.1 }, alternateAltitudeFt: 3000, departureMs: ms('2026-04-22T10:00Z') });
    assert.equal(r.zones.length, 1);
    assert.equal(r.zones[0].alternate, true);
    assert.ok(Math.abs(r.zones[0].fromNm - 76.724) < 0.05, String(r.zones[0].fromNm));
    assert.ok(Math.abs(r.zones[0].entryMs - ms('2026-04-22T10:38:21.7Z')) < 6000, new Date(r.zones[0].entryMs).toISOString());
    assert.equal(r.zones[0].verdict, 'active');
  });
  test('au-dessus de la zone sur le dégagement : non traversée', () => {
    assert.equal(routeZoneVerdicts({ ...base, zones: [east], notams: [notam], alternate: { lat: 46.0, lng: 2.1 }, alternateAltitudeFt: 9000, departureMs: ms('2026-04-22T10:00Z') }).zones.length, 0);
  });
});
