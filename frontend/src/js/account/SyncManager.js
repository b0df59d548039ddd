// Gestionnaire de synchronisation : décide quand un cycle « sync_now » part (4 s après la
// dernière écriture, au retour du réseau, toutes les 15 min) et garde la vue du front sur l'état.
// Toute la logique d'échange est dans le cœur. Un échec reste silencieux : les changements
// restent marqués dans la base et partiront avec un cycle suivant.
import { getBridge } from '../bridge.js';
import { getAccountStatus, hasStoredSession, setAccountStatus } from './AccountManager.js';

export const IDLE_DELAY_MS = 4000;
export const PERIODIC_MS = 15 * 60 * 1000;

let state = { running: false, pending: 0, lastOnlineMs: null, lastError: null };
let idleTimer = null;
let periodicTimer = null;
let inFlight = null;
let onlineListener = null;

// Sans pont, sans service de compte configuré ou sans compte sur cette installation (écran de
// connexion encore ouvert), le gestionnaire ne fait rien : un cycle ne pourrait qu'échouer et
// peindrait l'indicateur en rouge à tort. Un état illisible au démarrage laisse essayer.
export function syncAvailable() {
  if (!getBridge()) return false;
  const status = getAccountStatus();
  if (!status) return true;
  if (status.configured === false) return false;
  return status.signedIn === true || hasStoredSession(status);
}

const count = (v) => (Number.isFinite(v) ? v : 0);

function emit(name, detail) {
  globalThis.document?.dispatchEvent(new CustomEvent(name, { detail }));
}

export function getSyncState() {
  return { ...state };
}

// Démarrage hors ligne avec la session stockée : un cycle réussi l'a renouvelée dans le cœur.
// L'état du compte (réponse locale) est relu pour que la ligne de déconnexion et les rapports
// d'incident le voient ; un échec de lecture garde l'état connu.
async function refreshResumedAccount(api) {
  if (getAccountStatus()?.signedIn === true) return;
  try {
    const status = await api.invoke('account_status');
    if (status && typeof status === 'object') setAccountStatus(status);
  } catch (err) {
    console.warn('[sync] état du compte illisible', err);
  }
}

async function runCycle(api) {
  let report = null;
  try {
    report = await api.invoke('sync_now');
    const r = report && typeof report === 'object' ? report : {};
    state = {
      running: false,
      pending: count(r.pending),
      lastOnlineMs: 'lastOnlineMs' in r ? r.lastOnlineMs : state.lastOnlineMs,
      lastError: null,
    };
    await refreshResumedAccount(api);
    if (count(r.pulled) + count(r.conflicts) > 0) emit('skarvel:sync-pulled', { ...r });
  } catch (err) {
    const code = err && typeof err === 'object' && typeof err.code === 'string' && err.code ? err.code : 'server';
    state = { ...state, running: false, lastError: code };
    console.warn('[sync] cycle interrompu', err);
    report = null;
  }
  inFlight = null;
  emit('skarvel:sync-changed', getSyncState());
  return report;
}

// Un cycle, ou la promesse de celui déjà en vol ; ne rejette jamais.
export function syncNow() {
  if (inFlight) return inFlight;
  if (!syncAvailable()) return Promise.resolve(null);
  const api = getBridge();
  state = { ...state, running: true, lastError: null };
  emit('skarvel:sync-changed', getSyncState());
  inFlight = runCycle(api);
  return inFlight;
}

// (Ré)arme la période calme : le cycle part IDLE_DELAY_MS après le dernier appel.
export function scheduleSync() {
  if (!syncAvailable()) return;
  clearTimeout(idleTimer);
  idleTimer = setTimeout(() => {
    idleTimer = null;
    syncNow();
  }, IDLE_DELAY_MS);
}

export async function refreshSyncStatus() {
  if (!syncAvailable()) return null;
  const api = getBridge();
  try {
    const status = await api.invoke('sync_status');
    const s = status && typeof status === 'object' ? status : {};
    state = { ...state, pending: count(s.pending), lastOnlineMs: s.lastOnlineMs ?? null };
    emit('skarvel:sync-changed', getSyncState());
    return status;
  } catch (err) {
    console.warn('[sync] état illisible', err);
    return null;
  }
}

export function initSync() {
  if (!syncAvailable()) return;
  refreshSyncStatus();
  scheduleSync();
  const target = globalThis.window ?? globalThis;
  if (!onlineListener && typeof target.addEventListener === 'function') {
    onlineListener = () => { syncNow(); };
    target.addEventListener('online', onlineListener);
  }
  clearInterval(periodicTimer);
  periodicTimer = setInterval(() => {
    if (globalThis.navigator?.onLine === false) return;
    syncNow();
  }, PERIODIC_MS);
}

export function stopSync() {
  clearTimeout(idleTimer);
  clearInterval(periodicTimer);
  idleTimer = null;
  periodicTimer = null;
}
