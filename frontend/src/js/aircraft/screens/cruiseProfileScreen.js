// Écran d'un profil de croisière : nom et tableau des entrées (altitude, débit, régime, vitesse) avec
// l'endurance et le rayon d'action calculés, rafraîchis sur place.
import { t } from '../../i18n.js';
import { el } from '../../utils/dom.js';
import { makeId } from '../AircraftModel.js';
import { cruiseEnduranceRange } from '../AircraftPerformance.js';
import { formatHours, formatNumber, unitFactor, unitLabel } from '../AircraftUnits.js';
import { findById } from '../panelModel.js';
import {
  actionRow, cellInput, deleteAction, divider, empty, note, readInput, removeCross, section, tableCell, textField,
} from '../AircraftWidgets.js';

function derivedCells(p, entry) {
  const { enduranceH, rangeNm } = cruiseEnduranceRange(p, entry);
  return [enduranceH === null ? '—' : formatHours(enduranceH), rangeNm === null ? '—' : formatNumber(rangeNm, 0)];
}

export function screenCruiseProfile(body, params, p, ctx) {
  const cp = findById(p.performance.cruise.profiles, params.cruiseProfileId);
  if (!cp) {
    body.append(empty('aircraft.cruise.empty'));
    return;
  }
  const edit = (fn, options) => ctx.commit((d) => {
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
      }, { colSpan: 7, onCancel: ctx.rerender }));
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
    ctx.commit((d) => {
      d.performance.cruise.profiles = d.performance.cruise.profiles.filter((x) => x.id !== cp.id);
    }).then(() => ctx.back());
  }, { onCancel: ctx.rerender }));
}
