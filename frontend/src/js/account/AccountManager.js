// Compte : contrôle au démarrage, dernier état connu, déconnexion et textes des erreurs de compte.
// Le module ne connaît ni jetons ni réseau : il appelle les commandes « account_* » du cœur.
import { getBridge } from '../bridge.js';
import { t } from '../i18n.js';
import { optionalFunction } from '../utils/optionalModule.js';

export const MIN_PASSWORD_LENGTH = 8;

// Codes nommés par l'écran (liste explicite : t() rend la clé elle-même quand un texte manque).
const NAMED_ERROR_CODES = Object.freeze([
  'offline', 'invalidCredentials', 'invalidCode', 'resetUnavailable', 'signUpUnavailable', 'notInvited',
  'pendingChanges', 'emailTaken', 'rateLimited', 'notConfigured', 'signedOut', 'tokenExpired',
  'unauthenticated', 'missingFields', 'weakPassword', 'server',
]);

const BRIDGE_MISSING = Object.freeze({ code: 'notConfigured', message: 'pont de commandes absent' });

let _status = null;

// Seul point d'appel des commandes de compte ; sans pont, rejet « notConfigured ».
export function invokeAccount(command, args) {
  const api = getBridge();
  if (!api) return Promise.reject({ ...BRIDGE_MISSING });
  return api.invoke(command, args);
}

const errorCode = (error) => (error && typeof error === 'object' && typeof error.code === 'string' ? error.code : '');

// Texte d'une erreur de compte : celui du code nommé, sinon le message du cœur, sinon « server ».
// Le résultat est un texte brut, à poser par textContent.
export function accountErrorText(error, translate = t) {
  const code = errorCode(error);
  if (NAMED_ERROR_CODES.includes(code)) return translate(`account.error.${code}`);
  const message = error && typeof error === 'object' ? error.message : error;
  if (typeof message === 'string' && message !== '') return message;
  return translate('account.error.server');
}

export function getAccountStatus() {
  return _status;
}

export function setAccountStatus(status) {
  _status = status ?? null;
  return _status;
}

export async function refreshAccountStatus() {
  return setAccountStatus(await invokeAccount('account_status'));
}

// Jamais d'argument « force » : perdre un travail non synchronisé reste impossible d'ici.
export async function signOut() {
  return setAccountStatus(await invokeAccount('account_sign_out', {}));
}

// Une session est stockée sur cette installation (ligne de compte présente) : l'état en donne
// l'adresse, ou l'heure du dernier échange, que seule une session établie écrit.
export function hasStoredSession(status) {
  if (!status || status.configured !== true || status.signedIn === true) return false;
  return (typeof status.email === 'string' && status.email !== '') || Number.isFinite(status.lastOnlineMs);
}

const isOnline = () => globalThis.navigator?.onLine !== false;

// Session stockée dont le jeton n'est plus valable : renouvellement en ligne ; hors ligne, ou
// serveur injoignable, démarrage avec le compte stocké plutôt que l'écran de connexion (le
// cycle de synchronisation renouvellera la session au retour du réseau). null : écran.
async function resumeStoredSession(status) {
  if (!isOnline()) {
    console.warn('[compte] hors ligne — démarrage avec le compte enregistré');
    return status;
  }
  try {
    const renewed = await invokeAccount('account_refresh');
    if (renewed && renewed.signedIn === true) return setAccountStatus(renewed);
    return null;
  } catch (err) {
    if (errorCode(err) === 'offline') {
      console.warn('[compte] serveur injoignable — démarrage avec le compte enregistré', err);
      return status;
    }
    console.warn('[compte] session non renouvelée', err);
    return null;
  }
}

export async function showAccountOverlay({ initialMode = 'signIn' } = {}) {
  const showAccountScreen = await optionalFunction('account/AccountScreen.js', 'showAccountScreen');
  if (!showAccountScreen) return _status;
  const next = await showAccountScreen({ mode: initialMode });
  return next ? setAccountStatus(next) : _status;
}

// Contrôle du démarrage : rien de l'application n'est chargé avant sa résolution.
export async function requireAccount({ beforeScreen } = {}) {
  if (!getBridge()) return null;
  let status;
  try {
    status = await invokeAccount('account_status');
  } catch (err) {
    console.warn('[compte] état illisible', err);
    return null;
  }
  setAccountStatus(status);
  if (!status || status.configured !== true) {
    console.warn('[compte] aucun déploiement Convex configuré (SKARVEL_CONVEX_URL) — démarrage sans compte');
    return _status;
  }
  if (status.signedIn === true) return status;
  if (hasStoredSession(status)) {
    const resumed = await resumeStoredSession(status);
    if (resumed) return resumed;
  }
  if (typeof beforeScreen === 'function') await beforeScreen();
  return showAccountOverlay({ initialMode: 'signIn' });
}
