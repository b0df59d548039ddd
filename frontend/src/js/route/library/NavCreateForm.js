// Formulaire de création d'un plan de vol du panneau « PLANS DE VOL » (#newRouteConfirm) : nom
// unique, terrains de départ et d'arrivée choisis dans les listes, dégagement facultatif ; la
// route neuve est cadrée puis écrite avant d'être montrée comme navigation courante.
import { state } from '../../state.js';
import { t } from '../../i18n.js';
import { attachAirfieldPicker, hasUnpickedText, pickedAirfield, setPickedAirfield } from '../../ui/AirfieldPicker.js';
import { nearestAirfield } from '../../map/SearchManager.js';
import { initialRoutePoints } from '../NewRouteAirfields.js';
import { buildNavDocument, newNavId, nextTopSortOrder, sameNameIgnoringCase } from './navDocument.js';
import { rememberLast } from './NavStore.js';
import { byId, closeSavePanel, declinationAt, errorText, navDirty, resetRouteContext, serializeCurrentRoute } from './navRouteContext.js';

const FIT_MAX_ZOOM = 11;
const DEFAULT_PROFILE_HEIGHT_PX = 258;
const PICKERS = [
  ['newRouteDeparture', 'newRouteDepartureResults'],
  ['newRouteArrival', 'newRouteArrivalResults'],
  ['newRouteAlternate', 'newRouteAlternateResults'],
];

function formError(key, field, params) {
  const message = byId('newRouteError');
  if (message) message.textContent = t(key, params);
  field?.focus?.();
  return false;
}

function profileHeightPx() {
  if (typeof document === 'undefined' || !document.body.classList.contains('profile-open')) return 0;
  const raw = parseFloat(getComputedStyle(document.documentElement).getPropertyValue('--profile-height'));
  return Number.isFinite(raw) ? raw : DEFAULT_PROFILE_HEIGHT_PX;
}

// Hauteur, sous le haut de la carte, des avis posés sur elle (pas de réseau, aucune carte…) :
// une extrémité de la route cachée dessous ne serait pas « dans la vue ».
function noticesBottomPx(map) {
  if (typeof document === 'undefined') return 0;
  const notices = document.getElementById('mapNotices');
  if (!notices || notices.hidden || notices.children.length === 0) return 0;
  const box = notices.getBoundingClientRect();
  const top = map.getContainer?.()?.getBoundingClientRect?.().top ?? 0;
  return box.height > 0 ? Math.max(0, box.bottom - top) : 0;
}

// Largeur, depuis le bord gauche de la carte, de la barre des échéances météo quand elle est
// montrée : la route cadrée ne passe pas sous elle.
function timelineRightPx(map) {
  if (typeof document === 'undefined') return 0;
  const bar = document.getElementById('weatherTimeline');
  if (!bar || bar.hidden) return 0;
  const box = bar.getBoundingClientRect();
  const left = map.getContainer?.()?.getBoundingClientRect?.().left ?? 0;
  return box.width > 0 ? Math.max(0, box.right - left) : 0;
}

function fitToRoute(points, alternate) {
  const view = state.map;
  if (!view || points.length === 0) return;
  const all = alternate ? [...points, alternate] : points;
  const lngs = all.map((p) => p.lng);
  const lats = all.map((p) => p.lat);
  const bounds = [[Math.min(...lngs), Math.min(...lats)], [Math.max(...lngs), Math.max(...lats)]];
  const map = view.getMaplibreMap();
  const notices = noticesBottomPx(map);
  const profile = profileHeightPx();
  const timeline = timelineRightPx(map);
  // La bibliothèque ne lève rien quand les marges ne tiennent pas dans la carte : elle ne bouge
  // pas. Sa caméra calculée le dit d'abord ; sinon des marges serrées autour de ce qui couvre la
  // carte (avis en haut, profil en bas), puis 20 px, puis le centre seul.
  const paddings = [
    { top: Math.max(90, notices + 24), left: Math.max(60, timeline + 24), right: 60, bottom: 60 + profile },
    { top: Math.max(20, notices + 8), left: Math.max(20, timeline + 8), right: 20, bottom: 20 + profile },
    20,
  ];
  try {
    const padding = paddings.find((p) => {
      try {
        return Boolean(map.cameraForBounds(bounds, { padding: p, maxZoom: FIT_MAX_ZOOM }));
      } catch {
        return false;
      }
    });
    if (padding !== undefined) map.fitBounds(bounds, { padding, maxZoom: FIT_MAX_ZOOM, animate: false });
    else map.jumpTo({ center: [(bounds[0][0] + bounds[1][0]) / 2, (bounds[0][1] + bounds[1][1]) / 2] });
  } catch (err) {
    console.warn('[navigations] cadrage de la route:', err);
  }
}

export function createNavCreateForm(store) {
  function promptNewFlightPlan(options = {}) {
    byId('savePanel')?.classList.add('open');
    byId('saveBtn')?.classList.add('active');
    byId('newRouteConfirm')?.removeAttribute('hidden');
    for (const [id] of PICKERS) setPickedAirfield(byId(id), null);
    const role = options.initialPointRole;
    if (options.initialPoint && (role === 'departure' || role === 'arrival')) {
      const airfield = nearestAirfield(options.initialPoint);
      if (airfield) setPickedAirfield(byId(role === 'departure' ? 'newRouteDeparture' : 'newRouteArrival'), airfield);
    }
    const error = byId('newRouteError');
    if (error) error.textContent = '';
    const name = byId('newRouteName');
    if (name) {
      name.value = '';
      requestAnimationFrame(() => name.focus());
    }
    return true;
  }

  function cancelNewFlightPlan() {
    byId('newRouteConfirm')?.setAttribute('hidden', '');
    const error = byId('newRouteError');
    if (error) error.textContent = '';
    return false;
  }

  async function confirmNewFlightPlan() {
    const nameField = byId('newRouteName');
    const name = String(nameField?.value ?? '').trim();
    if (!name) return formError('save.name.required', nameField);
    if (store.currentList().some((d) => typeof d.name === 'string' && sameNameIgnoringCase(d.name, name))) {
      formError('save.name.duplicate', nameField);
      nameField?.select?.();
      return false;
    }
    const depField = byId('newRouteDeparture');
    const arrField = byId('newRouteArrival');
    const altField = byId('newRouteAlternate');
    const departure = pickedAirfield(depField);
    if (!departure) return formError('route.new.departure.required', depField);
    const arrival = pickedAirfield(arrField);
    if (!arrival) return formError('route.new.arrival.required', arrField);
    if (hasUnpickedText(altField)) return formError('route.new.alternate.invalid', altField);
    const alternate = pickedAirfield(altField);

    const previousId = state.currentNavId;
    try {
      // Un changement non écrit de la navigation courante arrête la création (message du
      // formulaire) : la remise à zéro de la route l'effacerait.
      await store.flushAutosave();
      const points = initialRoutePoints(departure, arrival, declinationAt(departure));
      resetRouteContext(points, { airfields: true, alternate });
      fitToRoute(points, state.alternateAirport);
      const list = store.currentList();
      const doc = buildNavDocument({ id: newNavId(), name, date: new Date().toISOString(), sortOrder: nextTopSortOrder(list) }, serializeCurrentRoute());
      list.unshift(doc);
      try {
        await store.storeOne(doc, list);
      } catch (err) {
        const i = list.indexOf(doc);
        if (i >= 0) list.splice(i, 1);
        // La route affichée n'appartient plus à la navigation précédente : rien ne doit l'y écrire.
        if (state.currentNavId === previousId) {
          state.currentNavId = null;
          state.currentNavName = null;
        }
        throw err;
      }
      state.currentNavId = doc.id;
      state.currentNavName = doc.name;
      store.markShown(doc);
      rememberLast(doc);
      cancelNewFlightPlan();
      store.renderList();
      navDirty(false);
      closeSavePanel();
      return true;
    } catch (err) {
      const message = byId('newRouteError');
      if (message) message.textContent = t('save.unavailable', { error: errorText(err) });
      return false;
    }
  }

  function initFlightPlanPanel() {
    byId('newRouteName')?.addEventListener('keydown', (ev) => {
      if (ev.key === 'Enter') {
        ev.preventDefault();
        confirmNewFlightPlan();
      } else if (ev.key === 'Escape') {
        ev.preventDefault();
        cancelNewFlightPlan();
      }
    });
    for (const [fieldId, listId] of PICKERS) {
      attachAirfieldPicker(byId(fieldId), byId(listId), { onSubmit: () => confirmNewFlightPlan(), onCancel: () => cancelNewFlightPlan() });
    }
  }

  return { promptNewFlightPlan, cancelNewFlightPlan, confirmNewFlightPlan, initFlightPlanPanel };
}
