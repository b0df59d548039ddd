// Codec des traces de vol : points en colonnes compactes (secondes depuis le départ, degrés ×
// 100 000, pieds, nœuds, degrés), leur décodage et la réduction d'une trace trop lourde.

export const MAX_TRACK_BYTES = 800000;
export const TRACK_FORMAT_VERSION = 1;

const COORD_SCALE = 100000;
const MAX_THIN_PASSES = 16;
const COLUMNS = ['t', 'lat', 'lon', 'alt', 'gs', 'trk'];

// Arrondi à l'entier le plus proche, moitiés vers +∞.
const round = (v) => Math.floor(v + 0.5);

// Colonnes vides d'une trace neuve.
export const emptyTrackPoints = () => ({ t: [], lat: [], lon: [], alt: [], gs: [], trk: [] });

// Ajoute un point normalisé ({ tMs, lat, lon, altFt, gsKt, trackDeg }) aux colonnes de la trace.
export function appendTrackPoint(track, fix) {
  const p = track.points;
  p.t.push(round((fix.tMs - track.startedAt) / 1000));
  p.lat.push(round(fix.lat * COORD_SCALE));
  p.lon.push(round(fix.lon * COORD_SCALE));
  p.alt.push(fix.altFt === null ? null : round(fix.altFt));
  p.gs.push(round(fix.gsKt));
  p.trk.push(fix.trackDeg === null ? null : round(fix.trackDeg));
}

export function decodeTrackPoints(track) {
  const p = track?.points;
  if (!p || !Array.isArray(p.t)) return [];
  const start = Number(track.startedAt) || 0;
  return p.t.map((t, i) => ({
    tMs: start + t * 1000,
    lat: p.lat?.[i] / COORD_SCALE,
    lon: p.lon?.[i] / COORD_SCALE,
    altFt: p.alt?.[i] ?? null,
    gsKt: p.gs?.[i] ?? 0,
    trackDeg: p.trk?.[i] ?? null,
  }));
}

export function thinTrack(track, maxBytes = MAX_TRACK_BYTES) {
  const p = track?.points;
  if (!p || !Array.isArray(p.t)) return track;
  for (let pass = 0; pass < MAX_THIN_PASSES; pass += 1) {
    if (JSON.stringify(track).length <= maxBytes || p.t.length <= 2) break;
    const lastIndex = p.t.length - 1;
    for (const col of COLUMNS) {
      const values = p[col] ?? [];
      p[col] = values.filter((_, i) => i % 2 === 0 || i === lastIndex);
    }
  }
  return track;
}
