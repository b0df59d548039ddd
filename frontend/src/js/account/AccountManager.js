// Compte : lecture de l'état local du compte au démarrage et exigence d'une session ouverte
// quand un service de compte est configuré.
import { getBridge } from '../bridge.js';
import { optionalFunction } from '../utils/optionalModule.js';

let lastStatus = null;

export function getAccountStatus() {
  return lastStatus;
}

export async function requireAccount({ beforeScreen } = {}) {
  const api = getBridge();
  if (!api) return null;
  let status;
  try {
    status = await api.invoke('account_status');
  } catch (err) {
    console.warn('[compte] état illisible', err);
    return null;
  }
  lastStatus = status ?? null;
  if (!status || status.configured !== true) {
    console.warn('[compte] aucun service de compte configuré');
    return status ?? null;
  }
  if (status.signedIn === true) return status;
  if (typeof beforeScreen === 'function') await beforeScreen();
  return showSignInScreen(status);
}

// L'écran de connexion appartient au module d'écran de compte ; tant qu'il n'est pas livré,
// l'absence est signalée et le démarrage continue sans compte ouvert.
async function showSignInScreen(status) {
  const showAccountScreen = await optionalFunction('account/AccountScreen.js', 'showAccountScreen');
  if (!showAccountScreen) return status;
  const next = await showAccountScreen({ mode: 'signIn' });
  lastStatus = next ?? lastStatus;
  return lastStatus;
}
