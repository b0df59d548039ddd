// Panneau avion #aircraftPanel : une pile d'écrans avec retour (bibliothèque, fiche, carburant,
// réservoir, centrage, point de charge, enveloppe, listes, équipements, performances...).
// Aucune règle métier ici : calculs, normalisation et stockage viennent des autres modules.
// C'est le seul endroit où les unités d'affichage s'appliquent ; le document reste en kg, mm, L.
// Tout le contenu est construit en éléments et nœuds texte, jamais depuis du balisage (sauf les
// silhouettes SVG constantes).
import { t } from '../i18n.js';
import {
  addAircraftProfile, aircraftDisplayName, aircraftProfileById, deleteAircraftProfile, getSelectedAircraftProfile,
  listAircraftProfiles, onAircraftProfilesChanged, registerAircraftEditingGuard, selectedAircraftId,
  updateAircraftProfile,
} from '../storage/AircraftManager.js';
import {
  FUEL_RESERVE_MINUTES, FUEL_TYPES, TICK_INTERVALS, fuelDensityKgPerL, makeId, toNumber,
} from './AircraftModel.js';
import {
  cruiseEnduranceRange, fuelPlan, glideDistanceNm, interpolateClimb, interpolateDescent, resolveCruise, usableFuelL,
} from './AircraftPerformance.js';
import {
  formatHours, formatNumber, formatQuantity, toDisplayValue, unitFactor, unitLabel,
} from './AircraftUnits.js';
import { AIRCRAFT_ICON_KINDS, aircraftIconSvg } from './AircraftIcons.js';
import { envelopeGraph as buildEnvelopeGraph } from './AircraftEnvelopeGraph.js';
import { el } from '../utils/dom.js';

export { toDisplayValue, toCanonicalValue } from './AircraftUnits.js';
export { fuelTransferEditor } from './AircraftFuelTransfers.js';
export { aircraftIconSvg, AIRCRAFT_ICON_KINDS } from './AircraftIcons.js';

export const AIRCRAFT_SCREEN_IDS = Object.freeze([
  'library', 'aircraft', 'fuel', 'tank', 'weightBalance', 'loadPoint', 'envelope', 'checklists', 'checklist',
  'equipment', 'performance', 'climb', 'descent', 'cruise', 'cruiseProfile', 'glide',
]);

const SCREEN_TITLES = {
  library: 'aircraft.library.title',
  fuel: 'aircraft.fuel.title',
  tank: 'aircraft.tank.title',
  weightBalance: 'aircraft.wb.title',
  loadPoint: 'aircraft.loadPoint.title',
  envelope: 'aircraft.envelope.title',
  checklists: 'aircraft.checklists.title',
  checklist: 'aircraft.checklist.title',
  equipment: 'aircraft.field.equipment',
  performance: 'aircraft.perf.title',
  climb: 'aircraft.perf.climb',
  descent: 'aircraft.perf.descent',
  cruise: 'aircraft.perf.cruise',
  cruiseProfile: 'aircraft.cruise.profile.title',
  glide: 'aircraft.glide.title',
};

// Codes de la case 10a du plan de vol OACI, dans cet ordre.
export const EQUIPMENT_CODES = Object.freeze([
  'S', 'A', 'B', 'C', 'D', 'E1', 'E2', 'E3', 'F', 'G', 'H', 'I', 'J1', 'K', 'L', 'M1', 'O', 'P1', 'R', 'T', 'U',
  'V', 'W', 'X', 'Y', 'Z',
]);

const LIBRARY = () => ({ id: 'library', params: {} });
let stack = [LIBRARY()];
let editedId = null;
let bound = false;
// Pendant l'appel synchrone d'une écriture du panneau, ses propres notifications sont ignorées :
// le panneau décide lui-même de redessiner (option rerender).
let ownWrite = false;

const rootEl = () => (typeof document !== 'undefined' ? document.getElementById('aircraftScreen') : null);

// ---------------------------------------------------------------------------
// Pile d'écrans

export function currentAircraftScreen() {
  return stack[stack.length - 1].id;
}

export function resetAircraftPanel() {
  stack = [LIBRARY()];
  editedId = null;
}

export function showAircraftScreen(id, params = {}) {
  if (id === 'library') {
    resetAircraftPanel();
    render({ preserveScroll: false });
    return;
  }
  if (!AIRCRAFT_SCREEN_IDS.includes(id)) return;
  stack.push({ id, params: { ...params } });
  render({ preserveScroll: false });
}

function goBack() {
  if (stack.length > 1) {
    stack.pop();
    if (stack.length === 1) editedId = null;
    render({ preserveScroll: false });
    return;
  }
  toggleSettingsPanel();
}

// Le panneau avion s'ouvre depuis les réglages : à la racine, le retour y ramène.
function toggleSettingsPanel() {
  if (typeof globalThis.togglePanel === 'function') {
    globalThis.togglePanel('settingsPanel', 'settingsBtn');
    return;
  }
  import('../ui/PanelManager.js')
    .then((m) => m.togglePanel('settingsPanel', 'settingsBtn'))
    .catch((err) => console.warn('[aircraft] panneau des réglages indisponible:', err));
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
  const id = editedProfile().id;
  let pending;
  ownWrite = true;
  try {
    pending = updateAircraftProfile(id, mutate, { applyCore });
  } finally {
    ownWrite = false;
  }
  return pending.then(
    () => {
      if (rerender && !pilotIsTypingInPanel()) render();
    },
    (err) => console.warn(`[aircraft] ${t('aircraft.save.error')}:`, err),
  );
}

// ---------------------------------------------------------------------------
// Briques

function button(className, text, onClick) {
  const b = el('button', className, text);
  b.type = 'button';
  if (onClick) b.addEventListener('click', onClick);
  return b;
}

const section = (key) => el('p', 'p-section', t(key));
const note = (text, extra = '') => el('p', `aircraft-note${extra ? ` ${extra}` : ''}`, text);
const empty = (key) => el('p', 'aircraft-empty', t(key));
const divider = () => el('div', 'p-div');

function leaveOnEnter(input) {
  input.addEventListener('keydown', (ev) => {
    if (ev.key === 'Enter' && input.tagName === 'INPUT') input.blur();
  });
}

// Lecture d'une saisie numérique : le facteur est celui fixé à la construction du champ, pour
// qu'une unité changée mais pas encore redessinée ne réinterprète pas ce qui est tapé.
function readInput(input, factor) {
  const raw = input.value.trim();
  if (raw === '') return '';
  const n = toNumber(raw);
  if (n === null) return '';
  return factor ? n / factor : n;
}

function displayNumber(value, quantity, profile) {
  if (quantity) {
    const d = toDisplayValue(value, quantity, profile);
    return d === null ? '' : String(d);
  }
  const n = toNumber(value);
  return n === null ? '' : String(n);
}

function numberInput({ value, quantity = null, profile, step = 'any', min, max, className = '' }) {
  const input = el('input', className);
  input.type = 'number';
  input.step = quantity ? 'any' : String(step);
  if (min !== undefined) input.min = String(min);
  if (max !== undefined) input.max = String(max);
  input.value = displayNumber(value, quantity, profile);
  input.dataset.factor = String(quantity ? unitFactor(quantity, profile) : 1);
  leaveOnEnter(input);
  return input;
}

function unitText(quantity, unitKey, profile) {
  if (quantity) return unitLabel(quantity, profile, t);
  return unitKey ? t(unitKey) : '';
}

function fieldShell(labelText, input, unit) {
  const label = el('label', 'aircraft-field');
  label.append(el('span', 'aircraft-field-label', labelText), input);
  if (unit) label.append(el('span', 'aircraft-field-unit', unit));
  return label;
}

function numberField(labelKey, { value, quantity = null, unitKey = null, step = 'any', min, profile, onCommit }) {
  const input = numberInput({ value, quantity, profile, step, min });
  const factor = quantity ? unitFactor(quantity, profile) : null;
  input.addEventListener('change', () => onCommit(readInput(input, factor)));
  return fieldShell(t(labelKey), input, unitText(quantity, unitKey, profile));
}

function textField(labelKey, { value, placeholder, onCommit }) {
  const input = el('input');
  input.type = 'text';
  input.value = value ?? '';
  if (placeholder) input.placeholder = placeholder;
  leaveOnEnter(input);
  input.addEventListener('change', () => onCommit(input.value.trim()));
  return fieldShell(t(labelKey), input, '');
}

function stepperField(labelKey, { value, quantity = null, unitKey = null, step, min = 0, max, profile, onCommit }) {
  const wrap = el('div', 'aircraft-field aircraft-step-field');
  const input = numberInput({ value, quantity, profile, step, min, max, className: 'aircraft-step-input' });
  input.step = String(step);
  const factor = quantity ? unitFactor(quantity, profile) : null;
  const commitInput = () => onCommit(readInput(input, factor));
  input.addEventListener('change', commitInput);
  const nudge = (direction) => {
    const current = toNumber(input.value) ?? 0;
    let next = current + direction * step;
    if (min !== undefined) next = Math.max(min, next);
    if (max !== undefined) next = Math.min(max, next);
    input.value = String(Math.round(next * 1e6) / 1e6);
    commitInput();
  };
  const minus = button('aircraft-step-btn', '−', () => nudge(-1));
  minus.setAttribute('aria-label', t('aircraft.step.decrease'));
  minus.title = t('aircraft.step.decrease');
  const plus = button('aircraft-step-btn', '+', () => nudge(1));
  plus.setAttribute('aria-label', t('aircraft.step.increase'));
  plus.title = t('aircraft.step.increase');
  const controls = el('span', 'aircraft-step-controls');
  controls.append(minus, input, plus);
  wrap.append(el('span', 'aircraft-field-label', t(labelKey)), controls);
  const unit = unitText(quantity, unitKey, profile);
  if (unit) wrap.append(el('span', 'aircraft-field-unit', unit));
  return wrap;
}

function toggleField(labelKey, { value, onCommit }) {
  const wrap = el('div', 'aircraft-field aircraft-toggle-field');
  const on = value === true;
  const toggle = button(`aircraft-toggle${on ? ' is-on' : ''}`, t(on ? 'aircraft.yes' : 'aircraft.no'), () => onCommit(!on));
  toggle.setAttribute('aria-pressed', on ? 'true' : 'false');
  wrap.append(el('span', 'aircraft-field-label', t(labelKey)), toggle);
  return wrap;
}

function staticField(labelKey, valueText) {
  const wrap = el('div', 'aircraft-field aircraft-field-static');
  wrap.append(el('span', 'aircraft-field-label', t(labelKey)), el('span', 'aircraft-field-value', valueText));
  return wrap;
}

function selectField(labelKey, { value, options, onCommit, labelText }) {
  const label = el('label', 'aircraft-field aircraft-select-field');
  const select = el('select');
  for (const opt of options) {
    const option = el('option', '', opt.label);
    option.value = String(opt.value);
    select.append(option);
  }
  select.value = String(value);
  select.addEventListener('change', () => onCommit(select.value));
  label.append(el('span', 'aircraft-field-label', labelText ?? t(labelKey)), select);
  return label;
}

function navRow({ name, sub, value, icon, active = false, action = false, onClick }) {
  const row = button(`aircraft-row${active ? ' is-active' : ''}${action ? ' aircraft-row-action' : ''}`, null, onClick);
  if (icon) {
    const holder = el('span', 'aircraft-row-icon');
    // Balisage constant des silhouettes (classe nettoyée par le module des icônes).
    holder.innerHTML = aircraftIconSvg(icon);
    row.append(holder);
  }
  const text = el('span', 'aircraft-row-text');
  text.append(el('span', 'aircraft-row-name', name));
  if (sub) text.append(el('span', 'aircraft-row-sub', sub));
  row.append(text);
  if (value !== undefined && value !== null && value !== '') row.append(el('span', 'aircraft-row-value', value));
  if (!action) row.append(el('span', 'aircraft-row-chevron', '›'));
  return row;
}

const actionRow = (key, onClick, params) => navRow({ name: t(key, params), action: true, onClick });

function wideButton(text, onClick, { disabled = false } = {}) {
  const b = button('btn aircraft-wide-btn', text, disabled ? null : onClick);
  b.disabled = disabled;
  return b;
}

// Suppression demandée sur place : le déclencheur est remplacé par la question et deux boutons.
function confirmInPlace(host, question, onConfirm, { colSpan = 0 } = {}) {
  const group = el('div', 'aircraft-confirm');
  group.setAttribute('role', 'group');
  group.setAttribute('aria-label', question);
  const yes = button('btn aircraft-confirm-yes', t('aircraft.confirm.delete'));
  const no = button('btn aircraft-confirm-no', t('aircraft.confirm.cancel'), () => render());
  yes.addEventListener('click', () => {
    // Une double pression ne doit pas supprimer deux fois.
    yes.disabled = true;
    no.disabled = true;
    onConfirm();
  });
  const actions = el('div', 'aircraft-confirm-actions');
  actions.append(yes, no);
  group.append(el('p', 'aircraft-confirm-text', question), actions);
  if (colSpan > 0) {
    const cell = el('td');
    cell.colSpan = colSpan;
    cell.append(group);
    host.replaceChildren(cell);
  } else {
    host.replaceChildren(group);
  }
  yes.focus();
}

function deleteAction(labelKey, question, onConfirm, { disabled = false } = {}) {
  const host = el('div', 'aircraft-confirm-host');
  host.append(wideButton(t(labelKey), () => confirmInPlace(host, question, onConfirm), { disabled }));
  return host;
}

function removeCross(host, question, onConfirm, { colSpan = 0 } = {}) {
  const cross = button('aircraft-row-remove', '×', () => confirmInPlace(host, question, onConfirm, { colSpan }));
  cross.setAttribute('aria-label', question);
  cross.title = question;
  return cross;
}

const quantityText = (value, quantity, profile) => formatQuantity(value, quantity, profile, t);
const unitName = (key) => t(key);

function findById(list, id) {
  return (Array.isArray(list) ? list : []).find((x) => x.id === id) ?? null;
}

// ---------------------------------------------------------------------------
// Écrans

function screenLibrary(body) {
  body.append(note(t('aircraft.library.selectHint')));
  const list = el('div', 'aircraft-list');
  const selected = selectedAircraftId();
  for (const profile of listAircraftProfiles()) {
    list.append(navRow({
      name: aircraftDisplayName(profile),
      value: profile.registration,
      icon: profile.iconKind,
      sub: profile.id === selected ? t('aircraft.library.inRoute') : '',
      onClick: () => {
        editedId = profile.id;
        showAircraftScreen('aircraft');
      },
    }));
  }
  body.append(list, actionRow('aircraft.library.add', () => {
    addAircraftProfile({ select: false }).then((created) => {
      editedId = created.id;
      showAircraftScreen('aircraft');
    }, (err) => console.warn(`[aircraft] ${t('aircraft.create.error', { error: String(err) })}`));
  }));
}

function screenAircraft(body, params, p) {
  body.append(textField('aircraft.field.name', { value: p.name, onCommit: (v) => commit((d) => { d.name = v; }, { rerender: true }) }));
  body.append(section('aircraft.icon.title'));
  const picker = el('div', 'aircraft-icon-picker');
  for (const kind of AIRCRAFT_ICON_KINDS) {
    const chosen = p.iconKind === kind;
    const b = button(`aircraft-icon-option${chosen ? ' is-selected' : ''}`, null, () => commit((d) => { d.iconKind = kind; }, { rerender: true }));
    b.title = t(`aircraft.icon.${kind}`);
    b.setAttribute('aria-label', t(`aircraft.icon.${kind}`));
    b.setAttribute('aria-pressed', chosen ? 'true' : 'false');
    b.innerHTML = aircraftIconSvg(kind);
    picker.append(b);
  }
  body.append(picker);
  body.append(textField('aircraft.field.registration', { value: p.registration, onCommit: (v) => commit((d) => { d.registration = v; }, { rerender: true }) }));
  body.append(numberField('aircraft.field.defaultAltitude', {
    value: p.defaultAltitudeFt, unitKey: 'aircraft.unit.ft', step: 100, min: 0, profile: p,
    onCommit: (v) => commit((d) => { d.defaultAltitudeFt = v; }),
  }));

  body.append(section('aircraft.section.navigation'));
  body.append(selectField('aircraft.tick.label', {
    value: p.tickIntervalMin,
    options: TICK_INTERVALS.map((n) => ({ value: n, label: `${n} ${t('aircraft.unit.min')}` })),
    onCommit: (v) => commit((d) => { d.tickIntervalMin = Number(v); }, { applyCore: true }),
  }));
  body.append(note(t('aircraft.section.navigation.note')));
  body.append(
    navRow({ name: t('aircraft.nav.fuel'), onClick: () => showAircraftScreen('fuel') }),
    navRow({ name: t('aircraft.nav.weightBalance'), onClick: () => showAircraftScreen('weightBalance') }),
    navRow({
      name: t('aircraft.nav.checklists'),
      value: p.checklists.length ? String(p.checklists.length) : '',
      onClick: () => showAircraftScreen('checklists'),
    }),
    navRow({ name: t('aircraft.nav.performance'), sub: t('aircraft.nav.performance.sub'), onClick: () => showAircraftScreen('performance') }),
  );

  body.append(section('aircraft.section.flightPlan'));
  body.append(textField('aircraft.field.icaoType', { value: p.flightPlan.icaoType, onCommit: (v) => commit((d) => { d.flightPlan.icaoType = v; }) }));
  body.append(textField('aircraft.field.colours', { value: p.flightPlan.colours, onCommit: (v) => commit((d) => { d.flightPlan.colours = v; }) }));
  body.append(navRow({
    name: t('aircraft.field.equipment'), value: p.flightPlan.equipment.join(', '), onClick: () => showAircraftScreen('equipment'),
  }));
  body.append(textField('aircraft.field.hexCode', { value: p.flightPlan.hexCode, onCommit: (v) => commit((d) => { d.flightPlan.hexCode = v; }) }));
  body.append(toggleField('aircraft.field.brsFitted', {
    value: p.flightPlan.brsFitted, onCommit: (v) => commit((d) => { d.flightPlan.brsFitted = v; }, { rerender: true }),
  }));

  body.append(section('aircraft.section.direct'));
  body.append(stepperField('aircraft.field.minRunway', {
    value: p.direct.minRunwayLengthM, unitKey: 'aircraft.unit.m', step: 50, min: 0, profile: p,
    onCommit: (v) => commit((d) => { d.direct.minRunwayLengthM = v; }),
  }));

  body.append(section('aircraft.section.costs'));
  body.append(numberField('aircraft.field.hourlyCost', {
    value: p.costs.hourlyCost, unitKey: 'aircraft.unit.currencyPerHour', step: 1, min: 0, profile: p,
    onCommit: (v) => commit((d) => { d.costs.hourlyCost = v; }),
  }));
  body.append(toggleField('aircraft.field.fuelIncluded', {
    value: p.costs.fuelIncluded, onCommit: (v) => commit((d) => { d.costs.fuelIncluded = v; }, { rerender: true }),
  }));

  body.append(divider());
  const last = listAircraftProfiles().length <= 1;
  body.append(deleteAction('aircraft.delete', t('aircraft.delete.confirm', { name: aircraftDisplayName(p) }), () => {
    deleteAircraftProfile(p.id).then(() => showAircraftScreen('library'), (err) => {
      console.warn(`[aircraft] ${t('aircraft.delete.error', { error: String(err) })}`);
      render();
    });
  }, { disabled: last }));
  if (last) body.append(note(t('aircraft.library.last')));
}

function fuelTypeOptions(stored) {
  const options = FUEL_TYPES.map((type) => ({ value: type, label: t(`aircraft.fuel.type.${type}`) }));
  // Une valeur hors catalogue (version plus récente) reste affichée pour ne jamais être écrasée.
  if (stored && !FUEL_TYPES.includes(stored)) options.push({ value: stored, label: stored });
  return options;
}

function screenFuel(body, params, p) {
  body.append(selectField('aircraft.fuel.primaryType', {
    value: p.fuel.primaryType, options: fuelTypeOptions(p.fuel.primaryType),
    onCommit: (v) => commit((d) => { d.fuel.primaryType = v; }, { rerender: true }),
  }));
  body.append(selectField('aircraft.fuel.secondaryType', {
    value: p.fuel.secondaryType, options: fuelTypeOptions(p.fuel.secondaryType),
    onCommit: (v) => commit((d) => { d.fuel.secondaryType = v; }),
  }));
  body.append(selectField('aircraft.fuel.inputMode', {
    value: p.units.fuelInput,
    options: [{ value: 'volume', label: t('aircraft.fuel.mode.volume') }, { value: 'mass', label: t('aircraft.fuel.mode.mass') }],
    onCommit: (v) => commit((d) => { d.units.fuelInput = v; }, { rerender: true }),
  }));
  if (p.units.fuelInput !== 'mass') {
    body.append(selectField('aircraft.fuel.volumeUnit', {
      value: p.units.volume,
      options: [
        { value: 'l', label: unitName('aircraft.unit.l') },
        { value: 'usgal', label: unitName('aircraft.unit.usgal') },
        { value: 'impgal', label: unitName('aircraft.unit.impgal') },
      ],
      onCommit: (v) => commit((d) => { d.units.volume = v; }, { rerender: true }),
    }));
  }
  body.append(note(t('aircraft.fuel.densityNote', { density: fuelDensityKgPerL(p).toFixed(2), volumeUnit: 'L' })));

  body.append(section('aircraft.fuel.tanks'));
  if (p.fuel.tanks.length === 0) body.append(empty('aircraft.fuel.tanks.empty'));
  for (const tank of p.fuel.tanks) {
    body.append(navRow({
      name: tank.name || t('aircraft.tank.unnamed'),
      value: quantityText(tank.capacityL, 'fuel', p),
      onClick: () => showAircraftScreen('tank', { tankId: tank.id }),
    }));
  }
  body.append(actionRow('aircraft.fuel.tank.add', () => {
    const id = makeId('tank');
    commit((d) => {
      d.fuel.tanks.push({ id, name: '', armMm: 0, defaultQtyL: 0, capacityL: 0, unusableL: 0 });
    }).then(() => showAircraftScreen('tank', { tankId: id }));
  }));

  const c = p.fuel.consumption;
  body.append(section('aircraft.fuel.consumption'));
  body.append(numberField('aircraft.fuel.taxiTakeoff', {
    value: c.taxiTakeoffL, quantity: 'fuel', profile: p, onCommit: (v) => commit((d) => { d.fuel.consumption.taxiTakeoffL = v; }, { rerender: true }),
  }));
  body.append(stepperField('aircraft.fuel.holding', {
    value: c.holdingMin, unitKey: 'aircraft.unit.min', step: 5, min: 0, profile: p,
    onCommit: (v) => commit((d) => { d.fuel.consumption.holdingMin = v; }, { rerender: true }),
  }));
  body.append(numberField('aircraft.fuel.landing', {
    value: c.landingL, quantity: 'fuel', profile: p, onCommit: (v) => commit((d) => { d.fuel.consumption.landingL = v; }, { rerender: true }),
  }));
  body.append(selectField('aircraft.fuel.reserve', {
    value: c.reserveMin,
    options: FUEL_RESERVE_MINUTES.map((m) => ({ value: m, label: `${m} ${t('aircraft.unit.min')}` })),
    onCommit: (v) => commit((d) => { d.fuel.consumption.reserveMin = Number(v); }, { rerender: true }),
  }));
  body.append(stepperField('aircraft.fuel.contingency', {
    value: c.contingencyPercent, unitKey: 'aircraft.unit.percent', step: 1, min: 0, max: 100, profile: p,
    onCommit: (v) => commit((d) => { d.fuel.consumption.contingencyPercent = v; }, { rerender: true }),
  }));

  // Besoin hors étape : temps de vol nul au niveau par défaut (roulage, atterrissage, attente,
  // réserve) ; étape et marge météo se voient dans le panneau des plans de vol.
  const plan = fuelPlan(p, { flightTimeMin: 0, cruiseAltitudeFt: p.defaultAltitudeFt });
  const summary = el('div', 'aircraft-summary');
  summary.append(el('p', 'aircraft-summary-title', t('aircraft.fuel.summary')));
  const summaryRow = (key, value) => {
    const row = el('div', 'aircraft-summary-row');
    row.append(el('span', 'aircraft-summary-label', t(key)), el('span', 'aircraft-summary-value', value));
    return row;
  };
  summary.append(
    summaryRow('aircraft.fuel.usable', quantityText(usableFuelL(p), 'fuel', p)),
    summaryRow('aircraft.fuel.fixedRequirement', quantityText(plan.totalL, 'fuel', p)),
  );
  if (plan.exceedsUsable) summary.append(note(t('aircraft.fuel.exceeds'), 'is-warning'));
  body.append(summary);
}

function screenTank(body, params, p) {
  const tank = findById(p.fuel.tanks, params.tankId);
  if (!tank) {
    body.append(empty('aircraft.fuel.tanks.empty'));
    return;
  }
  const edit = (fn, options) => commit((d) => {
    const target = findById(d.fuel.tanks, tank.id);
    if (target) fn(target);
  }, options);
  body.append(textField('aircraft.field.name', { value: tank.name, onCommit: (v) => edit((x) => { x.name = v; }) }));
  body.append(numberField('aircraft.field.arm', { value: tank.armMm, quantity: 'arm', profile: p, onCommit: (v) => edit((x) => { x.armMm = v; }) }));
  body.append(numberField('aircraft.tank.defaultQty', { value: tank.defaultQtyL, quantity: 'fuel', profile: p, onCommit: (v) => edit((x) => { x.defaultQtyL = v; }) }));
  body.append(numberField('aircraft.tank.capacity', { value: tank.capacityL, quantity: 'fuel', profile: p, onCommit: (v) => edit((x) => { x.capacityL = v; }) }));
  body.append(numberField('aircraft.tank.unusable', { value: tank.unusableL, quantity: 'fuel', profile: p, onCommit: (v) => edit((x) => { x.unusableL = v; }) }));
  body.append(divider());
  body.append(deleteAction('aircraft.tank.delete', t('aircraft.tank.delete.confirm', { name: tank.name || t('aircraft.tank.unnamed') }), () => {
    // Son point de charge miroir part avec lui à la normalisation.
    commit((d) => { d.fuel.tanks = d.fuel.tanks.filter((x) => x.id !== tank.id); }).then(() => goBack());
  }));
}

function screenWeightBalance(body, params, p) {
  const wb = p.weightBalance;
  body.append(textField('aircraft.wb.model', { value: wb.modelName, onCommit: (v) => commit((d) => { d.weightBalance.modelName = v; }) }));
  body.append(selectField('aircraft.wb.weightUnit', {
    value: p.units.weight,
    options: [{ value: 'kg', label: unitName('aircraft.unit.kg') }, { value: 'lb', label: unitName('aircraft.unit.lb') }],
    onCommit: (v) => commit((d) => { d.units.weight = v; }, { rerender: true }),
  }));
  body.append(selectField('aircraft.wb.armUnit', {
    value: p.units.arm,
    options: [{ value: 'mm', label: unitName('aircraft.unit.mm') }, { value: 'in', label: unitName('aircraft.unit.in') }],
    onCommit: (v) => commit((d) => { d.units.arm = v; }, { rerender: true }),
  }));
  body.append(section('aircraft.wb.empty'));
  body.append(numberField('aircraft.wb.emptyWeight', {
    value: wb.empty.weightKg, quantity: 'weight', profile: p, onCommit: (v) => commit((d) => { d.weightBalance.empty.weightKg = v; }, { rerender: true }),
  }));
  body.append(numberField('aircraft.field.arm', {
    value: wb.empty.armMm, quantity: 'arm', profile: p, onCommit: (v) => commit((d) => { d.weightBalance.empty.armMm = v; }, { rerender: true }),
  }));
  body.append(section('aircraft.wb.loadPoints'));
  if (wb.loadPoints.length === 0) body.append(empty('aircraft.wb.loadPoints.empty'));
  for (const point of wb.loadPoints) {
    body.append(navRow({
      name: point.name || t('aircraft.loadPoint.unnamed'),
      value: quantityText(point.armMm, 'arm', p),
      onClick: () => showAircraftScreen('loadPoint', { loadPointId: point.id }),
    }));
  }
  body.append(actionRow('aircraft.wb.loadPoint.add', () => {
    const id = makeId('load');
    commit((d) => {
      d.weightBalance.loadPoints.push({ id, name: '', armMm: 0, kind: 'baggage', tankId: null, maxWeightKg: 0, defaultWeightKg: 0 });
    }).then(() => showAircraftScreen('loadPoint', { loadPointId: id }));
  }));
  body.append(section('aircraft.wb.envelope'));
  body.append(selectField('aircraft.wb.graphKind', {
    value: wb.envelope.graphKind,
    options: [
      { value: 'datumDistance', label: t('aircraft.wb.graph.datumDistance') },
      { value: 'momentIndex', label: t('aircraft.wb.graph.momentIndex') },
    ],
    onCommit: (v) => commit((d) => { d.weightBalance.envelope.graphKind = v; }, { rerender: true }),
  }));
  body.append(envelopeGraph(p, { legend: false }));
  body.append(navRow({ name: t('aircraft.wb.envelope.edit'), onClick: () => showAircraftScreen('envelope') }));
}

function screenLoadPoint(body, params, p) {
  const point = findById(p.weightBalance.loadPoints, params.loadPointId);
  if (!point) {
    body.append(empty('aircraft.wb.loadPoints.empty'));
    return;
  }
  if (point.kind === 'tank') {
    // Miroir d'un réservoir : tout vient du réservoir, rien ne s'édite ici.
    body.append(
      staticField('aircraft.field.name', point.name || t('aircraft.tank.unnamed')),
      staticField('aircraft.field.arm', quantityText(point.armMm, 'arm', p)),
      staticField('aircraft.loadPoint.maxWeight', formatQuantity(point.maxWeightKg, 'weight', p, t)),
      staticField('aircraft.loadPoint.defaultWeight', formatQuantity(point.defaultWeightKg, 'weight', p, t)),
      staticField('aircraft.loadPoint.kind', t('aircraft.loadPoint.kind.tank')),
      note(t('aircraft.loadPoint.derived')),
    );
    return;
  }
  const edit = (fn, options) => commit((d) => {
    const target = findById(d.weightBalance.loadPoints, point.id);
    if (target) fn(target);
  }, options);
  body.append(textField('aircraft.field.name', { value: point.name, onCommit: (v) => edit((x) => { x.name = v; }) }));
  body.append(numberField('aircraft.field.arm', { value: point.armMm, quantity: 'arm', profile: p, onCommit: (v) => edit((x) => { x.armMm = v; }) }));
  body.append(numberField('aircraft.loadPoint.maxWeight', { value: point.maxWeightKg, quantity: 'weight', profile: p, onCommit: (v) => edit((x) => { x.maxWeightKg = v; }) }));
  body.append(numberField('aircraft.loadPoint.defaultWeight', { value: point.defaultWeightKg, quantity: 'weight', profile: p, onCommit: (v) => edit((x) => { x.defaultWeightKg = v; }) }));
  body.append(selectField('aircraft.loadPoint.kind', {
    value: point.kind,
    options: ['crew', 'passenger', 'baggage'].map((k) => ({ value: k, label: t(`aircraft.loadPoint.kind.${k}`) })),
    onCommit: (v) => edit((x) => { x.kind = v; }),
  }));
  body.append(divider());
  body.append(deleteAction('aircraft.loadPoint.delete', t('aircraft.loadPoint.delete.confirm', { name: point.name || t('aircraft.loadPoint.unnamed') }), () => {
    commit((d) => { d.weightBalance.loadPoints = d.weightBalance.loadPoints.filter((x) => x.id !== point.id); }).then(() => goBack());
  }));
}

function screenEnvelope(body, params, p) {
  body.append(envelopeGraph(p, { legend: true }));
  body.append(section('aircraft.envelope.vertices'));
  const vertices = p.weightBalance.envelope.vertices;
  if (vertices.length === 0) body.append(empty('aircraft.envelope.vertices.empty'));
  for (const vertex of vertices) {
    const row = el('div', 'aircraft-vertex-row');
    const edit = (fn) => commit((d) => {
      const target = findById(d.weightBalance.envelope.vertices, vertex.id);
      if (target) fn(target);
    }, { rerender: true });
    row.append(
      numberField('aircraft.field.arm', { value: vertex.armMm, quantity: 'arm', profile: p, onCommit: (v) => edit((x) => { x.armMm = v; }) }),
      numberField('aircraft.field.weight', { value: vertex.weightKg, quantity: 'weight', profile: p, onCommit: (v) => edit((x) => { x.weightKg = v; }) }),
      removeCross(row, t('aircraft.envelope.vertex.delete.confirm'), () => {
        commit((d) => {
          d.weightBalance.envelope.vertices = d.weightBalance.envelope.vertices.filter((x) => x.id !== vertex.id);
        }, { rerender: true });
      }),
    );
    body.append(row);
  }
  body.append(actionRow('aircraft.envelope.vertex.add', () => {
    commit((d) => { d.weightBalance.envelope.vertices.push({ id: makeId('vertex'), armMm: 0, weightKg: 0 }); }, { rerender: true });
  }));
}

function screenChecklists(body, params, p) {
  if (p.checklists.length === 0) body.append(empty('aircraft.checklists.empty'));
  for (const list of p.checklists) {
    body.append(navRow({
      name: list.name || t('aircraft.checklist.unnamed'),
      value: t('aircraft.checklist.count', { count: list.items.length }),
      onClick: () => showAircraftScreen('checklist', { checklistId: list.id }),
    }));
  }
  body.append(actionRow('aircraft.checklists.add', () => {
    const id = makeId('checklist');
    commit((d) => { d.checklists.push({ id, name: '', items: [] }); }).then(() => showAircraftScreen('checklist', { checklistId: id }));
  }));
}

function screenChecklist(body, params, p) {
  const list = findById(p.checklists, params.checklistId);
  if (!list) {
    body.append(empty('aircraft.checklists.empty'));
    return;
  }
  const edit = (fn, options) => commit((d) => {
    const target = findById(d.checklists, list.id);
    if (target) fn(target);
  }, options);
  body.append(textField('aircraft.field.name', { value: list.name, onCommit: (v) => edit((x) => { x.name = v; }) }));
  body.append(section('aircraft.checklist.items'));
  if (list.items.length === 0) body.append(empty('aircraft.checklist.items.empty'));
  for (const item of list.items) {
    const row = el('div', 'aircraft-item-row');
    const input = el('input', 'aircraft-item-input');
    input.type = 'text';
    input.value = item.label;
    leaveOnEnter(input);
    input.addEventListener('change', () => edit((x) => {
      const target = findById(x.items, item.id);
      if (target) target.label = input.value.trim();
    }));
    row.append(input, removeCross(row, t('aircraft.checklist.item.delete.confirm'), () => {
      edit((x) => { x.items = x.items.filter((i) => i.id !== item.id); }, { rerender: true });
    }));
    body.append(row);
  }
  body.append(actionRow('aircraft.checklist.item.add', () => {
    edit((x) => { x.items.push({ id: makeId('item'), label: '', done: false }); }, { rerender: true });
  }));
  body.append(divider());
  body.append(deleteAction('aircraft.checklist.delete', t('aircraft.checklist.delete.confirm', { name: list.name || t('aircraft.checklist.unnamed') }), () => {
    commit((d) => { d.checklists = d.checklists.filter((x) => x.id !== list.id); }).then(() => goBack());
  }));
}

function screenEquipment(body, params, p) {
  body.append(note(t('aircraft.equipment.hint')));
  const selected = p.flightPlan.equipment;
  const codes = [...EQUIPMENT_CODES, ...selected.filter((c) => !EQUIPMENT_CODES.includes(c))];
  const grid = el('div', 'aircraft-code-grid');
  for (const code of codes) {
    const on = selected.includes(code);
    const b = button(`aircraft-code${on ? ' is-on' : ''}`, code, () => commit((d) => {
      const list = d.flightPlan.equipment;
      d.flightPlan.equipment = list.includes(code) ? list.filter((c) => c !== code) : [...list, code];
    }, { rerender: true }));
    b.setAttribute('aria-pressed', on ? 'true' : 'false');
    grid.append(b);
  }
  body.append(grid, section('aircraft.equipment.summary'));
  body.append(el('p', 'aircraft-equipment-summary', selected.length ? selected.join(', ') : t('aircraft.equipment.empty')));
}

function screenPerformance(body, params, p) {
  body.append(note(t('aircraft.perf.navigationNote')));
  const count = p.performance.cruise.profiles.length;
  body.append(
    navRow({ name: t('aircraft.perf.climb'), onClick: () => showAircraftScreen('climb') }),
    navRow({ name: t('aircraft.perf.cruise'), value: count ? String(count) : '', onClick: () => showAircraftScreen('cruise') }),
    navRow({ name: t('aircraft.perf.descent'), onClick: () => showAircraftScreen('descent') }),
    navRow({ name: t('aircraft.perf.glide'), onClick: () => showAircraftScreen('glide') }),
  );
}

// Montée et descente : un seul constructeur pour les deux blocs.
function screenVertical(block) {
  return (body, params, p) => {
    const data = p.performance[block];
    const set = (field) => (v) => commit((d) => { d.performance[block][field] = v; }, { rerender: true });
    body.append(note(t(`aircraft.${block}.hint`)));
    body.append(numberField('aircraft.perf.indicatedSpeed', { value: data.indicatedSpeedKt, unitKey: 'aircraft.unit.kt', step: 1, min: 0, profile: p, onCommit: set('indicatedSpeedKt') }));
    body.append(stepperField(`aircraft.${block}.seaLevelRate`, { value: data.seaLevelRateFpm, unitKey: 'aircraft.unit.fpm', step: 50, min: 0, profile: p, onCommit: set('seaLevelRateFpm') }));
    body.append(numberField('aircraft.perf.seaLevelBurn', { value: data.seaLevelBurnLph, quantity: 'fuelFlow', profile: p, onCommit: set('seaLevelBurnLph') }));
    body.append(stepperField('aircraft.perf.ceiling', { value: data.ceilingFt, unitKey: 'aircraft.unit.ft', step: 500, min: 0, profile: p, onCommit: set('ceilingFt') }));
    body.append(stepperField(`aircraft.${block}.ceilingRate`, { value: data.ceilingRateFpm, unitKey: 'aircraft.unit.fpm', step: 50, min: 0, profile: p, onCommit: set('ceilingRateFpm') }));
    body.append(numberField('aircraft.perf.ceilingBurn', { value: data.ceilingBurnLph, quantity: 'fuelFlow', profile: p, onCommit: set('ceilingBurnLph') }));
    body.append(section('aircraft.perf.interpolated.title'));
    const at = (block === 'climb' ? interpolateClimb : interpolateDescent)(p, p.defaultAltitudeFt);
    body.append(note(at
      ? t('aircraft.perf.interpolated', {
        altitude: formatNumber(p.defaultAltitudeFt, 0),
        rate: formatNumber(at.rateFpm, 0),
        rateUnit: t('aircraft.unit.fpm'),
        burn: formatQuantity(at.burnLph, 'fuelFlow', p, t),
      })
      : t('aircraft.perf.interpolated.none')));
  };
}

function cruiseSummary(p, profileId) {
  const speed = resolveCruise(p, { profileId, altitudeFt: p.defaultAltitudeFt, valueKey: 'speedKt' });
  const burn = resolveCruise(p, { profileId, altitudeFt: p.defaultAltitudeFt, valueKey: 'burnLph' });
  const parts = [];
  if (speed) parts.push(`${formatNumber(speed.speedKt, 0)} ${t('aircraft.unit.kt')}`);
  if (burn) parts.push(formatQuantity(burn.burnLph, 'fuelFlow', p, t));
  return parts.join(' · ');
}

function screenCruise(body, params, p) {
  const cruise = p.performance.cruise;
  body.append(note(t('aircraft.cruise.hint')));
  if (cruise.profiles.length > 0) {
    const active = findById(cruise.profiles, cruise.selectedProfileId) ?? cruise.profiles[0];
    body.append(selectField('aircraft.cruise.active', {
      value: active.id,
      options: cruise.profiles.map((c) => ({ value: c.id, label: c.name || t('aircraft.cruise.unnamed') })),
      onCommit: (v) => commit((d) => { d.performance.cruise.selectedProfileId = v; }, { rerender: true }),
    }));
  }
  if (cruise.profiles.length === 0) body.append(empty('aircraft.cruise.empty'));
  for (const c of cruise.profiles) {
    body.append(navRow({
      name: c.name || t('aircraft.cruise.unnamed'),
      sub: t('aircraft.cruise.entries', { count: c.entries.length }),
      value: cruiseSummary(p, c.id),
      onClick: () => showAircraftScreen('cruiseProfile', { cruiseProfileId: c.id }),
    }));
  }
  body.append(actionRow('aircraft.cruise.add', () => {
    const id = makeId('cruise');
    commit((d) => { d.performance.cruise.profiles.push({ id, name: '', entries: [] }); })
      .then(() => showAircraftScreen('cruiseProfile', { cruiseProfileId: id }));
  }));
  body.append(note(t('aircraft.cruise.note')));
}

function derivedCells(p, entry) {
  const { enduranceH, rangeNm } = cruiseEnduranceRange(p, entry);
  return [enduranceH === null ? '—' : formatHours(enduranceH), rangeNm === null ? '—' : formatNumber(rangeNm, 0)];
}

function tableCell(input) {
  const td = el('td');
  td.append(input);
  return td;
}

function cellInput(value, { quantity = null, step, profile, type = 'number', placeholder }) {
  if (type === 'text') {
    const input = el('input', 'aircraft-cell-input');
    input.type = 'text';
    input.value = value ?? '';
    if (placeholder) input.placeholder = placeholder;
    leaveOnEnter(input);
    return input;
  }
  return numberInput({ value, quantity, profile, step, min: 0, className: 'aircraft-cell-input' });
}

function screenCruiseProfile(body, params, p) {
  const cp = findById(p.performance.cruise.profiles, params.cruiseProfileId);
  if (!cp) {
    body.append(empty('aircraft.cruise.empty'));
    return;
  }
  const edit = (fn, options) => commit((d) => {
    const target = findById(d.performance.cruise.profiles, cp.id);
    if (target) fn(target);
  }, options);
  body.append(textField('aircraft.field.name', { value: cp.name, onCommit: (v) => edit((x) => { x.name = v; }) }));
  body.append(section('aircraft.cruise.entries.title'));
  if (cp.entries.length === 0) {
    body.append(empty('aircraft.cruise.entries.empty'));
  } else {
    const wrap = el('div', 'aircraft-table-wrap');
    const table = el('table', 'aircraft-table');
    const head = el('tr');
    const columns = [
      ['aircraft.field.altitude', t('aircraft.unit.ft')],
      ['aircraft.field.burn', unitLabel('fuelFlow', p, t)],
      ['aircraft.field.power', ''],
      ['aircraft.field.tas', t('aircraft.unit.kt')],
      ['aircraft.field.endurance', t('aircraft.unit.h')],
      ['aircraft.field.range', t('aircraft.unit.nm')],
    ];
    for (const [key, unit] of columns) {
      const th = el('th');
      th.append(el('span', 'aircraft-table-label', t(key)), el('span', 'aircraft-table-unit', unit));
      head.append(th);
    }
    head.append(el('th', 'aircraft-table-tools'));
    const thead = el('thead');
    thead.append(head);
    const tbody = el('tbody');
    for (const entry of cp.entries) {
      const tr = el('tr');
      const editEntry = (fn) => edit((x) => {
        const target = findById(x.entries, entry.id);
        if (target) fn(target);
      });
      const altitude = cellInput(entry.altitudeFt, { step: 500, profile: p });
      const flow = cellInput(entry.burnLph, { quantity: 'fuelFlow', profile: p });
      const flowFactor = unitFactor('fuelFlow', p);
      const power = cellInput(entry.powerSetting, { type: 'text', placeholder: t('aircraft.cruise.power.placeholder') });
      const speed = cellInput(entry.speedKt, { step: 1, profile: p });
      const endurance = el('td', 'aircraft-cell-derived');
      const range = el('td', 'aircraft-cell-derived');
      const working = { ...entry };
      const refreshDerived = () => {
        const [e, r] = derivedCells(p, working);
        endurance.textContent = e;
        range.textContent = r;
      };
      refreshDerived();
      altitude.addEventListener('change', () => editEntry((x) => { x.altitudeFt = readInput(altitude, null); }));
      // Vitesse et débit : les cellules calculées se rafraîchissent sur place, pas par un redessin
      // (le changement part alors que le focus passe déjà à la cellule suivante).
      flow.addEventListener('change', () => {
        const v = readInput(flow, flowFactor);
        working.burnLph = v === '' ? 0 : v;
        refreshDerived();
        editEntry((x) => { x.burnLph = v; });
      });
      speed.addEventListener('change', () => {
        const v = readInput(speed, null);
        working.speedKt = v === '' ? 0 : v;
        refreshDerived();
        editEntry((x) => { x.speedKt = v; });
      });
      power.addEventListener('change', () => editEntry((x) => { x.powerSetting = power.value.trim(); }));
      const tools = el('td', 'aircraft-table-tools');
      tools.append(removeCross(tr, t('aircraft.cruise.entry.delete.confirm'), () => {
        edit((x) => { x.entries = x.entries.filter((e) => e.id !== entry.id); }, { rerender: true });
      }, { colSpan: 7 }));
      tr.append(tableCell(altitude), tableCell(flow), tableCell(power), tableCell(speed), endurance, range, tools);
      tbody.append(tr);
    }
    table.append(thead, tbody);
    wrap.append(table);
    body.append(wrap);
  }
  body.append(actionRow('aircraft.cruise.entry.add', () => {
    edit((x) => { x.entries.push({ id: makeId('entry'), altitudeFt: 0, powerSetting: '', speedKt: 0, burnLph: 0 }); }, { rerender: true });
  }));
  body.append(note(t('aircraft.cruise.derivedNote')));
  body.append(divider());
  body.append(deleteAction('aircraft.cruise.delete', t('aircraft.cruise.delete.confirm', { name: cp.name || t('aircraft.cruise.unnamed') }), () => {
    commit((d) => {
      d.performance.cruise.profiles = d.performance.cruise.profiles.filter((x) => x.id !== cp.id);
    }).then(() => goBack());
  }));
}

function screenGlide(body, params, p) {
  const g = p.performance.glide;
  const set = (field) => (v) => commit((d) => { d.performance.glide[field] = v; }, { rerender: true });
  body.append(note(t('aircraft.glide.hint')));
  body.append(numberField('aircraft.glide.ratio', { value: g.glideRatio, step: 0.5, min: 0, profile: p, onCommit: set('glideRatio') }));
  body.append(numberField('aircraft.glide.speed', { value: g.speedKt, unitKey: 'aircraft.unit.kt', step: 1, min: 0, profile: p, onCommit: set('speedKt') }));
  body.append(numberField('aircraft.glide.sinkRate', { value: g.sinkRateFpm, unitKey: 'aircraft.unit.fpm', step: 50, min: 0, profile: p, onCommit: set('sinkRateFpm') }));
  body.append(section('aircraft.perf.interpolated.title'));
  const distance = glideDistanceNm(p, p.defaultAltitudeFt);
  body.append(note(distance === null
    ? t('aircraft.glide.distance.none')
    : t('aircraft.glide.distance', {
      altitude: formatNumber(p.defaultAltitudeFt, 0), distance: formatNumber(distance, 1), unit: t('aircraft.unit.nm'),
    })));
}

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
  const screen = stack[stack.length - 1];
  root.closest('.panel')?.classList.toggle('is-wide', screen.id === 'cruiseProfile');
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
  SCREENS[screen.id](body, screen.params, profile);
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
  onAircraftProfilesChanged(() => {
    if (ownWrite || pilotIsTypingInPanel()) return;
    render();
  });
  document.addEventListener('skarvel:language-changed', () => render());
  render({ preserveScroll: false });
}
