// Panneau des paramètres organisé en sections : liste d'accueil avec un résumé par ligne, une
// section ouverte à la fois dans le même panneau, bouton retour, titres traduits.
import { t } from '../i18n.js';
import { loadOptionalModule } from '../utils/optionalModule.js';

// Lignes de la liste d'accueil, dans l'ordre ; la ligne « aircraft » ouvre le panneau avion.
const SETTINGS_ROWS = Object.freeze([
  Object.freeze({ key: 'display', nameKey: 'settings.menu.display' }),
  Object.freeze({ key: 'aircraft', nameKey: 'settings.aircraft.label' }),
  Object.freeze({ key: 'route', nameKey: 'settings.route.label' }),
  Object.freeze({ key: 'data', nameKey: 'settings.menu.data' }),
  Object.freeze({ key: 'account', nameKey: 'settings.account.label' }),
  Object.freeze({ key: 'app', nameKey: 'appUpdate.settings.label' }),
  Object.freeze({ key: 'help', nameKey: 'settings.help.label' }),
]);
const SETTINGS_SECTIONS = Object.freeze(['display', 'route', 'data', 'account', 'app', 'help']);
const SUMMARY_SEPARATOR = ' · ';

// Parties non vides jointes par « · ».
export function joinSummary(parts) {
  return parts.map((p) => (p === null || p === undefined ? '' : String(p).trim())).filter(Boolean).join(SUMMARY_SEPARATOR);
}

export function aircraftSummary(count, translate = t) {
  const n = Number(count) || 0;
  if (n <= 0) return '';
  return translate(n === 1 ? 'settings.summary.aircraft.one' : 'settings.summary.aircraft.many', { n });
}

export function routeSettingsSummary(headingText, snapPressed, translate = t) {
  return joinSummary([headingText, translate(snapPressed ? 'settings.summary.snapOn' : 'settings.summary.snapOff')]);
}

// Le cycle n'est repris que lorsqu'il porte un numéro.
export function dataSummary(countryText, cycleText) {
  const cycle = cycleText === null || cycleText === undefined ? '' : String(cycleText);
  return joinSummary([countryText, /\d/.test(cycle) ? cycle : '']);
}

export function appSummary(updateVisible, versionText, translate = t) {
  return updateVisible ? translate('settings.summary.updateAvailable') : joinSummary([versionText]);
}

const $ = (id) => document.getElementById(id);
const text = (el) => (el ? el.textContent.trim() : '');
const isShown = (el) => Boolean(el) && !el.hidden;
const pressedText = (selector) => {
  const buttons = Array.from(document.querySelectorAll(selector));
  const pressed = buttons.find((b) => b.classList.contains('active') || b.getAttribute('aria-pressed') === 'true');
  return text(pressed);
};

let currentSection = null;
let aircraftStore = null;

function rowElement(key) {
  if (key === 'aircraft') return $('aircraftBtn');
  return document.querySelector(`#settingsMenu [data-settings-open="${key}"]`);
}

function sectionElement(key) {
  return document.querySelector(`#settingsPanel [data-settings-screen="${key}"]`);
}

function summaryFor(key) {
  switch (key) {
    case 'display':
      return joinSummary([pressedText('[data-language-option]'), pressedText('[data-ui-scale]')]);
    case 'aircraft': {
      const list = typeof aircraftStore?.listAircraftProfiles === 'function' ? aircraftStore.listAircraftProfiles() : [];
      return aircraftSummary(Array.isArray(list) ? list.length : 0);
    }
    case 'route':
      return routeSettingsSummary(text($('headingModeBtn')), $('snapBtn')?.getAttribute('aria-pressed') === 'true');
    case 'data':
      return dataSummary(text($('dataInstalledCountry')), text($('dataCycleLabel')));
    case 'account':
      return text($('settingsAccountEmail'));
    case 'app':
      return appSummary(isShown($('settingsUpdateRow')), text($('settingsAppVersion')));
    case 'help':
      return t('settings.summary.help');
    default:
      return '';
  }
}

export function refreshSettingsSummaries() {
  for (const { key, nameKey } of SETTINGS_ROWS) {
    const row = rowElement(key);
    if (!row) continue;
    const name = row.querySelector('[data-settings-name]');
    if (name) name.textContent = t(nameKey);
    const summary = row.querySelector('[data-settings-summary]');
    if (summary) summary.textContent = summaryFor(key);
    const section = sectionElement(key);
    if (section) {
      const rows = Array.from(section.querySelectorAll('.settings-row'));
      row.hidden = !rows.some((r) => !r.hidden);
    }
    if (key === 'app') row.classList.toggle('has-update', isShown($('settingsUpdateRow')));
  }
}

export function showSettingsScreen(key) {
  const open = SETTINGS_SECTIONS.includes(key) && sectionElement(key) ? key : null;
  currentSection = open;
  for (const section of document.querySelectorAll('#settingsPanel [data-settings-screen]')) {
    section.hidden = section.getAttribute('data-settings-screen') !== open;
  }
  const menu = $('settingsMenu');
  if (menu) menu.hidden = open !== null;
  const back = $('settingsBackBtn');
  if (back) back.hidden = open === null;
  const title = $('settingsPanelTitle');
  if (title) {
    const row = SETTINGS_ROWS.find((r) => r.key === open);
    title.textContent = t(row ? row.nameKey : 'settings.panel.title');
  }
  refreshSettingsSummaries();
}

// Les profils avion viennent d'un autre lot : chargés à la demande, leur absence laisse le
// résumé vide.
function watchAircraftProfiles() {
  loadOptionalModule('storage/AircraftManager.js')
    .then((store) => {
      if (!store) return;
      aircraftStore = store;
      if (typeof store.onAircraftProfilesChanged === 'function') {
        store.onAircraftProfilesChanged(() => refreshSettingsSummaries());
      }
      refreshSettingsSummaries();
    })
    .catch((err) => console.warn('[startup] profils avion indisponibles pour les paramètres', err));
}

export function initSettingsMenu() {
  const panel = $('settingsPanel');
  if (!panel || panel.dataset.settingsMenuWired === '1') return;
  panel.dataset.settingsMenuWired = '1';

  for (const row of panel.querySelectorAll('[data-settings-open]')) {
    row.addEventListener('click', () => showSettingsScreen(row.getAttribute('data-settings-open')));
  }
  $('settingsBackBtn')?.addEventListener('click', () => showSettingsScreen(null));

  // Le panneau se rouvre toujours sur la liste ; ses résumés sont frais à l'ouverture.
  let wasOpen = panel.classList.contains('open');
  new MutationObserver(() => {
    const isOpen = panel.classList.contains('open');
    if (isOpen === wasOpen) return;
    wasOpen = isOpen;
    if (!isOpen && currentSection !== null) showSettingsScreen(null);
    else if (isOpen && currentSection === null) refreshSettingsSummaries();
  }).observe(panel, { attributes: true, attributeFilter: ['class'] });

  // Un réglage changé par son propre module met à jour résumés et titres au tour suivant.
  panel.addEventListener('click', () => setTimeout(() => showSettingsScreen(currentSection), 0));
  document.addEventListener('skarvel:language-changed', () => showSettingsScreen(currentSection));
  watchAircraftProfiles();
  showSettingsScreen(null);
}
