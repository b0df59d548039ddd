// Écrans des listes de vérification (listes, une liste et ses lignes) et des équipements du plan de vol.
import { t } from '../../i18n.js';
import { el } from '../../utils/dom.js';
import { makeId } from '../AircraftModel.js';
import { equipmentCodesShown, findById, toggledEquipment } from '../panelModel.js';
import {
  actionRow, button, deleteAction, divider, empty, leaveOnEnter, navRow, note, removeCross, section, textField,
} from '../AircraftWidgets.js';

export function screenChecklists(body, params, p, ctx) {
  if (p.checklists.length === 0) body.append(empty('aircraft.checklists.empty'));
  for (const list of p.checklists) {
    body.append(navRow({
      name: list.name || t('aircraft.checklist.unnamed'),
      value: t('aircraft.checklist.count', { count: list.items.length }),
      onClick: () => ctx.show('checklist', { checklistId: list.id }),
    }));
  }
  body.append(actionRow('aircraft.checklists.add', () => {
    const id = makeId('checklist');
    ctx.commit((d) => { d.checklists.push({ id, name: '', items: [] }); }).then(() => ctx.show('checklist', { checklistId: id }));
  }));
}

export function screenChecklist(body, params, p, ctx) {
  const list = findById(p.checklists, params.checklistId);
  if (!list) {
    body.append(empty('aircraft.checklists.empty'));
    return;
  }
  const edit = (fn, options) => ctx.commit((d) => {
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
    }, { onCancel: ctx.rerender }));
    body.append(row);
  }
  body.append(actionRow('aircraft.checklist.item.add', () => {
    edit((x) => { x.items.push({ id: makeId('item'), label: '', done: false }); }, { rerender: true });
  }));
  body.append(divider());
  body.append(deleteAction('aircraft.checklist.delete', t('aircraft.checklist.delete.confirm', { name: list.name || t('aircraft.checklist.unnamed') }), () => {
    ctx.commit((d) => { d.checklists = d.checklists.filter((x) => x.id !== list.id); }).then(() => ctx.back());
  }, { onCancel: ctx.rerender }));
}

export function screenEquipment(body, params, p, ctx) {
  body.append(note(t('aircraft.equipment.hint')));
  const selected = p.flightPlan.equipment;
  const codes = equipmentCodesShown(selected);
  const grid = el('div', 'aircraft-code-grid');
  for (const code of codes) {
    const on = selected.includes(code);
    const b = button(`aircraft-code${on ? ' is-on' : ''}`, code, () => ctx.commit((d) => {
      d.flightPlan.equipment = toggledEquipment(d.flightPlan.equipment, code);
    }, { rerender: true }));
    b.setAttribute('aria-pressed', on ? 'true' : 'false');
    grid.append(b);
  }
  body.append(grid, section('aircraft.equipment.summary'));
  body.append(el('p', 'aircraft-equipment-summary', selected.length ? selected.join(', ') : t('aircraft.equipment.empty')));
}
