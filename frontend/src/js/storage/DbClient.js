// Client des commandes de base de données « db_* », seul point d'appel du front vers elles.
// Trois rôles : une fonction par commande (arguments et valeur de repli fixes) ; le choix, une
// fois par vie de page, entre mode natif (la base répond) et mode navigateur (chaque magasin
// garde ses documents dans localStorage) ; le seul lien entre écritures locales et
// synchronisation (scheduleSync du gestionnaire de synchronisation).
import { getBridge } from '../bridge.js';

// undecided → available, ou → unavailable (définitif pour la vie de la page).
let dbAvailability = 'undecided';

export function hasNativeDb() {
  return getBridge() !== null && dbAvailability !== 'unavailable';
}

const MISSING_COMMAND_RE = /(^|\W)command(\s+\S+)?\s+not found(\W|$)/;

// Un rejet qui signifie « cette commande n'existe pas dans ce programme ».
export function isMissingCommandError(error) {
  const raw = error !== null && typeof error === 'object' && 'message' in error ? error.message : error;
  const text = raw === null || raw === undefined ? '' : String(raw).toLowerCase();
  return MISSING_COMMAND_RE.test(text) || text.includes('unknown command') || text.includes('unexpected db_');
}

// Routine d'appel commune : repli immédiat sans pont ou base absente ; une commande manquante
// bascule tout le front en mode navigateur et rend le repli sans erreur.
async function call(command, args, fallback) {
  const api = getBridge();
  if (!api || dbAvailability === 'unavailable') return fallback;
  try {
    const result = await api.invoke(command, args);
    if (dbAvailability === 'undecided') dbAvailability = 'available';
    return result;
  } catch (err) {
    if (isMissingCommandError(err)) {
      dbAvailability = 'unavailable';
      return fallback;
    }
    throw err;
  }
}

// ---------------------------------------------------------------------------
// Planification de la synchronisation

let syncScheduler = null;
let syncModule = null;
let syncLoader = null;
let syncPending = false;

// Le gestionnaire de synchronisation (couche des fonctions) est chargé à la demande par le
// chargeur que l'application pose au démarrage (`provideSyncLoader`) ; une demande faite avant est
// gardée et passée à la pose. Tant qu'il n'existe pas dans cette version, la planification ne
// fait rien.
function loadSyncScheduler() {
  if (!syncModule) {
    syncModule = Promise.resolve().then(() => syncLoader());
  }
  return syncModule;
}

// `loader()` → promesse de la fonction scheduleSync, ou null.
export function provideSyncLoader(loader) {
  syncLoader = typeof loader === 'function' ? loader : null;
  syncModule = null;
  if (syncLoader && syncPending) {
    syncPending = false;
    requestSync();
  }
}

// Remplace le planificateur (bancs d'essai) ; null revient au gestionnaire de synchronisation.
export function setSyncScheduler(fn) {
  syncScheduler = typeof fn === 'function' ? fn : null;
}

function requestSync() {
  try {
    if (syncScheduler) {
      syncScheduler();
      return;
    }
    if (!syncLoader) {
      syncPending = true;
      return;
    }
    loadSyncScheduler()
      .then((schedule) => { if (schedule) schedule(); })
      .catch(() => {});
  } catch {
    // une erreur de planification n'affecte jamais l'écriture
  }
}

// Écriture : journalise l'échec (l'appelant reçoit quand même le rejet) et, pour les documents
// synchronisés, demande un cycle après un succès réellement écrit en base. Les écritures partent
// une à une, dans l'ordre où la page les fait : deux états d'un même document ne se croisent
// jamais en route (le plus récent reste le dernier écrit), quel que soit le transport du pont.
let lastWrite = Promise.resolve();
function write(command, args, action, sync) {
  const promise = lastWrite.then(() => call(command, args, null));
  lastWrite = promise.catch(() => {});
  promise.then(
    () => {
      if (sync && hasNativeDb()) requestSync();
    },
    (err) => console.warn(`[sqlite] ${action}:`, err),
  );
  return promise;
}

const docName = (doc) => (doc && typeof doc.name === 'string' && doc.name ? doc.name : '');
const docNameOrId = (doc) => docName(doc) || (doc && doc.id != null ? String(doc.id) : '');

// ---------------------------------------------------------------------------
// Fonctions par commande

export function dbGetSettings() {
  return call('db_get_settings', {}, {});
}

export function dbPutSetting(key, value) {
  return write('db_put_setting', { key, value }, `écriture réglage ${key}`, true);
}

export function dbGetNavigations() {
  return call('db_get_navigations', {}, []);
}

export function dbPutNavigations(navs) {
  return write('db_put_navigations', { navs }, 'écriture navigations', true);
}

export function dbPutNavigation(nav) {
  return write('db_put_navigation', { nav }, `écriture navigation ${docNameOrId(nav)}`, true);
}

export function dbDeleteNavigation(id) {
  return write('db_delete_navigation', { id }, `suppression navigation ${id}`, true);
}

export function dbGetAircraftProfiles() {
  return call('db_get_aircraft_profiles', {}, []);
}

export function dbPutAircraftProfile(profile) {
  return write('db_put_aircraft_profile', { profile }, `écriture profil avion ${docName(profile)}`, true);
}

// Réécriture d'un profil migré à la lecture : drapeau « dirty » inchangé, aucune synchronisation.
export function dbPutAircraftProfileLocal(profile) {
  return write(
    'db_put_aircraft_profile',
    { profile, markDirty: false },
    `migration profil avion ${docName(profile)}`,
    false,
  );
}

export function dbDeleteAircraftProfile(id) {
  return write('db_delete_aircraft_profile', { id }, `suppression profil avion ${id}`, true);
}

export function dbGetUserWaypoints() {
  return call('db_get_user_waypoints', {}, []);
}

export function dbPutUserWaypoint(waypoint) {
  return write('db_put_user_waypoint', { waypoint }, `écriture point personnel ${docNameOrId(waypoint)}`, true);
}

export function dbDeleteUserWaypoint(id) {
  return write('db_delete_user_waypoint', { id }, `suppression point personnel ${id}`, true);
}

export function dbGetFlightTracks() {
  return call('db_get_flight_tracks', {}, []);
}

export function dbGetFlightTrack(id) {
  return call('db_get_flight_track', { id }, null);
}

export function dbPutFlightTrack(track) {
  return write('db_put_flight_track', { track }, `écriture vol ${docNameOrId(track)}`, true);
}

export function dbDeleteFlightTrack(id) {
  return write('db_delete_flight_track', { id }, `suppression vol ${id}`, true);
}

// Carnet de vol : hors synchronisation, gardé à part des traces (leur quota ne l'atteint pas).
export function dbGetLogbook() {
  return call('db_get_logbook', {}, []);
}

export function dbPutLogbookEntry(entry) {
  return write('db_put_logbook_entry', { entry }, `écriture carnet ${entry?.id ?? ''}`, false);
}

export function dbGetCache(namespace, key) {
  return call('db_get_cache', { namespace, key }, null);
}

export function dbPutCache(namespace, key, value) {
  return write('db_put_cache', { namespace, key, value }, `écriture cache ${namespace}`, false);
}

export function dbDeleteCacheNamespace(namespace) {
  return write('db_delete_cache_namespace', { namespace }, `purge cache ${namespace}`, false);
}
