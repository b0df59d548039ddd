// Formulaire des notes NAV (calque `ann-nav-form` sur toute la fenêtre) : type, label, valeur
// (libellé et exemple selon le type), note. Un label et une valeur tous deux vides ne
// s'enregistrent pas : le label reprend le focus.
import { t } from '../i18n.js';
import { el } from '../utils/dom.js';
import {
  NAV_LABEL_MAX, NAV_NOTE_MAX, NAV_NOTE_TYPES, NAV_TYPE_KEYS, NAV_VALUE_KEYS, NAV_VALUE_MAX, navNoteValue, normalizeNavNote,
} from './annotationModel.js';
import { annotationField as field } from './annotationPropsBar.js';

const NAV_PLACEHOLDERS = Object.freeze({ frequency: '124.350', 'safe-altitude': '3200', 'report-point': 'SA' });

const byId = (id) => (typeof document !== 'undefined' ? document.getElementById(id) : null);

// `item` : la note modifiée, ou null pour une création. `onSave(record, item)` reçoit
// l'enregistrement normalisé ; `onClose()` suit l'enregistrement comme l'annulation.
export function openNavForm(position, item, { onSave, onClose }) {
  if (typeof document === 'undefined') return;
  byId('ann-nav-form')?.remove();
  const data = item?.data ?? null;
  const overlay = el('div', 'ann-nav-form');
  overlay.id = 'ann-nav-form';
  const form = el('form', 'ann-nav-form-box');
  form.append(el('div', 'p-head', t(item ? 'annotation.editNav' : 'annotation.newNav')));
  const type = el('select');
  for (const key of NAV_NOTE_TYPES) {
    const option = el('option', '', t(NAV_TYPE_KEYS[key]));
    option.value = key;
    type.append(option);
  }
  type.value = data?.type ?? 'frequency';
  const label = el('input');
  label.maxLength = NAV_LABEL_MAX;
  label.value = data?.label ?? '';
  const value = el('input');
  value.maxLength = NAV_VALUE_MAX;
  value.value = data ? navNoteValue(data) : '';
  const valueLabel = el('span', '');
  const note = el('input');
  note.maxLength = NAV_NOTE_MAX;
  note.value = data?.note ?? '';
  const syncType = () => {
    valueLabel.textContent = t(NAV_VALUE_KEYS[type.value] ?? NAV_VALUE_KEYS.frequency);
    value.placeholder = NAV_PLACEHOLDERS[type.value];
  };
  type.addEventListener('change', syncType);
  syncType();
  const valueField = el('label', 'ann-props-field');
  valueField.append(valueLabel, value);
  const cancel = el('button', 'btn', t('annotation.cancel'));
  cancel.type = 'button';
  const save = el('button', 'btn is-primary', t(item ? 'annotation.update' : 'annotation.add'));
  save.type = 'submit';
  const actions = el('div', 'ann-nav-form-actions');
  actions.append(cancel, save);
  form.append(field(t('annotation.type'), type), field(t('annotation.label'), label), valueField, field(t('annotation.note'), note), actions);
  overlay.append(form);
  document.body.append(overlay);
  label.focus();
  const close = () => {
    overlay.remove();
    onClose();
  };
  cancel.addEventListener('click', close);
  form.addEventListener('submit', (ev) => {
    ev.preventDefault();
    if (!label.value.trim() && !value.value.trim()) {
      label.focus();
      return;
    }
    const next = normalizeNavNote({ type: type.value, label: label.value, value: value.value, note: note.value }, position);
    if (!next) return;
    onSave(next, item);
    close();
  });
}
