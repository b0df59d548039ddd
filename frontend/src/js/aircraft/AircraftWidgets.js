// Briques des écrans du panneau avion : champs (nombre, texte, pas à pas, bascule, lecture seule,
// liste), lignes de navigation, boutons et suppression confirmée sur place. Tout texte passe par la
// traduction ; tout est construit en éléments et nœuds texte (sauf les silhouettes SVG constantes).
import { t } from '../i18n.js';
import { el } from '../utils/dom.js';
import { toNumber } from './AircraftModel.js';
import { formatQuantity, toDisplayValue, unitFactor, unitLabel } from './AircraftUnits.js';
import { aircraftIconSvg } from './AircraftIcons.js';

export function button(className, text, onClick) {
  const b = el('button', className, text);
  b.type = 'button';
  if (onClick) b.addEventListener('click', onClick);
  return b;
}

export const section = (key) => el('p', 'p-section', t(key));
export const note = (text, extra = '') => el('p', `aircraft-note${extra ? ` ${extra}` : ''}`, text);
export const empty = (key) => el('p', 'aircraft-empty', t(key));
export const divider = () => el('div', 'p-div');
export const quantityText = (value, quantity, profile) => formatQuantity(value, quantity, profile, t);

export function leaveOnEnter(input) {
  input.addEventListener('keydown', (ev) => {
    if (ev.key === 'Enter' && input.tagName === 'INPUT') input.blur();
  });
}

// Lecture d'une saisie numérique : le facteur est celui fixé à la construction du champ, pour
// qu'une unité changée mais pas encore redessinée ne réinterprète pas ce qui est tapé.
export function readInput(input, factor) {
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

export function numberInput({ value, quantity = null, profile, step = 'any', min, max, className = '' }) {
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

export function numberField(labelKey, { value, quantity = null, unitKey = null, step = 'any', min, profile, onCommit }) {
  const input = numberInput({ value, quantity, profile, step, min });
  const factor = quantity ? unitFactor(quantity, profile) : null;
  input.addEventListener('change', () => onCommit(readInput(input, factor)));
  return fieldShell(t(labelKey), input, unitText(quantity, unitKey, profile));
}

export function textField(labelKey, { value, placeholder, onCommit }) {
  const input = el('input');
  input.type = 'text';
  input.value = value ?? '';
  if (placeholder) input.placeholder = placeholder;
  leaveOnEnter(input);
  input.addEventListener('change', () => onCommit(input.value.trim()));
  return fieldShell(t(labelKey), input, '');
}

export function stepperField(labelKey, { value, quantity = null, unitKey = null, step, min = 0, max, profile, onCommit }) {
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

export function toggleField(labelKey, { value, onCommit }) {
  const wrap = el('div', 'aircraft-field aircraft-toggle-field');
  const on = value === true;
  const toggle = button(`aircraft-toggle${on ? ' is-on' : ''}`, t(on ? 'aircraft.yes' : 'aircraft.no'), () => onCommit(!on));
  toggle.setAttribute('aria-pressed', on ? 'true' : 'false');
  wrap.append(el('span', 'aircraft-field-label', t(labelKey)), toggle);
  return wrap;
}

export function staticField(labelKey, valueText) {
  const wrap = el('div', 'aircraft-field aircraft-field-static');
  wrap.append(el('span', 'aircraft-field-label', t(labelKey)), el('span', 'aircraft-field-value', valueText));
  return wrap;
}

export function selectField(labelKey, { value, options, onCommit, labelText }) {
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

export function navRow({ name, sub, value, icon, active = false, action = false, onClick }) {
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

export const actionRow = (key, onClick, params) => navRow({ name: t(key, params), action: true, onClick });

function wideButton(text, onClick, { disabled = false } = {}) {
  const b = button('btn aircraft-wide-btn', text, disabled ? null : onClick);
  b.disabled = disabled;
  return b;
}

// Suppression demandée sur place : le déclencheur est remplacé par la question et deux boutons.
// Annuler appelle onCancel (le redessin de l'écran, l'état venant du profil, jamais de la page).
function confirmInPlace(host, question, onConfirm, { colSpan = 0, onCancel } = {}) {
  const group = el('div', 'aircraft-confirm');
  group.setAttribute('role', 'group');
  group.setAttribute('aria-label', question);
  const yes = button('btn aircraft-confirm-yes', t('aircraft.confirm.delete'));
  const no = button('btn aircraft-confirm-no', t('aircraft.confirm.cancel'), () => onCancel?.());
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

export function deleteAction(labelKey, question, onConfirm, { disabled = false, onCancel } = {}) {
  const host = el('div', 'aircraft-confirm-host');
  host.append(wideButton(t(labelKey), () => confirmInPlace(host, question, onConfirm, { onCancel }), { disabled }));
  return host;
}

export function removeCross(host, question, onConfirm, { colSpan = 0, onCancel } = {}) {
  const cross = button('aircraft-row-remove', '×', () => confirmInPlace(host, question, onConfirm, { colSpan, onCancel }));
  cross.setAttribute('aria-label', question);
  cross.title = question;
  return cross;
}

export function tableCell(input) {
  const td = el('td');
  td.append(input);
  return td;
}

export function cellInput(value, { quantity = null, step, profile, type = 'number', placeholder }) {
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
