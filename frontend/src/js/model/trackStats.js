// Statistiques d'une trace de vol : temps bloc, temps de vol, distance, altitude maximale,
// atterrissages.
import { distNM } from '../utils/geo.js';
import { decodeTrackPoints } from './trackCodec.js';

// Arrondi à l'entier le plus proche, moitiés vers +∞.
const round = (v) => Math.floor(v + 0.5);

export function trackStats(track) {
  const points = decodeTrackPoints(track);
  let distance = 0;
  for (let i = 1; i < points.length; i += 1) {
    const d = distNM({ lat: points[i - 1].lat, lng: points[i - 1].lon }, { lat: points[i].lat, lng: points[i].lon });
    if (Number.isFinite(d)) distance += d;
  }
  const alts = points.map((p) => p.altFt).filter((a) => a !== null && Number.isFinite(a));
  const events = Array.isArray(track?.events) ? track.events : [];
  const first = (type) => events.find((e) => e.type === type);
  const lastOf = (type) => [...events].reverse().find((e) => e.type === type);
  const blockStart = first('offBlock')?.tMs ?? track?.startedAt ?? 0;
  const blockEnd = lastOf('onBlock')?.tMs ?? track?.endedAt ?? blockStart;
  let flightMs = 0;
  let legStart = null;
  for (const e of events) {
    if (e.type === 'takeoff' && legStart === null) legStart = e.tMs;
    else if (e.type === 'landing' && legStart !== null) {
      flightMs += e.tMs - legStart;
      legStart = null;
    }
  }
  if (legStart !== null) flightMs += (track?.endedAt ?? legStart) - legStart;
  return {
    blockMin: Math.max(0, round((blockEnd - blockStart) / 60000)),
    flightMin: Math.max(0, round(flightMs / 60000)),
    distanceNm: round(distance * 10) / 10,
    maxAltFt: alts.length ? round(Math.max(...alts)) : null,
    landings: events.filter((e) => e.type === 'landing').length,
  };
}
