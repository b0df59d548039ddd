// Panneau avion #aircraftPanel : une pile d'écrans avec retour (bibliothèque, fiche, carburant,
// réservoir, centrage, point de charge, enveloppe, listes, équipements, performances...).
// Ce module assemble la pile (panelModel), les écrans (screens/) et leurs briques (AircraftWidgets) :
// écriture des champs sur l'avion édité, rendu de l'écran courant, abonnement au magasin. Aucune
// règle métier ici : calculs, normalisation et stockage viennent des autres modules. C'est le seul
// endroit où les unités d'affichage s'appliquent ; le document reste en kg, mm, L.
import { t } from '../i18n.js';
import { el } from '../utils/dom.js';
import {
  aircraftDisplayName, aircraftProfileById, getSelectedAircraftProfile, onAircraftProfilesChanged,
  registerAircraftEditingGuard, updateAircraftProfile,
} from '../storage/AircraftManager.js';
import { envelopeGraph as buildEnvelopeGraph } from './AircraftEnvelopeGraph.js';
import { AIRCRAFT_SCREEN_IDS, SCREEN_TITLES, createScreenStack, isWideScreen } from './panelModel.js';
import { button } from './AircraftWidgets.js';
import { screenAircraft, screenLibrary } from './screens/librarySheet.js';
import { screenFuel, screenTank } from './screens/fuelScreens.js';
import { screenEnvelope, screenLoadPoint, screenWeightBalance } from './screens/balanceScreens.js';
import { screenChecklist, screenChecklists, screenEquipment } from './screens/listScreens.js';
import { screenCruise, screenGlide, screenPerformance, screenVertical } from './screens/performanceScreens.js';
import { screenCruiseProfile } from './screens/cruiseProfileScreen.js';
import { togglePanel } from '../ui/PanelManager.js';

export { toDisplayValue, toCanonicalValue } from './AircraftUnits.js';
export { fuelTransferEditor } from './AircraftFuelTransfers.js';
export { aircraftIconSvg, AIRCRAFT_ICON_KINDS } from './AircraftIcons.js';
export { AIRCRAFT_SCREEN_IDS, EQUIPMENT_CODES } from './panelModel.js';

const SCREENS = {
  library: screenLibrary,
  aircraft: screenAircraft,
  fuel: screenFuel,
  tank: screenTank,
  weightBalance: screenWeightBalance,
  loadPoint: screenLoadPoint,
  envelope: screenEnvelope,
  checklists: screenChecklists,
  checklist: screenChecklist,
  equipment: screenEquipment,
  performance: screenPerformance,
  climb: screenVertical('climb'),
  descent: screenVertical('descent'),
  cruise: screenCruise,
  cruiseProfile: screenCruiseProfile,
  glide: screenGlide,
};

// Auteur des écritures du panneau : ses propres notifications ne le redessinent pas (il décide
// lui-même du redessin, option rerender), celles des autres auteurs si.
const PANEL_SOURCE = Symbol('aircraft-panel');

const stack = createScreenStack();
let editedId = null;
let bound = false;

const rootEl = () => (typeof document !== 'undefined' ? document.getElementById('aircraftScreen') : null);

// ---------------------------------------------------------------------------
// Pile d'écrans

export function currentAircraftScreen() {
  return stack.current().id;
}

export function resetAircraftPanel() {
  stack.reset();
  editedId = null;
}

export function showAircraftScreen(id, params = {}) {
  if (id === 'library') {
    resetAircraftPanel();
    render({ preserveScroll: false });
    return;
  }
  if (stack.push(id, params)) render({ preserveScroll: false });
}

function goBack() {
  if (stack.pop()) {
    if (stack.depth() === 1) editedId = null;
    render({ preserveScroll: false });
    return;
  }
  toggleSettingsPanel();
}

// Le panneau avion s'ouvre depuis les réglages : à la racine, le retour y ramène.
function toggleSettingsPanel() {
  togglePanel('settingsPanel', 'settingsBtn');
}

function editedProfile() {
  return (editedId && aircraftProfileById(editedId)) || getSelectedAircraftProfile();
}

// Saisie en cours : focus sur un INPUT ou TEXTAREA du panneau (un select ne compte pas : il ne
// garde aucun état non validé et conserve le focus après son changement).
function pilotIsTypingInPanel() {
  const root = rootEl();
  const active = typeof document !== 'undefined' ? document.activeElement : null;
  if (!root || !active || !root.contains(active)) return false;
  return active.tagName === 'INPUT' || active.tagName === 'TEXTAREA';
}

// Écriture d'un champ sur l'avion édité ; redessin seulement sur demande et hors saisie.
function commit(mutate, { rerender = false, applyCore = false } = {}) {
  return updateAircraftProfile(editedProfile().id, mutate, { applyCore, source: PANEL_SOURCE }).then(
    () => {
      if (rerender && !pilotIsTypingInPanel()) render();
    },
    (err) => console.warn(`[aircraft] ${t('aircraft.save.error')}:`, err),
  );
}

// Ce que les écrans demandent au panneau.
const screenContext = {
  commit,
  show: showAircraftScreen,
  back: goBack,
  rerender: () => render(),
  openAircraft(id) {
    editedId = id;
    showAircraftScreen('aircraft');
  },
  envelopeGraph: (profile, options) => envelopeGraph(profile, options),
};

// ---------------------------------------------------------------------------
// Rendu

export function envelopeGraph(profile, { legend = true } = {}) {
  return buildEnvelopeGraph(profile, { legend, translate: t });
}

export function render({ preserveScroll = true } = {}) {
  const root = rootEl();
  if (!root) return;
  const scroller = root.parentElement;
  const scroll = preserveScroll && scroller ? scroller.scrollTop : 0;
  // Avion édité disparu (supprimé ici ou par synchronisation) : retour à la bibliothèque.
  if (editedId && !aircraftProfileById(editedId)) resetAircraftPanel();
  const screen = stack.current();
  root.closest('.panel')?.classList.toggle('is-wide', isWideScreen(screen.id));
  const profile = editedProfile();

  const head = el('div', 'aircraft-head');
  const back = button('aircraft-back', '‹', goBack);
  back.title = t('aircraft.back');
  back.setAttribute('aria-label', t('aircraft.back'));
  const title = screen.id === 'aircraft' ? aircraftDisplayName(profile) : t(SCREEN_TITLES[screen.id]);
  head.append(back, el('div', 'aircraft-head-title', title));
  const body = el('div', 'aircraft-screen-body');
  body.dataset.screen = screen.id;
  root.replaceChildren(head, body);
  SCREENS[screen.id](body, screen.params, profile, screenContext);
  if (scroller) scroller.scrollTop = scroll;
}

export function initAircraftPanel() {
  if (bound || typeof document === 'undefined') return;
  const panel = document.getElementById('aircraftPanel');
  if (!panel) return;
  bound = true;
  if (!rootEl()) {
    const scroller = el('div', 'aircraft-screen-scroll');
    const root = el('div');
    root.id = 'aircraftScreen';
    scroller.append(root);
    panel.append(scroller);
  }
  registerAircraftEditingGuard(pilotIsTypingInPanel);
  onAircraftProfilesChanged((change) => {
    if (change?.source === PANEL_SOURCE || pilotIsTypingInPanel()) return;
    render();
  });
  document.addEventListener('skarvel:language-changed', () => render());
  render({ preserveScroll: false });
}
