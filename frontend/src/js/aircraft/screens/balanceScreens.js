// Écrans de la masse et du centrage : modèle et unités, masse à vide, points de charge, enveloppe.
import { t } from '../../i18n.js';
import { el } from '../../utils/dom.js';
import { makeId } from '../AircraftModel.js';
import { formatQuantity } from '../AircraftUnits.js';
import { findById } from '../panelModel.js';
import {
  actionRow, deleteAction, divider, empty, navRow, note, numberField, quantityText, removeCross, section, selectField,
  staticField, textField,
} from '../AircraftWidgets.js';

export function screenWeightBalance(body, params, p, ctx) {
  const wb = p.weightBalance;
  body.append(textField('aircraft.wb.model', { value: wb.modelName, onCommit: (v) => ctx.commit((d) => { d.weightBalance.modelName = v; }) }));
  body.append(selectField('aircraft.wb.weightUnit', {
    value: p.units.weight,
    options: [{ value: 'kg', label: t('aircraft.unit.kg') }, { value: 'lb', label: t('aircraft.unit.lb') }],
    onCommit: (v) => ctx.commit((d) => { d.units.weight = v; }, { rerender: true }),
  }));
  body.append(selectField('aircraft.wb.armUnit', {
    value: p.units.arm,
    options: [{ value: 'mm', label: t('aircraft.unit.mm') }, { value: 'in', label: t('aircraft.unit.in') }],
    onCommit: (v) => ctx.commit((d) => { d.units.arm = v; }, { rerender: true }),
  }));
  body.append(section('aircraft.wb.empty'));
  body.append(numberField('aircraft.wb.emptyWeight', {
    value: wb.empty.weightKg, quantity: 'weight', profile: p, onCommit: (v) => ctx.commit((d) => { d.weightBalance.empty.weightKg = v; }, { rerender: true }),
  }));
  body.append(numberField('aircraft.field.arm', {
    value: wb.empty.armMm, quantity: 'arm', profile: p, onCommit: (v) => ctx.commit((d) => { d.weightBalance.empty.armMm = v; }, { rerender: true }),
  }));
  body.append(section('aircraft.wb.loadPoints'));
  if (wb.loadPoints.length === 0) body.append(empty('aircraft.wb.loadPoints.empty'));
  for (const point of wb.loadPoints) {
    body.append(navRow({
      name: point.name || t('aircraft.loadPoint.unnamed'),
      value: quantityText(point.armMm, 'arm', p),
      onClick: () => ctx.show('loadPoint', { loadPointId: point.id }),
    }));
  }
  body.append(actionRow('aircraft.wb.loadPoint.add', () => {
    const id = makeId('load');
    ctx.commit((d) => {
      d.weightBalance.loadPoints.push({ id, name: '', armMm: 0, kind: 'baggage', tankId: null, maxWeightKg: 0, defaultWeightKg: 0 });
    }).then(() => ctx.show('loadPoint', { loadPointId: id }));
  }));
  body.append(section('aircraft.wb.envelope'));
  body.append(selectField('aircraft.wb.graphKind', {
    value: wb.envelope.graphKind,
    options: [
      { value: 'datumDistance', label: t('aircraft.wb.graph.datumDistance') },
      { value: 'momentIndex', label: t('aircraft.wb.graph.momentIndex') },
    ],
    onCommit: (v) => ctx.commit((d) => { d.weightBalance.envelope.graphKind = v; }, { rerender: true }),
  }));
  body.append(ctx.envelopeGraph(p, { legend: false }));
  body.append(navRow({ name: t('aircraft.wb.envelope.edit'), onClick: () => ctx.show('envelope') }));
}

export function screenLoadPoint(body, params, p, ctx) {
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
  const edit = (fn, options) => ctx.commit((d) => {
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
    ctx.commit((d) => { d.weightBalance.loadPoints = d.weightBalance.loadPoints.filter((x) => x.id !== point.id); }).then(() => ctx.back());
  }, { onCancel: ctx.rerender }));
}

export function screenEnvelope(body, params, p, ctx) {
  body.append(ctx.envelopeGraph(p, { legend: true }));
  body.append(section('aircraft.envelope.vertices'));
  const vertices = p.weightBalance.envelope.vertices;
  if (vertices.length === 0) body.append(empty('aircraft.envelope.vertices.empty'));
  for (const vertex of vertices) {
    const row = el('div', 'aircraft-vertex-row');
    const edit = (fn) => ctx.commit((d) => {
      const target = findById(d.weightBalance.envelope.vertices, vertex.id);
      if (target) fn(target);
    }, { rerender: true });
    row.append(
      numberField('aircraft.field.arm', { value: vertex.armMm, quantity: 'arm', profile: p, onCommit: (v) => edit((x) => { x.armMm = v; }) }),
      numberField('aircraft.field.weight', { value: vertex.weightKg, quantity: 'weight', profile: p, onCommit: (v) => edit((x) => { x.weightKg = v; }) }),
      removeCross(row, t('aircraft.envelope.vertex.delete.confirm'), () => {
        ctx.commit((d) => {
          d.weightBalance.envelope.vertices = d.weightBalance.envelope.vertices.filter((x) => x.id !== vertex.id);
        }, { rerender: true });
      }, { onCancel: ctx.rerender }),
    );
    body.append(row);
  }
  body.append(actionRow('aircraft.envelope.vertex.add', () => {
    ctx.commit((d) => { d.weightBalance.envelope.vertices.push({ id: makeId('vertex'), armMm: 0, weightKg: 0 }); }, { rerender: true });
  }));
}
