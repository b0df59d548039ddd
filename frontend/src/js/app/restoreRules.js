// Règles de restauration des préférences au démarrage, sans DOM : fond de carte préféré,
// filtres d'espaces aériens et d'aérodromes, visibilités du dessin et de la route.
import { isPlainObject } from '../utils/object.js';

export const APT_FILTER_LOGIC_VERSION = 2;
const PERSISTED_MAP_SOURCES = Object.freeze(['ign', 'sat', 'aip', 'oaci']);
const DEFAULT_MAP_SOURCE = 'oaci';
export const FALLBACK_MAP_SOURCE = 'aip';

// Démarrage sans fond de carte, pour les essais des panneaux et des magasins : la carte garde son
// fond uni hors ligne et aucun fond n'est demandé. Clé posée par le banc d'essai dans le stockage
// de la page, jamais par l'application.
export const NO_BASEMAP_TEST_KEY = 'skarvel_test_no_basemap';
export function startsWithoutBasemap(storage = globalThis.localStorage) {
  try {
    return storage?.getItem(NO_BASEMAP_TEST_KEY) === '1';
  } catch {
    return false;
  }
}

// Fond préféré : une source enregistrable, sinon « oaci » (« weather » n'est jamais repris).
export function preferredMapSource(value) {
  return PERSISTED_MAP_SOURCES.includes(value) ? value : DEFAULT_MAP_SOURCE;
}

// Filtres d'espaces aériens enregistrés à reprendre : un objet avec au moins une valeur vraie ;
// un jeu tout éteint n'est pas restauré.
export function restorableAspFilters(saved) {
  return isPlainObject(saved) && Object.values(saved).some((v) => v === true) ? saved : null;
}

// Filtres d'aérodromes après restauration : l'objet enregistré par-dessus l'état ; écrit par une
// logique antérieure à la version 2, privés et PPR reviennent affichés.
export function restoredAptFilters(saved, logicVersion, current) {
  if (!isPlainObject(saved)) return { ...current };
  const next = { ...current, ...saved };
  if (logicVersion !== APT_FILTER_LOGIC_VERSION) {
    next.private = true;
    next.ppr = true;
  }
  return next;
}

export function restoredRouteVisibility(prefs) {
  const drawingsVisible = prefs?.drawingsVisible !== false;
  const routeVisible = typeof prefs?.routeVisible === 'boolean' ? prefs.routeVisible : drawingsVisible;
  return { drawingsVisible, routeVisible };
}
