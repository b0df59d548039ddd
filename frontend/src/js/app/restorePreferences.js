// Restauration des préférences au démarrage, dans l'ordre : visibilités et réglages de la
// route, outils de réglage, météo et signalement, synchronisation (et rechargements après un
// tirage), filtres, fond de carte avec repli, calques. Les préférences ne sont pas réappliquées
// après un tirage : changer la langue ou les filtres sous les yeux du pilote dérouterait.
import { state } from '../state.js';
import { isPlainObject } from '../utils/object.js';
import { callModule as call, moduleFunction as fn } from './appModules.js';
import {
  FALLBACK_MAP_SOURCE, preferredMapSource, restorableAspFilters, startsWithoutBasemap, restoredAptFilters, restoredRouteVisibility,
} from './restoreRules.js';

function restoreAspFilters(prefs) {
  const saved = restorableAspFilters(prefs.aspFilters);
  if (saved) Object.assign(state.aspFilters, saved);
  for (const box of document.querySelectorAll('#overlayPanel input[data-asp-filter]')) {
    const key = box.getAttribute('data-asp-filter');
    if (saved) {
      if (Object.prototype.hasOwnProperty.call(saved, key)) box.checked = Boolean(saved[key]);
    } else {
      box.checked = Boolean(state.aspFilters[key]);
    }
  }
}

function restoreAptFilters(prefs) {
  if (isPlainObject(prefs.aptFilters)) {
    Object.assign(state.aptFilters, restoredAptFilters(prefs.aptFilters, prefs.aptFilterLogicVersion, state.aptFilters));
  }
  for (const box of document.querySelectorAll('#overlayPanel input[data-apt-filter]')) {
    box.checked = Boolean(state.aptFilters[box.getAttribute('data-apt-filter')]);
  }
}

async function restoreMapSource(prefs, m) {
  const setMapSource = fn(m.map, 'setMapSource');
  if (!setMapSource || startsWithoutBasemap()) return;
  const preferred = preferredMapSource(prefs.mapSource);
  // Premier fond déjà posé à la création de la carte : son issue d'abord.
  await call(m.map, 'firstMapSource');
  if (state.mapSource === preferred) return;
  const attempt = async (key) => {
    try {
      return (await setMapSource(key, { openDataPanel: false })) !== false;
    } catch (err) {
      console.warn('[startup] fond de carte', key, err);
      return false;
    }
  };
  const ok = await attempt(preferred);
  // Le fond hors ligne échoue sans données installées : la carte topographique en ligne suit.
  if (!ok && state.mapSource === null && preferred !== FALLBACK_MAP_SOURCE) await attempt(FALLBACK_MAP_SOURCE);
}

// Premier démarrage (aucun choix de calques enregistré) : les aérodromes fournis sont affichés.
const FIRST_START_OVERLAYS = Object.freeze(['apt']);

function restoreOverlays(prefs, m) {
  const keys = Array.isArray(prefs.overlays) ? prefs.overlays : FIRST_START_OVERLAYS;
  const toggle = fn(m.vectorOverlay, 'toggleOverlayLayer');
  for (const key of keys) {
    const box = document.querySelector(`#overlayPanel input[data-overlay="${CSS.escape(String(key))}"]`);
    if (box) box.checked = true;
    if (toggle) {
      Promise.resolve()
        .then(() => toggle(key, true))
        .catch((err) => console.warn('[startup] calque', key, err));
    }
  }
}

function listenSyncPulled(m) {
  const reload = (ns, name, message) => {
    Promise.resolve()
      .then(() => call(ns, name))
      .catch((err) => console.warn(message, err));
  };
  document.addEventListener('skarvel:sync-pulled', () => {
    reload(m.storage, 'reloadNavsFromDb', '[sync] liste des navigations non rafraîchie:');
    reload(m.aircraftStore, 'reloadAircraftFromDb', '[sync] profils avion non rafraîchis:');
    reload(m.userWaypoints, 'reloadUserWaypointsFromDb', '[sync] points personnels non rafraîchis:');
  });
}

// `m` : les modules chargés, par clé de la table des modules.
export async function restorePreferences(prefs, m) {
  // 1. Visibilités, aimant et VAC automatiques (appliqués sans être réenregistrés), mode de cap.
  const { drawingsVisible, routeVisible } = restoredRouteVisibility(prefs);
  call(m.drawingLayers, 'initDrawingLayerToggle', drawingsVisible, routeVisible);
  call(m.route, 'setRouteSnapEnabled', prefs.routeSnapEnabled !== false, { persist: false });
  call(m.vac, 'setVacAutoDisplay', prefs.vacAutoDisplay !== false, { persist: false });
  if (prefs.routeHeadingMode === 'true' || prefs.routeHeadingMode === 'magnetic') state.routeHeadingMode = prefs.routeHeadingMode;

  // 2. Outils de réglage.
  const stashed = m.tuningStash ? call(m.tuningStash, 'loadOverlayTuningPrefs', prefs) : null;
  const tuned = isPlainObject(stashed) ? stashed : {};
  call(m.overlayTuning, 'initOverlayTuningTool', tuned.overlayZoomTuning, tuned.windBarbAppearance);
  call(m.oaciConsole, 'initOaciRenderConsole');

  // 3. Météo et signalement.
  await call(m.weatherTool, 'initWeatherTool');
  call(m.weatherView, 'initWeatherView');
  call(m.weatherRenderTuning, 'initWeatherRenderTuningTool');
  call(m.issueActivity, 'initIssueActivityLog');

  // 4 et 5. Synchronisation derrière l'application ; rechargements après un tirage.
  call(m.sync, 'initSync');
  call(m.syncIndicator, 'initSyncIndicator');
  listenSyncPulled(m);

  // 6 et 7. Filtres.
  restoreAspFilters(prefs);
  restoreAptFilters(prefs);

  // 8. Fond de carte, puis 9. calques (non attendus), 10. outil de réglage rafraîchi.
  await restoreMapSource(prefs, m);
  restoreOverlays(prefs, m);
  call(m.overlayTuning, 'refreshOverlayTuningTool');
}
