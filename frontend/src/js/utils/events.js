// Événements de page « skarvel:… » par lesquels un module prévient un module d'une couche plus
// haute (ou chargé à la demande) sans l'importer. Les noms sont écrits ici une fois ; l'application
// (app/windowApi.js) les relie aux modules qui les traitent, au même moment du démarrage que les
// fonctions globales qui portent les mêmes appels. Avant ce moment, personne n'écoute et
// l'événement se perd, comme un appel à une fonction globale pas encore posée.
//
// - NAV_DIRTY_EVENT « skarvel:nav-dirty », détail { dirty } : la navigation ouverte a changé
//   (true, enregistrement automatique planifié) ou vient d'être écrite (false) ; traité par le
//   signal de navigation modifiée de l'application (`_navDirty`).
// - ROUTE_REDRAW_EVENT « skarvel:route-redraw », détail : les options du dessin complet de la route
//   ({ notifyProfile }) ; traité par le dessin de la route (`redrawRoute`).
// - ROUTE_CHANGED_EVENT « skarvel:route-changed », détail { resetView, refreshAirspaces } : la
//   route, l'avion ou les espaces aériens dont le profil vertical se sert ont changé ; traité par le
//   profil vertical (`_verticalProfileRouteChanged`, qui le charge quand la route a deux points).
// - OVERLAY_PANEL_EVENT « skarvel:overlay-panel » : ouvrir ou fermer le panneau des calques
//   (`toggleOverlayPanel`) ; annulé (preventDefault) par celui qui l'a traité.
// - PROFILE_WEATHER_EVENT « skarvel:profile-weather », détail { change } : la météo dont le profil
//   se sert a changé : « settings » (heure de prévision ou réglages), « requested » (une couche
//   météo vient d'être allumée), « sync » (couches devenues disponibles ou indisponibles) ; traité
//   par le profil vertical une fois initialisé.
// - APP_ALERT_EVENT « skarvel:app-alert », détail { message } : montrer une alerte de la page
//   (showAppAlert) ; annulé par celui qui l'a traitée, sinon l'émetteur se rabat sur la sienne.
// - FLIGHT_TRACK_PROFILE_EVENT « skarvel:flight-track-profile », détail { track } : la trace d'un
//   vol rejoué sur la carte (null : rejeu fermé) ; traité par le profil vertical
//   (`setVerticalProfileTrack`, qui le charge).
//
// Cible : le document de la page ; hors page (essais sous node), une cible propre au module.

export const NAV_DIRTY_EVENT = 'skarvel:nav-dirty';
export const ROUTE_REDRAW_EVENT = 'skarvel:route-redraw';
export const ROUTE_CHANGED_EVENT = 'skarvel:route-changed';
export const OVERLAY_PANEL_EVENT = 'skarvel:overlay-panel';
export const PROFILE_WEATHER_EVENT = 'skarvel:profile-weather';
export const APP_ALERT_EVENT = 'skarvel:app-alert';
export const FLIGHT_TRACK_PROFILE_EVENT = 'skarvel:flight-track-profile';

const ownTarget = new EventTarget();

function target() {
  const doc = globalThis.document;
  return doc && typeof doc.dispatchEvent === 'function' && typeof doc.addEventListener === 'function' ? doc : ownTarget;
}

// Émet l'événement ; faux quand un écouteur l'a annulé (il l'a traité).
export function emitEvent(name, detail) {
  return target().dispatchEvent(new CustomEvent(name, { detail, cancelable: true }));
}

// Écoute l'événement ; rend la fonction qui retire l'écouteur.
export function onEvent(name, listener) {
  const t = target();
  t.addEventListener(name, listener);
  return () => t.removeEventListener(name, listener);
}

export function signalNavDirty(dirty) {
  emitEvent(NAV_DIRTY_EVENT, { dirty });
}

// Options du dessin complet telles que données (aucune : les options par défaut).
export function signalRouteRedraw(options) {
  emitEvent(ROUTE_REDRAW_EVENT, options);
}

export function signalRouteChanged(options = {}) {
  emitEvent(ROUTE_CHANGED_EVENT, options);
}

// Vrai quand le panneau des calques a été basculé par son module.
export function signalOverlayPanelToggle() {
  return !emitEvent(OVERLAY_PANEL_EVENT);
}

export function signalProfileWeather(change) {
  emitEvent(PROFILE_WEATHER_EVENT, { change });
}

// Vrai quand l'alerte a été prise en charge.
export function signalAppAlert(message) {
  return !emitEvent(APP_ALERT_EVENT, { message });
}

export function signalFlightTrackProfile(track) {
  emitEvent(FLIGHT_TRACK_PROFILE_EVENT, { track: track ?? null });
}
