// Ce que des modules de couches basses demandent à une couche plus haute, posé par l'application
// au démarrage : la synchronisation du compte (base de données) ; par leurs événements, l'alerte
// de la page (magasin des avions) et le profil vertical sous un vol rejoué (carte) ; l'édition de
// la route et le mode vol (habillage tactile) ; l'enregistrement natif d'un PDF (visionneuse VAC).
// Chaque module haut reste chargé à la demande, par le chargeur des modules facultatifs : absent
// ou en échec, il est journalisé une fois et l'appelant continue sans lui.
import { loadOptionalModule, optionalFunction } from '../utils/optionalModule.js';
import { APP_ALERT_EVENT, FLIGHT_TRACK_PROFILE_EVENT, onEvent } from '../utils/events.js';
import { provideSyncLoader } from '../storage/DbClient.js';
import { provideMobileFeatures } from '../ui/MobileUiManager.js';

let installed = false;

export function installUpwardServices() {
  if (installed) return;
  installed = true;
  provideSyncLoader(() => optionalFunction('account/SyncManager.js', 'scheduleSync'));
  onEvent(APP_ALERT_EVENT, (ev) => {
    ev.preventDefault();
    const message = ev.detail?.message;
    loadOptionalModule('ui/AppAlert.js')
      .then((m) => (m?.showAppAlert ? m.showAppAlert(message) : globalThis.alert?.(message)))
      .catch(() => {});
  });
  onEvent(FLIGHT_TRACK_PROFILE_EVENT, (ev) => {
    const track = ev.detail?.track ?? null;
    loadOptionalModule('profile/VerticalProfileManager.js')
      .then((profile) => { if (typeof profile?.setVerticalProfileTrack === 'function') profile.setVerticalProfileTrack(track); })
      .catch((err) => console.warn('[vols] profil de la trace', err));
  });
  provideMobileFeatures({
    routeEdit: () => loadOptionalModule('route/RouteEditMode.js'),
    flightMode: () => loadOptionalModule('flight/FlightModeManager.js'),
  });
}

// La visionneuse VAC, chargée au premier usage, reçoit son enregistrement natif avant d'ouvrir.
export function providePdfSaverTo(viewer) {
  viewer.providePdfSaver?.(() => optionalFunction('print/PdfSave.js', 'savePdfNative'));
  return viewer;
}
