// Écrans de la bibliothèque des avions et de la fiche d'un avion (nom, silhouette, immatriculation,
// niveau par défaut, repères de temps, plan de vol, Direct To, coûts, suppression).
import { t } from '../../i18n.js';
import { el } from '../../utils/dom.js';
import {
  addAircraftProfile, aircraftDisplayName, deleteAircraftProfile, listAircraftProfiles, selectedAircraftId,
} from '../../storage/AircraftManager.js';
import { TICK_INTERVALS } from '../AircraftModel.js';
import { AIRCRAFT_ICON_KINDS, aircraftIconSvg } from '../AircraftIcons.js';
import {
  actionRow, button, deleteAction, divider, navRow, note, numberField, section, selectField, stepperField, textField,
  toggleField,
} from '../AircraftWidgets.js';

export function screenLibrary(body, params, p, ctx) {
  body.append(note(t('aircraft.library.selectHint')));
  const list = el('div', 'aircraft-list');
  const selected = selectedAircraftId();
  for (const profile of listAircraftProfiles()) {
    list.append(navRow({
      name: aircraftDisplayName(profile),
      value: profile.registration,
      icon: profile.iconKind,
      sub: profile.id === selected ? t('aircraft.library.inRoute') : '',
      onClick: () => ctx.openAircraft(profile.id),
    }));
  }
  body.append(list, actionRow('aircraft.library.add', () => {
    addAircraftProfile({ select: false }).then((created) => ctx.openAircraft(created.id), (err) => console.warn(`[aircraft] ${t('aircraft.create.error', { error: String(err) })}`));
  }));
}

export function screenAircraft(body, params, p, ctx) {
  body.append(textField('aircraft.field.name', { value: p.name, onCommit: (v) => ctx.commit((d) => { d.name = v; }, { rerender: true }) }));
  body.append(section('aircraft.icon.title'));
  const picker = el('div', 'aircraft-icon-picker');
  for (const kind of AIRCRAFT_ICON_KINDS) {
    const chosen = p.iconKind === kind;
    const b = button(`aircraft-icon-option${chosen ? ' is-selected' : ''}`, null, () => ctx.commit((d) => { d.iconKind = kind; }, { rerender: true }));
    b.title = t(`aircraft.icon.${kind}`);
    b.setAttribute('aria-label', t(`aircraft.icon.${kind}`));
    b.setAttribute('aria-pressed', chosen ? 'true' : 'false');
    b.innerHTML = aircraftIconSvg(kind);
    picker.append(b);
  }
  body.append(picker);
  body.append(textField('aircraft.field.registration', { value: p.registration, onCommit: (v) => ctx.commit((d) => { d.registration = v; }, { rerender: true }) }));
  body.append(numberField('aircraft.field.defaultAltitude', {
    value: p.defaultAltitudeFt, unitKey: 'aircraft.unit.ft', step: 100, min: 0, profile: p,
    onCommit: (v) => ctx.commit((d) => { d.defaultAltitudeFt = v; }),
  }));

  body.append(section('aircraft.section.navigation'));
  body.append(selectField('aircraft.tick.label', {
    value: p.tickIntervalMin,
    options: TICK_INTERVALS.map((n) => ({ value: n, label: `${n} ${t('aircraft.unit.min')}` })),
    onCommit: (v) => ctx.commit((d) => { d.tickIntervalMin = Number(v); }, { applyCore: true }),
  }));
  body.append(note(t('aircraft.section.navigation.note')));
  body.append(
    navRow({ name: t('aircraft.nav.fuel'), onClick: () => ctx.show('fuel') }),
    navRow({ name: t('aircraft.nav.weightBalance'), onClick: () => ctx.show('weightBalance') }),
    navRow({
      name: t('aircraft.nav.checklists'),
      value: p.checklists.length ? String(p.checklists.length) : '',
      onClick: () => ctx.show('checklists'),
    }),
    navRow({ name: t('aircraft.nav.performance'), sub: t('aircraft.nav.performance.sub'), onClick: () => ctx.show('performance') }),
  );

  body.append(section('aircraft.section.flightPlan'));
  body.append(textField('aircraft.field.icaoType', { value: p.flightPlan.icaoType, onCommit: (v) => ctx.commit((d) => { d.flightPlan.icaoType = v; }) }));
  body.append(textField('aircraft.field.colours', { value: p.flightPlan.colours, onCommit: (v) => ctx.commit((d) => { d.flightPlan.colours = v; }) }));
  body.append(navRow({
    name: t('aircraft.field.equipment'), value: p.flightPlan.equipment.join(', '), onClick: () => ctx.show('equipment'),
  }));
  body.append(textField('aircraft.field.hexCode', { value: p.flightPlan.hexCode, onCommit: (v) => ctx.commit((d) => { d.flightPlan.hexCode = v; }) }));
  body.append(toggleField('aircraft.field.brsFitted', {
    value: p.flightPlan.brsFitted, onCommit: (v) => ctx.commit((d) => { d.flightPlan.brsFitted = v; }, { rerender: true }),
  }));

  body.append(section('aircraft.section.direct'));
  body.append(stepperField('aircraft.field.minRunway', {
    value: p.direct.minRunwayLengthM, unitKey: 'aircraft.unit.m', step: 50, min: 0, profile: p,
    onCommit: (v) => ctx.commit((d) => { d.direct.minRunwayLengthM = v; }),
  }));

  body.append(section('aircraft.section.costs'));
  body.append(numberField('aircraft.field.hourlyCost', {
    value: p.costs.hourlyCost, unitKey: 'aircraft.unit.currencyPerHour', step: 1, min: 0, profile: p,
    onCommit: (v) => ctx.commit((d) => { d.costs.hourlyCost = v; }),
  }));
  body.append(toggleField('aircraft.field.fuelIncluded', {
    value: p.costs.fuelIncluded, onCommit: (v) => ctx.commit((d) => { d.costs.fuelIncluded = v; }, { rerender: true }),
  }));

  body.append(divider());
  const last = listAircraftProfiles().length <= 1;
  body.append(deleteAction('aircraft.delete', t('aircraft.delete.confirm', { name: aircraftDisplayName(p) }), () => {
    deleteAircraftProfile(p.id).then(() => ctx.show('library'), (err) => {
      console.warn(`[aircraft] ${t('aircraft.delete.error', { error: String(err) })}`);
      ctx.rerender();
    });
  }, { disabled: last, onCancel: ctx.rerender }));
  if (last) body.append(note(t('aircraft.library.last')));
}
