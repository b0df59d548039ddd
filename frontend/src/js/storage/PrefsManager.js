// Préférences du pilote : un objet JSON plat rangé entier sous le réglage « prefs » de la base,
// ou sous la clé locale « skarvel_prefs » en mode navigateur. Le magasin ne connaît aucune des
// clés : il fusionne les correctifs à l'aveugle.
import { dbGetSettings, dbPutSetting, hasNativeDb } from './DbClient.js';
import { isPlainObject } from '../utils/object.js';

const PREFS_SETTING_KEY = 'prefs';
const PREFS_STORAGE_KEY = 'skarvel_prefs';

// Copie de travail (aucune avant le premier chargement).
let cache = null;
let pulledListenerBound = false;


function readLocalCopy() {
  try {
    const raw = globalThis.localStorage?.getItem(PREFS_STORAGE_KEY);
    if (!raw) return {};
    const parsed = JSON.parse(raw);
    return isPlainObject(parsed) ? parsed : {};
  } catch {
    return {};
  }
}

function writeLocalCopy(prefs) {
  try {
    globalThis.localStorage?.setItem(PREFS_STORAGE_KEY, JSON.stringify(prefs));
  } catch {
    // stockage local indisponible : la valeur reste en mémoire pour la vie de la page
  }
}

// Après une synchronisation qui a tiré des changements, le cœur a fusionné les préférences du
// compte dans la ligne stockée : la copie de travail les reprend, pour que la prochaine
// écriture entière ne les écrase pas. L'interface ne les réapplique qu'au prochain démarrage.
async function reloadPrefsFromDb() {
  if (!hasNativeDb()) return null;
  const settings = await dbGetSettings();
  const stored = isPlainObject(settings) ? settings[PREFS_SETTING_KEY] : undefined;
  if (!hasNativeDb() || !isPlainObject(stored)) return null;
  cache = { ...(cache ?? {}), ...stored };
  return cache;
}

function bindPulledListener() {
  if (pulledListenerBound || typeof document === 'undefined') return;
  pulledListenerBound = true;
  document.addEventListener('skarvel:sync-pulled', () => {
    reloadPrefsFromDb().catch((err) => console.warn('[sqlite] relecture préférences:', err));
  });
}

export async function initPrefs() {
  const local = readLocalCopy();
  if (hasNativeDb()) {
    const settings = await dbGetSettings();
    // Une commande absente vient peut-être de basculer la page en mode navigateur.
    if (hasNativeDb()) {
      bindPulledListener();
      const stored = isPlainObject(settings) ? settings[PREFS_SETTING_KEY] : undefined;
      if (isPlainObject(stored)) {
        cache = stored;
        return cache;
      }
      cache = local;
      // Migration unique depuis le mode navigateur ; un échec est journalisé par le client
      // et n'empêche pas le démarrage.
      if (Object.keys(local).length > 0) {
        await dbPutSetting(PREFS_SETTING_KEY, local).catch(() => {});
      }
      return cache;
    }
  }
  cache = local;
  return cache;
}

export function loadPrefs() {
  if (!hasNativeDb()) {
    cache = readLocalCopy();
    return cache;
  }
  if (cache === null) cache = readLocalCopy();
  return cache;
}

// Fusionne le correctif (ses clés remplacent celles de l'objet, null compris) et range l'objet
// entier ; la promesse se règle quand l'écriture est faite.
export function savePrefs(patch) {
  const next = { ...loadPrefs(), ...(isPlainObject(patch) ? patch : {}) };
  cache = next;
  if (hasNativeDb()) {
    // Une base qui se révèle absente à cette écriture : la copie locale prend le relais.
    return dbPutSetting(PREFS_SETTING_KEY, next).then(() => {
      if (!hasNativeDb()) writeLocalCopy(next);
    });
  }
  writeLocalCopy(next);
  return Promise.resolve();
}

// Écriture sans attente, pour les choix rangés au passage (bouton, panneau) : l'échec est déjà
// journalisé par le client de la base (« [sqlite] écriture réglage prefs: ») et la copie de
// travail garde la valeur ; il ne remonte pas en rejet non traité.
export function savePrefsInBackground(patch) {
  savePrefs(patch).catch(() => {});
}
