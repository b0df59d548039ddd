// Banc des verdicts d'activité des zones, dans node : une route de 300 NM en six branches à
// travers 80 zones (polygones de 40 sommets) et 200 NOTAM (horaires OACI variés, la moitié liée
// aux zones par leur indicatif, le reste par code Q et cercle). Médiane et extrêmes sur N tours.
//   node bench/zone_activity/run.mjs [TOURS]   (50 par défaut)
import { routeZoneVerdicts } from '../../frontend/src/js/model/zoneVerdicts.js';

const runs = Number(process.argv[2] ?? 50);
const DEG = Math.PI / 180;
// Route de 45° N, 0,5° E vers le nord-est : 6 branches de 50 NM.
const route = [{ lat: 45, lng: 0.5 }];
for (let i = 1; i <= 6; i++) {
  const p = route[i - 1];
  const heading = i % 2 ? 30 : 60;
  route.push({ lat: p.lat + (50 / 60) * Math.cos(heading * DEG), lng: p.lng + ((50 / 60) * Math.sin(heading * DEG)) / Math.cos(p.lat * DEG) });
}
const zones = [];
for (let i = 0; i < 80; i++) {
  const base = route[i % 6];
  const next = route[(i % 6) + 1];
  const f = ((i * 37) % 100) / 100;
  const c = { lat: base.lat + (next.lat - base.lat) * f + (((i * 13) % 7) - 3) * 0.05, lng: base.lng + (next.lng - base.lng) * f + (((i * 29) % 7) - 3) * 0.05 };
  const r = 0.05 + ((i * 7) % 10) * 0.02;
  const ring = [];
  for (let k = 0; k <= 40; k++) {
    const a = ((k % 40) / 40) * 2 * Math.PI;
    ring.push([c.lng + (r * Math.sin(a)) / Math.cos(c.lat * DEG), c.lat + r * Math.cos(a) * (0.8 + 0.2 * Math.cos(3 * a))]);
  }
  const type = ['RESTRICTED', 'DANGER', 'TSA', 'PROHIBITED'][i % 4];
  zones.push({ type: 'Feature', geometry: { type: 'Polygon', coordinates: [ring] }, properties: { _id: `z${i}`, name: `LF-${type[0] === 'T' ? 'R' : type[0]}${100 + i} ZONE ${i}`, type, lowerLimit: 'SFC', upperLimit: i % 5 === 0 ? '2500 AMSL' : 'FL 065', byNotam: i % 3 === 0 } });
}
const SCHEDULES = ['MON-FRI 0800-1600', 'DAILY 0700-1900 EXC SUN', 'SR-SS', 'H24', 'APR 21 22 23 0600-1800', 'SAT SUN 0900-1200 1400-1700', '', 'MON WED FRI 1000-1500, TUE THU 0800-1200'];
const notams = [];
for (let i = 0; i < 200; i++) {
  const z = zones[i % 80];
  const ring = z.geometry.coordinates[0];
  notams.push({
    id: `D${1000 + i}/26`, uid: String(i), type: 'N', qCode: i % 2 ? 'RRCA' : 'WPLW',
    text: i % 2 ? `${z.properties.name.split(' ')[0]} ACTIVE` : 'PARACHUTAGE',
    area: { lat: ring[0][1], lng: ring[0][0], radiusNm: 3 }, lower: 0, upper: 65,
    start: '2604200000', end: '2605202359', schedule: SCHEDULES[i % SCHEDULES.length],
  });
}
const input = {
  zones, notams, route, altitudeAtNm: () => 3500, minutesAtNm: (d) => d / 2, departureMs: Date.parse('2026-04-22T09:00Z'),
  nowMs: Date.parse('2026-04-22T06:00Z'), briefing: { validFromMs: Date.parse('2026-04-22T00:00Z'), validToMs: Date.parse('2026-04-23T00:00Z') },
};
let result = routeZoneVerdicts(input);
const times = [];
for (let i = 0; i < runs; i++) {
  const t0 = performance.now();
  result = routeZoneVerdicts(input);
  times.push(performance.now() - t0);
}
times.sort((a, b) => a - b);
const count = (v) => result.zones.filter((z) => z.verdict === v).length;
console.log(`zones traversées ${result.zones.length} (actives ${count('active')}, inactives ${count('inactive')}, inconnues ${count('unknown')})`);
console.log(`verdicts : médiane ${times[Math.floor(runs / 2)].toFixed(1)} ms, min ${times[0].toFixed(1)} ms, max ${times[runs - 1].toFixed(1)} ms sur ${runs} tours`);
