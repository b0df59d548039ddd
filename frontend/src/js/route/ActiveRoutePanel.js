// Panneau de la route active (dans « PLANS DE VOL ») : avion, date et heure du vol, offre du vent
// prévu, quatre tuiles (carburant minimum, carburant chargé, masse chargée, profil de
// performance) qui ouvrent chacune un éditeur, bouton des NOTAM de la route ; dialogue du bilan
// carburant. Les éditeurs du chargement et le cadre des dialogues sont dans RouteLoadEditor ; ils
// travaillent sur une copie du profil avion et ne l'écrivent qu'à « Appliquer ».
import { state } from '../state.js';
import { getDateLocale, t } from '../i18n.js';
import {
  aircraftDisplayName, getSelectedAircraftProfile, listAircraftProfiles, onAircraftProfilesChanged, selectAircraftProfile,
  updateSelectedAircraftProfile,
} from '../storage/AircraftManager.js';
import { cloneProfileValue, normalizeProfile } from '../aircraft/AircraftModel.js';
import { findCruiseProfile } from '../aircraft/AircraftPerformance.js';
import { loadNeighbour } from '../map/neighbours.js';
import { closePanel } from '../ui/PanelManager.js';
import { forecastCovers, refreshRouteWind, routeWindStatus, windStepGroups } from './RouteWind.js';
import { routeSummary, windAccounted } from './routeSummary.js';
import { el } from '../utils/dom.js';
import { refreshRouteZoneActivity, routeZoneActivityElement, ZONE_ACTIVITY_EVENT } from './RouteZoneActivity.js';
import './ZoneActivityMapLayer.js';
import { two } from '../utils/format.js';
import { footer, openDialog, openLoadEditor } from './RouteLoadEditor.js';
import { signalNavDirty } from '../utils/events.js';

export { routeSummary };

export const BLANK_DATE = '--/--/---- --:--';
export const BLANK_UTC = '--:-- UTC';
const FUEL_RESERVE_CHOICES = [30, 45];

const byId = (id) => (typeof document !== 'undefined' ? document.getElementById(id) : null);
const errorText = (err) => (err && typeof err.message === 'string' ? err.message : String(err));
const litres = (v) => `${Math.round(v)} L`;
const minutesText = (v) => `${Math.round(v)} min`;

// ---------------------------------------------------------------------------
// Date et heure locales du champ « datetime-local »

export function toLocalInputValue(ms) {
  if (!(typeof ms === 'number' && Number.isFinite(ms) && ms > 0)) return '';
  const d = new Date(ms);
  return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())}T${two(d.getHours())}:${two(d.getMinutes())}`;
}

export function fromLocalInputValue(text) {
  const m = /^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2})$/.exec(typeof text === 'string' ? text : '');
  if (!m) return null;
  const ms = new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3]), Number(m[4]), Number(m[5])).getTime();
  return Number.isFinite(ms) ? ms : null;
}

function utcText(ms) {
  if (!(typeof ms === 'number' && ms > 0)) return BLANK_UTC;
  const d = new Date(ms);
  return `${two(d.getUTCHours())}:${two(d.getUTCMinutes())} UTC`;
}

// ---------------------------------------------------------------------------
// Éléments

function button(className, text) {
  const b = el('button', className, text);
  b.type = 'button';
  return b;
}

function markDirty() {
  if (state.currentNavId != null) signalNavDirty(true);
}

// ---------------------------------------------------------------------------
// Ligne de l'avion

function aircraftRow() {
  const label = el('label', 'active-route-aircraft');
  label.append(el('span', '', t('save.summary.aircraft')));
  const select = el('select');
  const selected = getSelectedAircraftProfile();
  for (const profile of listAircraftProfiles()) {
    const option = el('option', '', aircraftDisplayName(profile));
    option.value = profile.id;
    option.selected = profile.id === selected.id;
    select.append(option);
  }
  select.addEventListener('change', () => {
    selectAircraftProfile(select.value).catch((err) => {
      console.warn(`[aircraft] ${t('aircraft.select.error', { error: errorText(err) })}`);
    });
  });
  label.append(select);
  return label;
}

// ---------------------------------------------------------------------------
// Date et heure du vol

function departureRow() {
  const label = el('label', 'active-route-aircraft active-route-departure');
  label.append(el('span', '', t('save.departure.label')));
  const field = el('span', 'active-route-departure-field');
  const input = el('input');
  input.type = 'datetime-local';
  input.value = toLocalInputValue(state.plannedDepartureAt);
  input.setAttribute('aria-label', t('save.departure.label'));
  const blank = el('span', 'active-route-departure-blank', BLANK_DATE);
  blank.setAttribute('aria-hidden', 'true');
  field.append(input, blank);
  const output = el('output', 'active-route-departure-utc', utcText(state.plannedDepartureAt));
  label.append(field, output);
  label.classList.toggle('is-empty', !(state.plannedDepartureAt > 0));
  input.addEventListener('change', () => {
    const next = fromLocalInputValue(input.value);
    if (next === state.plannedDepartureAt) return;
    state.plannedDepartureAt = next;
    output.textContent = utcText(next);
    label.classList.toggle('is-empty', next === null);
    markDirty();
    refreshRouteWind({ force: true }).catch(() => {});
    refreshRouteZoneActivity();
  });
  return label;
}

// ---------------------------------------------------------------------------
// Vent prévu

function formatCoverageTime(ms) {
  return new Date(ms).toLocaleString(getDateLocale(), { weekday: 'short', day: 'numeric', month: 'short', hour: '2-digit', minute: '2-digit' });
}

function windButton(status) {
  const b = button('btn active-route-wind-btn', t(state.useForecastWind ? 'save.wind.on' : 'save.wind.off'));
  b.setAttribute('aria-pressed', state.useForecastWind ? 'true' : 'false');
  b.classList.toggle('is-on', state.useForecastWind === true && status.state === 'ready');
  b.disabled = status.state === 'loading';
  b.title = t('save.wind.hint');
  b.addEventListener('click', () => {
    state.useForecastWind = !(state.useForecastWind === true);
    markDirty();
    refreshRouteWind({ force: true }).catch(() => {});
  });
  return b;
}

function windLine() {
  const block = el('div', 'active-route-wind');
  const status = routeWindStatus();
  const note = (key, params) => block.append(el('p', 'active-route-note', t(key, params)));
  switch (status.state) {
    case 'no-date': note('save.wind.noDate'); break;
    case 'checking': note('save.wind.checking'); break;
    case 'error': note('save.wind.error'); break;
    case 'unavailable':
      if (status.coverage) {
        note('save.wind.unavailable', { from: formatCoverageTime(status.coverage.fromMs), to: formatCoverageTime(status.coverage.toMs) });
      } else note('save.wind.none');
      break;
    case 'available':
      block.append(windButton(status));
      break;
    case 'ready': {
      block.append(windButton(status));
      // instants de prévision pris, branche par branche
      const groups = windStepGroups(status.legSteps);
      if (groups.length) {
        const utc = (ms) => `${String(new Date(ms).getUTCHours()).padStart(2, '0')}:${String(new Date(ms).getUTCMinutes()).padStart(2, '0')} UTC`;
        const legs = (g) => (g.fromLeg === g.toLeg ? t('save.wind.leg', { n: g.fromLeg }) : t('save.wind.legs', { from: g.fromLeg, to: g.toLeg }));
        const text = groups.length === 1 ? utc(groups[0].step) : groups.map((g) => `${utc(g.step)} (${legs(g)})`).join(', ');
        const p = el('p', 'active-route-note active-route-wind-steps', t('save.wind.steps', { steps: text }));
        block.append(p);
      }
      break;
    }
    case 'loading':
      block.append(windButton(status));
      note('save.wind.loading');
      break;
    default:
      break;
  }
  return block;
}

function refreshWindLine() {
  const panel = byId('activeRouteSummary');
  const current = panel?.querySelector('.active-route-wind');
  if (current) current.replaceWith(windLine());
}

// ---------------------------------------------------------------------------
// Tuiles

function tile(label, value, action, detailKey) {
  const b = button('active-route-metric active-route-metric--editable');
  b.append(el('span', 'active-route-metric-label', label), el('span', 'active-route-metric-value', value));
  const title = `${label} — ${t(detailKey)}`;
  b.title = title;
  b.setAttribute('aria-label', title);
  b.addEventListener('click', action);
  return b;
}

// Une ligne par branche que le vent traversier rend infaisable.
const pointName = (p, i) => String(p?.name || p?.label || `W${i + 1}`);
function unflyableLines(s) {
  const pts = state.routePoints ?? [];
  return (s.unflyableLegs ?? []).map(({ index, crosswindKt }) => el('p', 'active-route-warning active-route-unflyable', t('save.summary.unflyable', {
    leg: index + 1, from: pointName(pts[index], index), to: pointName(pts[index + 1], index + 1), cross: Math.round(crosswindKt),
  })));
}

function tiles(profile) {
  const s = routeSummary(profile, state.routePoints);
  const grid = el('div', 'active-route-metrics');
  const cruise = findCruiseProfile(profile);
  grid.append(
    tile(t('save.summary.minimum'), s.minimum > 0 ? litres(s.minimum) : '—', () => openFuelBudget(), 'save.fuel.detail'),
    tile(t('save.summary.loaded'), litres(s.loaded), () => openLoadEditor('fuel', renderActiveRouteSummary), 'save.summary.edit'),
    tile(t('save.summary.weight'), s.weight > 0 ? `${Math.round(s.weight)} kg` : '—', () => openLoadEditor('weight', renderActiveRouteSummary), 'save.summary.edit'),
    tile(t('save.summary.performance'), cruise?.name || t('save.summary.standard'), () => openLoadEditor('performance', renderActiveRouteSummary), 'save.summary.edit'),
  );
  const out = [grid, el('p', 'active-route-note', t('save.summary.fuelNote'))];
  if (s.minimumUnknown === 'noBurn') out.push(el('p', 'active-route-warning', t('save.summary.minimumNoBurn')));
  out.push(...unflyableLines(s));
  if (s.minimum > s.usable) out.push(el('p', 'active-route-warning', t('save.summary.shortFuel')));
  return out;
}

function notamButton() {
  const b = button('btn active-route-notam-btn', t('save.summary.notam'));
  b.title = t('save.summary.notamHint');
  b.addEventListener('click', () => {
    closePanel('savePanel');
    loadNeighbour('ui/NotamRoutePanel.js')
      .then((m) => m?.openNotamRoutePanel?.())
      .catch((err) => console.warn('[route] NOTAM de la route:', err));
  });
  return b;
}

export function renderActiveRouteSummary() {
  const panel = byId('activeRouteSummary');
  if (!panel) return;
  // Un dessin qui arrive pendant la saisie de l'heure ne vole pas le champ.
  const focused = document.activeElement;
  const keptRow = focused && panel.contains(focused) ? focused.closest('.active-route-departure') : null;
  panel.replaceChildren();
  const points = Array.isArray(state.routePoints) ? state.routePoints : [];
  if (points.length === 0) return;
  const profile = getSelectedAircraftProfile();
  if (profile) panel.append(aircraftRow());
  if (points.length >= 2) panel.append(keptRow ?? departureRow(), windLine());
  if (profile) panel.append(...tiles(profile));
  if (points.length >= 2) panel.append(notamButton(), routeZoneActivityElement());
  if (keptRow) focused.focus();
}

// ---------------------------------------------------------------------------
// Bilan carburant

function stepper({ value, step, max, unit, disabled, onChange }) {
  const wrap = el('span', 'aircraft-step fuel-budget-step');
  const minus = button('btn', '−');
  minus.setAttribute('aria-label', t('aircraft.step.decrease'));
  const input = el('input');
  input.type = 'number';
  input.min = '0';
  if (max !== undefined) input.max = String(max);
  input.step = String(step);
  input.value = String(value);
  const plus = button('btn', '+');
  plus.setAttribute('aria-label', t('aircraft.step.increase'));
  const clamp = (v) => {
    let n = Number.isFinite(v) ? Math.max(0, v) : 0;
    if (max !== undefined) n = Math.min(max, n);
    return n;
  };
  const set = (v) => {
    const n = clamp(v);
    input.value = String(n);
    onChange(n);
  };
  minus.addEventListener('click', () => set(Number(input.value) - step));
  plus.addEventListener('click', () => set(Number(input.value) + step));
  input.addEventListener('input', () => {
    if (input.value.trim() !== '') onChange(clamp(Number(input.value)));
  });
  input.addEventListener('blur', () => { input.value = String(clamp(Number(input.value))); });
  for (const part of [minus, input, plus]) part.disabled = Boolean(disabled);
  wrap.append(minus, input, plus, el('span', 'fuel-budget-unit', unit));
  return wrap;
}

export function openFuelBudget() {
  const selected = getSelectedAircraftProfile();
  if (!selected || typeof document === 'undefined') return;
  const copy = normalizeProfile(cloneProfileValue(selected));
  const consumption = copy.fuel.consumption;
  const ui = openDialog('route-dialog fuel-budget-dialog', t('save.fuel.title'));
  const rows = el('div', 'fuel-budget-rows');
  const totalValue = el('span', 'fuel-budget-value');
  const totalRow = el('div', 'fuel-budget-row fuel-budget-total');
  totalRow.append(el('span', 'fuel-budget-label', t('save.summary.minimum')), totalValue);
  const usable = el('p', 'active-route-note');
  const warning = el('p', 'active-route-warning');

  // Lignes construites une fois ; chaque calcul ne réécrit que les détails et les valeurs, pour
  // que le champ en cours de saisie garde le focus.
  const line = (labelKey, control) => {
    const r = el('div', 'fuel-budget-row');
    const detail = el('span', 'fuel-budget-detail');
    const value = el('span', 'fuel-budget-value');
    r.append(el('span', 'fuel-budget-label', t(labelKey)), control ?? el('span', 'fuel-budget-computed', t('save.fuel.auto')), detail, value);
    rows.append(r);
    return { detail, value };
  };
  const edit = (key) => (v) => {
    consumption[key] = v;
    render();
  };
  const taxi = line('save.fuel.taxi', stepper({ value: consumption.taxiTakeoffL, step: 0.5, unit: 'L', onChange: edit('taxiTakeoffL') }));
  const climb = line('save.fuel.climb');
  const cruise = line('save.fuel.cruise');
  const descent = line('save.fuel.descent');
  const landing = line('save.fuel.landing', stepper({ value: consumption.landingL, step: 0.5, unit: 'L', onChange: edit('landingL') }));
  const holding = line('save.fuel.holding', stepper({ value: consumption.holdingMin, step: 5, unit: 'min', onChange: edit('holdingMin') }));
  const alternate = line('save.fuel.alternate');
  const reserveButtons = el('span', 'fuel-budget-reserve');
  const reserveChoice = FUEL_RESERVE_CHOICES.map((minutes) => {
    const b = button('btn', `${minutes} min`);
    b.title = t(`save.fuel.reserve${minutes}`);
    b.addEventListener('click', () => edit('reserveMin')(minutes));
    reserveButtons.append(b);
    return [minutes, b];
  });
  const reserve = line('save.fuel.reserve', reserveButtons);
  const marginStepper = stepper({ value: consumption.contingencyPercent, step: 1, max: 100, unit: '%', onChange: edit('contingencyPercent') });
  const margin = line('save.fuel.contingency', marginStepper);

  function render() {
    const s = routeSummary(copy, state.routePoints);
    const plan = s.plan;
    const wind = windAccounted();
    const flow = plan.cruiseBurnLph > 0 ? `${Math.round(plan.cruiseBurnLph)} L/h` : '';
    taxi.value.textContent = litres(plan.taxiTakeoffL);
    for (const [cell, phase] of [[climb, s.phases.climb], [cruise, s.phases.level], [descent, s.phases.descent]]) {
      cell.detail.textContent = minutesText(phase.min);
      cell.value.textContent = litres(phase.fuelL);
    }
    landing.value.textContent = litres(plan.landingL);
    holding.detail.textContent = flow;
    holding.value.textContent = litres(plan.holdingL);
    alternate.detail.textContent = s.alternate ? `${Math.round(s.alternate.nm)} NM · ${minutesText(s.alternate.minutes)}` : t('save.fuel.noAlternate');
    alternate.value.textContent = litres(plan.alternateL);
    for (const [minutes, b] of reserveChoice) {
      const on = consumption.reserveMin === minutes;
      b.classList.toggle('is-on', on);
      b.setAttribute('aria-pressed', on ? 'true' : 'false');
    }
    reserve.detail.textContent = flow;
    reserve.value.textContent = litres(plan.reserveL);
    for (const part of marginStepper.querySelectorAll('button, input')) part.disabled = wind;
    marginStepper.classList.toggle('is-wind', wind);
    const status = routeWindStatus();
    if (status.coverage && forecastCovers(status.coverage, state.plannedDepartureAt)) margin.detail.replaceChildren(windButton(status));
    else margin.detail.textContent = t(wind ? 'save.fuel.windAccounted' : 'save.fuel.ofTrip');
    margin.value.textContent = litres(plan.contingencyL);
    totalValue.textContent = s.minimumUnknown ? '—' : litres(plan.totalL);
    usable.textContent = t('save.fuel.usableLoaded', { value: litres(s.usable) });
    if (s.minimumUnknown === 'noBurn') warning.textContent = t('save.summary.minimumNoBurn');
    else if (s.minimumUnknown) warning.textContent = unflyableLines(s).map((p) => p.textContent).join(' ');
    else warning.textContent = plan.totalL > s.usable ? t('save.summary.shortFuel') : '';
  }
  ui.listen('skarvel:route-redrawn', render);
  ui.listen('skarvel:route-wind-changed', render);
  render();
  const f = footer(() => updateSelectedAircraftProfile((p) => {
    for (const key of ['taxiTakeoffL', 'landingL', 'holdingMin', 'reserveMin', 'contingencyPercent']) p.fuel.consumption[key] = consumption[key];
  }), warning, renderActiveRouteSummary);
  ui.body.append(
    el('p', 'aircraft-note', t('save.fuel.shared', { name: aircraftDisplayName(selected) })),
    rows, totalRow, usable, warning, el('p', 'aircraft-note', t('save.fuel.note')), f.actions,
  );
  f.wire(ui.close);
}

// ---------------------------------------------------------------------------
// Écouteurs installés au chargement

if (typeof document !== 'undefined') {
  document.addEventListener('skarvel:route-redrawn', () => renderActiveRouteSummary());
  document.addEventListener(ZONE_ACTIVITY_EVENT, () => renderActiveRouteSummary());
  document.addEventListener('skarvel:route-wind-changed', () => refreshWindLine());
  onAircraftProfilesChanged(() => renderActiveRouteSummary());
}
