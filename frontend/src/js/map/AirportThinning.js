// Désencombrement des aérodromes aux petites échelles, entre eux seulement : chaque terrain reçoit
// le premier zoom entier où il est montré, d'après un écart en pixels et son importance. Le
// filtre du calque compare ce zoom au zoom de la tuile (entier) : les pictogrammes restent hors
// de l'index de collision de la carte, et les noms du fond de carte restent placés.
import { airportSurface } from './OaciTheme.js';
import { getOverlayTuningSizeValue, sanitizeOverlayZoomTuning } from './OverlayZoomTuning.js';

// Zooms désencombrés ; au-delà du dernier, tous les terrains sont montrés.
export const THINNED_ZOOMS = Object.freeze([5, 6, 7, 8]);
export const ALL_SHOWN_ZOOM = THINNED_ZOOMS[THINNED_ZOOMS.length - 1] + 1;
const TILE_PX = 512;
// Côté du canevas des pictogrammes ; le dessin tient dans un disque de 0,91 côté de diamètre.
export const AIRPORT_ICON_PX = 128;
const TOWER = 14;

function mainRunwayLengthM(runways) {
  let best = 0;
  for (const r of Array.isArray(runways) ? runways : []) {
    const d = r?.dimension?.length;
    const v = Number(d?.value);
    if (!Number.isFinite(v) || v <= 0) continue;
    // Unité openAIP : 0 mètres, 1 pieds.
    const m = Number(d.unit) === 1 ? v * 0.3048 : v;
    if (m > best) best = m;
  }
  return best;
}

// Rang d'un terrain (le plus petit passe d'abord) : aéroports internationaux et IFR, puis terrains
// contrôlés (tour) et militaires, puis terrains à indicatif OACI, autres terrains, ULM et
// privés, hélistations et hydrobases en dernier.
export function airportTier(p) {
  const type = Number(p?.type);
  const surface = airportSurface(p);
  if (surface === 'heliport' || surface === 'seaplane') return 5;
  if (surface === 'ulm' || surface === 'private' || p?.private === true) return 4;
  if (type === 3 || type === 9) return 0;
  const tower = Array.isArray(p?.frequencies) && p.frequencies.some((f) => Number(f?.type) === TOWER);
  if (tower || type === 0 || type === 5) return 1;
  const icao = String(p?.icaoCode ?? p?.icao ?? '');
  return /^[A-Z]{4}$/.test(icao) ? 2 : 3;
}

// Clé d'importance : rang, piste la plus longue d'abord, puis identifiant (résultat stable).
function importanceKey(f) {
  const p = f?.properties ?? {};
  return { tier: airportTier(p), runway: mainRunwayLengthM(p.runways), id: String(p.icaoCode ?? p._id ?? p.name ?? '') };
}

function compareKeys(a, b) {
  return a.tier - b.tier || b.runway - a.runway || (a.id < b.id ? -1 : a.id > b.id ? 1 : 0);
}

// Coordonnées Web Mercator du point entre 0 et 1 (multipliées par 512 × 2^z : pixels au zoom z,
// tuiles de 512 px comme celles des sources GeoJSON).
function unitMercator([lng, lat]) {
  const phi = (Math.max(-85.05, Math.min(85.05, lat)) * Math.PI) / 180;
  return [(lng + 180) / 360, (1 - Math.log(Math.tan(phi) + 1 / Math.cos(phi)) / Math.PI) / 2];
}

// Premier zoom d'affichage de chaque terrain, dans l'ordre des entités. spacingPx(z) : écart
// minimal entre deux centres au zoom z (la taille du pictogramme à ce zoom). Du zoom le plus fort
// au plus faible, les terrains encore montrés sont repris par importance et gardés quand aucun
// terrain déjà gardé n'est plus près que l'écart : un terrain n'est jamais écarté au profit d'un
// moins important, et un terrain montré le reste en zoomant.
export function airportMinZooms(features, spacingPx, zooms = THINNED_ZOOMS) {
  const list = Array.isArray(features) ? features : [];
  const sorted = [...zooms].sort((a, b) => b - a);
  const out = new Array(list.length).fill(sorted.length ? sorted[0] + 1 : 0);
  let candidates = list.map((f, i) => i).filter((i) => Array.isArray(list[i]?.geometry?.coordinates));
  const keys = list.map(importanceKey);
  candidates.sort((i, j) => compareKeys(keys[i], keys[j]) || i - j);
  const unit = list.map((f, i) => (out[i] !== undefined && Array.isArray(f?.geometry?.coordinates) ? unitMercator(f.geometry.coordinates) : null));
  for (const z of sorted) {
    const size = TILE_PX * 2 ** z;
    const gap = Math.max(1, Number(spacingPx(z)) || 0);
    const gap2 = gap * gap;
    const cols = Math.ceil(size / gap) + 3;
    const grid = new Map();
    const kept = [];
    for (const i of candidates) {
      const x = unit[i][0] * size;
      const y = unit[i][1] * size;
      const cx = Math.floor(x / gap);
      const cy = Math.floor(y / gap);
      let near = false;
      for (let dx = -1; dx <= 1 && !near; dx++) {
        for (let dy = -1; dy <= 1 && !near; dy++) {
          const cell = grid.get((cx + dx + 1) * cols + cy + dy + 1);
          if (cell) for (let k = 0; k < cell.length && !near; k += 2) near = (cell[k] - x) ** 2 + (cell[k + 1] - y) ** 2 < gap2;
        }
      }
      if (near) continue;
      const key = (cx + 1) * cols + cy + 1;
      const cell = grid.get(key);
      if (cell) cell.push(x, y);
      else grid.set(key, [x, y]);
      kept.push(i);
      out[i] = z;
    }
    candidates = kept;
  }
  return out;
}

// Filtre des calques de pictogrammes et d'étiquettes : terrain montré dès son zoom.
export const AIRPORT_THINNING_FILTER = Object.freeze(['>=', ['zoom'], ['coalesce', ['get', '_apt_z'], 0]]);

// Écart entre centres au zoom z : le côté du pictogramme à ce zoom selon les réglages.
export function airportSpacingPx(tuning) {
  const t = sanitizeOverlayZoomTuning(tuning);
  return (z) => AIRPORT_ICON_PX * getOverlayTuningSizeValue(t, 'apt_icon', z);
}

// Pose `_apt_z` sur chaque entité (celles qu'on montre, déjà filtrées).
export function applyAirportThinning(features, tuning) {
  const zooms = airportMinZooms(features, airportSpacingPx(tuning));
  features.forEach((f, i) => {
    if (f?.properties) f.properties._apt_z = zooms[i];
  });
  return features;
}
