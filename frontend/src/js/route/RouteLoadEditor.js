// Route active, éditeurs du chargement : carburant chargé (réservoirs et transferts), masse
// chargée (points de chargement), profil de performance, et le cadre de dialogue commun aux
// éditeurs et au bilan carburant. Chaque éditeur travaille sur une copie du profil avion et ne
// l'écrit qu'à « Appliquer » ; `afterApply` redessine alors le panneau.
import { t } from '../i18n.js';
import { getSelectedAircraftProfile, updateSelectedAircraftProfile } from '../storage/AircraftManager.js';
import { cloneProfileValue, normalizeProfile } from '../aircraft/AircraftModel.js';
import { findCruiseProfile } from '../aircraft/AircraftPerformance.js';
import { fuelTransferEditor } from '../aircraft/AircraftFuelTransfers.js';
import { envelopeGraph } from '../aircraft/AircraftEnvelopeGraph.js';
import { routeSummary } from './routeSummary.js';
import { el } from '../utils/dom.js';

const byId = (id) => (typeof document !== 'undefined' ? document.getElementById(id) : null);
const errorText = (err) => (err && typeof err.message === 'string' ? err.message : String(err));
const litres = (v) => `${Math.round(v)} L`;

function button(className, text) {
  const b = el('button', className, text);
  b.type = 'button';
  return b;
}

// ---------------------------------------------------------------------------
// Dialogues

export function openDialog(className, title) {
  const dialog = el('dialog', className);
  const head = el('div', 'p-head');
  const close = button('icon-btn', '×');
  close.setAttribute('aria-label', t('save.summary.close'));
  head.append(el('span', '', title), close);
  const body = el('div', 'route-dialog-body');
  dialog.append(head, body);
  (byId('savePanel') ?? document.body).append(dialog);
  const listeners = [];
  const done = () => {
    for (const [type, fn] of listeners) document.removeEventListener(type, fn);
    dialog.remove();
  };
  close.addEventListener('click', () => dialog.close());
  dialog.addEventListener('close', done);
  if (typeof dialog.showModal === 'function') dialog.showModal();
  else dialog.setAttribute('open', '');
  return {
    dialog,
    body,
    listen(type, fn) {
      listeners.push([type, fn]);
      document.addEventListener(type, fn);
    },
    close: () => (typeof dialog.close === 'function' ? dialog.close() : done()),
  };
}

export function footer(onApply, statusEl, afterApply) {
  const actions = el('div', 'route-dialog-actions');
  const cancel = button('btn', t('prompt.cancel'));
  const apply = button('btn is-primary', t('save.summary.apply'));
  actions.append(cancel, apply);
  return {
    actions,
    cancel,
    wire(close) {
      cancel.addEventListener('click', close);
      apply.addEventListener('click', async () => {
        apply.disabled = true;
        try {
          await onApply();
          afterApply();
          close();
        } catch (err) {
          statusEl.textContent = `${t('aircraft.save.error')}: ${errorText(err)}`;
          apply.disabled = false;
        }
      });
    },
  };
}

const loadPointLabel = (point) => point.name || t(`aircraft.loadPoint.kind.${['baggage', 'crew', 'passenger'].includes(point.kind) ? point.kind : 'baggage'}`);

function slider({ label, max, value, step, unit, disabled, onInput }) {
  const row = el('label', 'aircraft-field active-route-slider');
  const input = el('input');
  input.type = 'range';
  input.min = '0';
  input.max = String(Math.max(0, max));
  input.step = String(step);
  input.value = String(Math.min(Math.max(0, value), Math.max(0, max)));
  input.disabled = disabled;
  const output = el('output', '', `${Math.round(Number(input.value))} ${unit}`);
  input.addEventListener('input', () => {
    output.textContent = `${Math.round(Number(input.value))} ${unit}`;
    onInput(Number(input.value));
  });
  row.append(el('span', 'aircraft-field-label', label), input, output);
  return row;
}

// Éditeurs du carburant chargé, de la masse chargée et du profil de performance.
export function openLoadEditor(kind, afterApply) {
  const selected = getSelectedAircraftProfile();
  if (!selected || typeof document === 'undefined') return;
  let copy = normalizeProfile(cloneProfileValue(selected));
  const titles = { fuel: 'save.summary.loaded', weight: 'save.summary.weight', performance: 'save.summary.performance' };
  const ui = openDialog('route-dialog', t(titles[kind]));
  const controls = el('div', 'route-dialog-controls');
  const graph = el('div', 'route-dialog-graph');
  const total = el('p', 'route-dialog-total');
  const redrawGraph = () => {
    copy = normalizeProfile(copy);
    graph.replaceChildren(envelopeGraph(copy, { legend: false }));
  };
  let apply;
  let refreshTransferBounds = () => {};

  if (kind === 'fuel') {
    const tanks = copy.fuel?.tanks ?? [];
    // La copie est renormalisée à chaque dessin : le total se lit sur ses réservoirs du moment.
    const sum = () => (copy.fuel?.tanks ?? []).reduce((s, tank) => s + (Number(tank.defaultQtyL) || 0), 0);
    const showTotal = () => { total.textContent = `${t('save.summary.loaded')}: ${litres(sum())}`; };
    if (tanks.length === 0) controls.append(el('p', 'aircraft-note', t('save.summary.noLoading')));
    tanks.forEach((tank, i) => {
      const capacity = Number(tank.capacityL) || 0;
      controls.append(slider({
        label: tank.name || t('aircraft.tank.unnamed'), max: capacity, value: Number(tank.defaultQtyL) || 0,
        step: 1, unit: 'L', disabled: !(capacity > 0),
        onInput: (v) => { copy.fuel.tanks[i].defaultQtyL = v; showTotal(); redrawGraph(); refreshTransferBounds(); },
      }));
    });
    showTotal();
    controls.append(total);
    if (tanks.length) {
      // L'éditeur des transferts est reconstruit après chaque ajout, retrait ou changement de
      // réservoir : ses lignes et leurs indices suivent alors la séquence de la copie.
      const host = el('div', 'route-dialog-transfers');
      let transfers = null;
      const buildTransfers = () => {
        transfers = fuelTransferEditor(copy, {
          current: () => copy,
          commit: (mutate, { rerender = false } = {}) => {
            mutate(copy);
            redrawGraph();
            if (rerender) buildTransfers();
            else transfers.refreshTransfers(copy);
          },
          preview: (p) => graph.replaceChildren(envelopeGraph(p, { legend: false })),
        });
        host.replaceChildren(transfers);
      };
      buildTransfers();
      controls.append(host);
      // Un réservoir chargé autrement change ce que chaque transfert peut puiser.
      refreshTransferBounds = () => transfers.refreshTransfers(copy);
    }
    apply = () => updateSelectedAircraftProfile((p) => {
      p.fuel.tanks = copy.fuel.tanks;
      p.fuel.burnSequence = copy.fuel.burnSequence;
    });
  } else if (kind === 'weight') {
    const points = (copy.weightBalance?.loadPoints ?? []).map((p, i) => [p, i]).filter(([p]) => p.kind !== 'tank');
    const showTotal = () => { total.textContent = `${t('save.summary.weight')}: ${Math.round(routeSummary(copy, []).weight)} kg`; };
    if (points.length === 0) controls.append(el('p', 'aircraft-note', t('save.summary.noLoading')));
    for (const [point, i] of points) {
      controls.append(slider({
        label: loadPointLabel(point), max: Number(point.maxWeightKg) || 0, value: Number(point.defaultWeightKg) || 0,
        step: 1, unit: 'kg', disabled: !(Number(point.maxWeightKg) > 0),
        onInput: (v) => { copy.weightBalance.loadPoints[i].defaultWeightKg = v; showTotal(); redrawGraph(); },
      }));
    }
    showTotal();
    controls.append(total);
    apply = () => updateSelectedAircraftProfile((p) => { p.weightBalance.loadPoints = copy.weightBalance.loadPoints; });
  } else {
    const cruise = copy.performance?.cruise ?? { profiles: [] };
    const current = findCruiseProfile(copy);
    if (!cruise.profiles?.length) controls.append(el('p', 'aircraft-note', t('save.summary.noPerformance')));
    for (const profile of cruise.profiles ?? []) {
      const row = el('label', 'active-route-radio');
      const radio = el('input');
      radio.type = 'radio';
      radio.name = 'active-route-cruise';
      radio.checked = profile.id === current?.id;
      radio.addEventListener('change', () => { copy.performance.cruise.selectedProfileId = profile.id; });
      row.append(radio, el('span', '', profile.name || t('save.summary.standard')));
      controls.append(row);
    }
    controls.append(total);
    apply = () => updateSelectedAircraftProfile((p) => { p.performance.cruise.selectedProfileId = copy.performance.cruise.selectedProfileId; });
  }

  controls.append(el('p', 'aircraft-note', t('save.summary.shared')));
  const layout = el('div', 'route-dialog-layout');
  layout.append(controls);
  if (kind !== 'performance') {
    redrawGraph();
    layout.append(graph);
  }
  const f = footer(apply, total, afterApply);
  ui.body.append(layout, f.actions);
  f.wire(ui.close);
}
