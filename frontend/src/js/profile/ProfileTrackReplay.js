// Rejeu d'une trace dans le profil : état du rejeu et chargement du relief sous la trace, sans
// DOM. Le cache des branches de la route n'est jamais lu ni remplacé par ce chargement : la
// route retrouve ses branches intactes à la fin du rejeu.
import { trackReplayGeometry, TRACK_PROFILE_MAX_VERTICES } from './ProfileFlightTrack.js';
import { buildAirspaceSections } from './ProfileAirspaces.js';
import { PROFILE_STEP_NM } from './ProfileRouteSampling.js';

export function emptyTrackReplay() {
  return { active: false, track: null, polyline: [], altitudePoints: [], maxAltFt: null, profile: [], airspaceSections: [], rendered: false, loading: false, seq: 0 };
}

// Rejeu d'une trace déjà décodée (points lat, lon, altFt).
export function startTrackReplay(track, points) {
  const geometry = trackReplayGeometry(points, TRACK_PROFILE_MAX_VERTICES);
  return { ...emptyTrackReplay(), active: true, track, ...geometry };
}

// Plan montré en rejeu : les altitudes enregistrées, sans repère ni contrainte.
export function trackReplayPlan(replay) {
  return { points: replay?.altitudePoints ?? [], markers: [], warnings: [], segmentConstraints: [], constraints: [], segments: [] };
}

// Charge le relief sous la trace. currentReplay() rend le rejeu actif au moment de la réponse :
// une réponse d'un autre rejeu, ou d'une requête plus ancienne du même, est ignorée ('stale').
// Répond { status: 'ready' | 'error' | 'stale', error }.
export async function loadTrackReplayTerrain(replay, { currentReplay, loadTerrain, fetchElevations, fetchAirspaces = null }) {
  replay.seq += 1;
  const seq = replay.seq;
  replay.loading = true;
  let result = null;
  let error = null;
  try {
    result = await loadTerrain({
      points: replay.polyline,
      stepNm: PROFILE_STEP_NM,
      cache: new Map(),
      reuse: false,
      fetchElevations,
      fetchAirspaces,
    });
  } catch (err) {
    error = err;
  }
  if (currentReplay() !== replay || replay.seq !== seq) return { status: 'stale', error: null };
  replay.loading = false;
  if (error) return { status: 'error', error };
  replay.profile = result.profile;
  replay.airspaceSections = buildAirspaceSections(result.profile, result.airspaceHits);
  return { status: 'ready', error: null };
}
