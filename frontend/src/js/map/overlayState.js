// État partagé des couches aéronautiques : données chargées, couches allumées, étiquettes
// mémorisées, dépendances remplaçables (essais sous node) et modules voisins chargés à la demande.
import { savePrefsInBackground } from '../storage/PrefsManager.js';
import { loadManagedGeojson } from '../data/GeojsonDataManager.js';
import { loadNeighbour } from './neighbours.js';
import * as GL from './VectorGLRenderer.js';

export const EMPTY = () => ({ type: 'FeatureCollection', features: [] });

// Dépendances remplaçables (essais sous node).
export const deps = {
  renderer: GL,
  loadGeojson: loadManagedGeojson,
  savePrefs: savePrefsInBackground,
  now: () => Date.now(),
  setTimer: (fn, ms) => setTimeout(fn, ms),
  clearTimer: (id) => clearTimeout(id),
  extras: null,
};

export function setOverlayDependencies(patch) {
  Object.assign(deps, patch);
}

// --- État ---

export const M = {
  data: new Map(),
  loads: new Map(),
  enabled: [],
  crowns: null,
  crownsFor: null,
  crownsPending: null,
  rzBands: null,
  memo: new Map(),
  // Collection de chaque couche déjà donnée au rendu, gardée par sa source quand la couche est
  // éteinte : la rallumer ne fait que la rendre visible.
  published: new Map(),
  timer: null,
  deadline: 0,
  // Fonds de carte des pays installés (adresses) lors du dernier état des données.
  basemapSignature: null,
};

export function resetOverlayState() {
  M.basemapSignature = null;
  M.data.clear();
  M.loads.clear();
  M.enabled = [];
  M.crowns = M.crownsFor = M.crownsPending = M.rzBands = null;
  M.memo.clear();
  M.published.clear();
  if (M.timer !== null) deps.clearTimer(M.timer);
  M.timer = null;
}

export const isEnabled = (key) => M.enabled.includes(key);

// Modules voisins des obstacles, zones d'activité, couverture et cartouches, quand ils existent.
export function extras() {
  if (!deps.extras) {
    deps.extras = Promise.all(
      ['map/ObstacleClusters.js', 'map/ObstacleIcons.js', 'map/ActivityZones.js', 'map/LabelCoverage.js', 'map/AirportLabelCards.js'].map((p) => loadNeighbour(p).catch(() => null)),
    ).then((mods) => {
      X = Object.assign({}, ...mods.map((m) => m ?? {}));
      return X;
    });
  }
  return deps.extras;
}

// Modules voisins déjà chargés (vide tant qu'ils ne le sont pas).
export let X = {};
