// Écrans du carburant (types, saisie, réservoirs, consommations, besoin hors étape) et d'un réservoir.
import { t } from '../../i18n.js';
import { el } from '../../utils/dom.js';
import { FUEL_RESERVE_MINUTES, fuelDensityKgPerL, makeId } from '../AircraftModel.js';
import { fuelPlan, usableFuelL } from '../AircraftPerformance.js';
import { findById, fuelTypeOptions } from '../panelModel.js';
import {
  actionRow, deleteAction, divider, empty, navRow, note, numberField, quantityText, section, selectField, stepperField,
  textField,
} from '../AircraftWidgets.js';

export function screenFuel(body, params, p, ctx) {
  body.append(selectField('aircraft.fuel.primaryType', {
    value: p.fuel.primaryType, options: fuelTypeOptions(p.fuel.primaryType, t),
    onCommit: (v) => ctx.commit((d) => { d.fuel.primaryType = v; }, { rerender: true }),
  }));
  body.append(selectField('aircraft.fuel.secondaryType', {
    value: p.fuel.secondaryType, options: fuelTypeOptions(p.fuel.secondaryType, t),
    onCommit: (v) => ctx.commit((d) => { d.fuel.secondaryType = v; }),
  }));
  body.append(selectField('aircraft.fuel.inputMode', {
    value: p.units.fuelInput,
    options: [{ value: 'volume', label: t('aircraft.fuel.mode.volume') }, { value: 'mass', label: t('aircraft.fuel.mode.mass') }],
    onCommit: (v) => ctx.commit((d) => { d.units.fuelInput = v; }, { rerender: true }),
  }));
  if (p.units.fuelInput !== 'mass') {
    body.append(selectField('aircraft.fuel.volumeUnit', {
      value: p.units.volume,
      options: [
        { value: 'l', label: t('aircraft.unit.l') },
        { value: 'usgal', label: t('aircraft.unit.usgal') },
        { value: 'impgal', label: t('aircraft.unit.impgal') },
      ],
      onCommit: (v) => ctx.commit((d) => { d.units.volume = v; }, { rerender: true }),
    }));
  }
  body.append(note(t('aircraft.fuel.densityNote', { density: fuelDensityKgPerL(p).toFixed(2), volumeUnit: 'L' })));

  body.append(section('aircraft.fuel.tanks'));
  if (p.fuel.tanks.length === 0) body.append(empty('aircraft.fuel.tanks.empty'));
  for (const tank of p.fuel.tanks) {
    body.append(navRow({
      name: tank.name || t('aircraft.tank.unnamed'),
      value: quantityText(tank.capacityL, 'fuel', p),
      onClick: () => ctx.show('tank', { tankId: tank.id }),
    }));
  }
  body.append(actionRow('aircraft.fuel.tank.add', () => {
    const id = makeId('tank');
    ctx.commit((d) => {
      d.fuel.tanks.push({ id, name: '', armMm: 0, defaultQtyL: 0, capacityL: 0, unusableL: 0 });
    }).then(() => ctx.show('tank', { tankId: id }));
  }));

  const c = p.fuel.consumption;
  body.append(section('aircraft.fuel.consumption'));
  body.append(numberField('aircraft.fuel.taxiTakeoff', {
    value: c.taxiTakeoffL, quantity: 'fuel', profile: p, onCommit: (v) => ctx.commit((d) => { d.fuel.consumption.taxiTakeoffL = v; }, { rerender: true }),
  }));
  body.append(stepperField('aircraft.fuel.holding', {
    value: c.holdingMin, unitKey: 'aircraft.unit.min', step: 5, min: 0, profile: p,
    onCommit: (v) => ctx.commit((d) => { d.fuel.consumption.holdingMin = v; }, { rerender: true }),
  }));
  body.append(numberField('aircraft.fuel.landing', {
    value: c.landingL, quantity: 'fuel', profile: p, onCommit: (v) => ctx.commit((d) => { d.fuel.consumption.landingL = v; }, { rerender: true }),
  }));
  body.append(selectField('aircraft.fuel.reserve', {
    value: c.reserveMin,
    options: FUEL_RESERVE_MINUTES.map((m) => ({ value: m, label: `${m} ${t('aircraft.unit.min')}` })),
    onCommit: (v) => ctx.commit((d) => { d.fuel.consumption.reserveMin = Number(v); }, { rerender: true }),
  }));
  body.append(stepperField('aircraft.fuel.contingency', {
    value: c.contingencyPercent, unitKey: 'aircraft.unit.percent', step: 1, min: 0, max: 100, profile: p,
    onCommit: (v) => ctx.commit((d) => { d.fuel.consumption.contingencyPercent = v; }, { rerender: true }),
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

export function screenTank(body, params, p, ctx) {
  const tank = findById(p.fuel.tanks, params.tankId);
  if (!tank) {
    body.append(empty('aircraft.fuel.tanks.empty'));
    return;
  }
  const edit = (fn, options) => ctx.commit((d) => {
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
    ctx.commit((d) => { d.fuel.tanks = d.fuel.tanks.filter((x) => x.id !== tank.id); }).then(() => ctx.back());
  }, { onCancel: ctx.rerender }));
}
