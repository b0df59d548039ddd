// Écrans des performances : menu, montée et descente, croisière (profil actif et liste), vol plané.
import { t } from '../../i18n.js';
import { makeId } from '../AircraftModel.js';
import { glideDistanceNm, interpolateClimb, interpolateDescent, resolveCruise } from '../AircraftPerformance.js';
import { formatNumber, formatQuantity } from '../AircraftUnits.js';
import { findById } from '../panelModel.js';
import { actionRow, empty, navRow, note, numberField, section, selectField, stepperField } from '../AircraftWidgets.js';

export function screenPerformance(body, params, p, ctx) {
  body.append(note(t('aircraft.perf.navigationNote')));
  const count = p.performance.cruise.profiles.length;
  body.append(
    navRow({ name: t('aircraft.perf.climb'), onClick: () => ctx.show('climb') }),
    navRow({ name: t('aircraft.perf.cruise'), value: count ? String(count) : '', onClick: () => ctx.show('cruise') }),
    navRow({ name: t('aircraft.perf.descent'), onClick: () => ctx.show('descent') }),
    navRow({ name: t('aircraft.perf.glide'), onClick: () => ctx.show('glide') }),
  );
}

// Montée et descente : un seul constructeur pour les deux blocs.
export function screenVertical(block) {
  return (body, params, p, ctx) => {
    const data = p.performance[block];
    const set = (field) => (v) => ctx.commit((d) => { d.performance[block][field] = v; }, { rerender: true });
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

export function screenCruise(body, params, p, ctx) {
  const cruise = p.performance.cruise;
  body.append(note(t('aircraft.cruise.hint')));
  if (cruise.profiles.length > 0) {
    const active = findById(cruise.profiles, cruise.selectedProfileId) ?? cruise.profiles[0];
    body.append(selectField('aircraft.cruise.active', {
      value: active.id,
      options: cruise.profiles.map((c) => ({ value: c.id, label: c.name || t('aircraft.cruise.unnamed') })),
      onCommit: (v) => ctx.commit((d) => { d.performance.cruise.selectedProfileId = v; }, { rerender: true }),
    }));
  }
  if (cruise.profiles.length === 0) body.append(empty('aircraft.cruise.empty'));
  for (const c of cruise.profiles) {
    body.append(navRow({
      name: c.name || t('aircraft.cruise.unnamed'),
      sub: t('aircraft.cruise.entries', { count: c.entries.length }),
      value: cruiseSummary(p, c.id),
      onClick: () => ctx.show('cruiseProfile', { cruiseProfileId: c.id }),
    }));
  }
  body.append(actionRow('aircraft.cruise.add', () => {
    const id = makeId('cruise');
    ctx.commit((d) => { d.performance.cruise.profiles.push({ id, name: '', entries: [] }); })
      .then(() => ctx.show('cruiseProfile', { cruiseProfileId: id }));
  }));
  body.append(note(t('aircraft.cruise.note')));
}

export function screenGlide(body, params, p, ctx) {
  const g = p.performance.glide;
  const set = (field) => (v) => ctx.commit((d) => { d.performance.glide[field] = v; }, { rerender: true });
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
