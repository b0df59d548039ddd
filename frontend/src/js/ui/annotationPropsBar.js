// Barre de propriétés d'une annotation sélectionnée (élément `ann-props`, en bas au centre) :
// titre, « Modifier » pour une note NAV, sinon couleur du trait ; fond et opacité d'un
// rectangle ; taille d'un texte ; épaisseur d'une droite ou d'un rectangle ; supprimer, fermer.
// Chaque changement s'applique aussitôt et marque la navigation modifiée.
import { t } from '../i18n.js';
import { el } from '../utils/dom.js';
import {
  FONT_SIZE_RANGE, NAV_NOTE_TYPES, WEIGHT_RANGE, annotationPropsTitle, fillOpacityPercent, fillToHex, rgbaFill,
  sanitizeFontSize, sanitizeStrokeColor, sanitizeWeight,
} from './annotationModel.js';
import { annotationsChanged, repaintAnnotation } from './annotationItems.js';

const byId = (id) => (typeof document !== 'undefined' ? document.getElementById(id) : null);

export function annotationField(labelText, input) {
  const label = el('label', 'ann-props-field');
  label.append(el('span', '', labelText), input);
  return label;
}

function numberInput(value, [min, max], step) {
  const input = el('input');
  input.type = 'number';
  input.min = String(min);
  input.max = String(max);
  input.step = String(step);
  input.value = String(value);
  return input;
}

export function closePropsBar() {
  byId('ann-props')?.remove();
}

// `actions` : onEdit (note NAV), onDelete, onClose.
export function showPropsBar(item, { onEdit, onDelete, onClose }) {
  if (typeof document === 'undefined') return;
  closePropsBar();
  const d = item.data;
  const apply = () => {
    repaintAnnotation(item);
    annotationsChanged();
  };
  const bar = el('div', 'ann-props');
  bar.id = 'ann-props';
  bar.append(el('span', 'ann-props-title', annotationPropsTitle(d.type, t)));
  if (NAV_NOTE_TYPES.includes(d.type)) {
    const edit = el('button', 'btn', t('annotation.edit'));
    edit.type = 'button';
    edit.addEventListener('click', () => onEdit(item));
    bar.append(edit);
  } else {
    const stroke = el('input');
    stroke.type = 'color';
    stroke.value = sanitizeStrokeColor(d.strokeColor);
    stroke.addEventListener('input', () => {
      d.strokeColor = sanitizeStrokeColor(stroke.value);
      apply();
    });
    bar.append(annotationField(t('annotation.stroke'), stroke));
  }
  if (d.type === 'rect') {
    const fill = el('input');
    fill.type = 'color';
    fill.value = fillToHex(d.fillColor);
    const alpha = el('input');
    alpha.type = 'range';
    alpha.min = '0';
    alpha.max = '100';
    alpha.value = String(fillOpacityPercent(d.fillColor));
    const update = () => {
      d.fillColor = rgbaFill(fill.value, Number(alpha.value));
      apply();
    };
    fill.addEventListener('input', update);
    alpha.addEventListener('input', update);
    bar.append(annotationField(t('annotation.fill'), fill), alpha);
  }
  // Champ numérique borné : la valeur saisie est nettoyée, réécrite, puis appliquée.
  const numericProp = (key, range, step, sanitize, labelKey) => {
    const input = numberInput(d[key], range, step);
    input.addEventListener('change', () => {
      d[key] = sanitize(input.value);
      input.value = String(d[key]);
      apply();
    });
    bar.append(annotationField(t(labelKey), input));
  };
  if (d.type === 'text') numericProp('fontSize', FONT_SIZE_RANGE, 1, sanitizeFontSize, 'annotation.size');
  if (d.type === 'rect' || d.type === 'arrow') numericProp('weight', WEIGHT_RANGE, 0.5, sanitizeWeight, 'annotation.weight');
  const del = el('button', 'btn', t('annotation.delete'));
  del.type = 'button';
  del.addEventListener('click', () => onDelete(item));
  const close = el('button', 'btn', t('prompt.close'));
  close.type = 'button';
  close.addEventListener('click', () => onClose());
  bar.append(del, close);
  document.body.append(bar);
}
