// Éditeur de la séquence de transferts de carburant : un sélecteur de réservoir et un curseur
// par transfert, bornés par le plan des transferts. Utilisé par la fenêtre du carburant chargé
// du panneau des plans de vol, sur sa propre copie de travail du profil.
import { t } from '../i18n.js';
import { cloneProfileValue, normalizeProfile } from './AircraftModel.js';
import { planFuelTransfers } from './AircraftWeightBalance.js';
import { formatQuantity, unitFactor } from './AircraftUnits.js';
import { bindRangeFill, paintRangeFill } from '../utils/rangeFill.js';
import { el } from '../utils/dom.js';

// Valeur du curseur en litres : au maximum ou au-delà, exactement le disponible (aucune perte
// d'arrondi) ; sinon la valeur affichée reconvertie, au moins 0.
export function readSliderLitres(value, max, availableL, factor) {
  const v = Number(value);
  const m = Number(max);
  if (Number.isFinite(v) && Number.isFinite(m) && v >= m) return availableL;
  if (!Number.isFinite(v) || !(factor > 0)) return 0;
  return Math.max(0, v / factor);
}

// Transfert proposé à l'ajout : depuis le premier réservoir, ce qui y reste au-dessus du plancher.
export function proposeNextTransfer(profile) {
  const tanks = profile?.fuel?.tanks ?? [];
  if (tanks.length === 0) return null;
  const plan = planFuelTransfers(profile);
  return { tankId: tanks[0].id, transferL: Math.max(0, plan.remainingL[0] - plan.floorsL[0]) };
}

// Bornes d'un curseur d'après le plan : maximum = disponible, valeur = effectif (unités affichées).
export function sliderBounds(profile, index) {
  const step = planFuelTransfers(profile).steps[index];
  const factor = unitFactor('fuel', profile);
  if (!step) return { max: 0, value: 0, availableL: 0, effectiveL: 0, factor, disabled: true };
  return {
    max: step.availableL * factor,
    value: step.effectiveL * factor,
    availableL: step.availableL,
    effectiveL: step.effectiveL,
    factor,
    disabled: !(step.availableL > 0),
  };
}

const tankLabel = (tank) => (tank.name ? tank.name : t('aircraft.tank.unnamed'));

export function fuelTransferEditor(profile, { current, commit, preview } = {}) {
  const container = el('div', 'aircraft-fuel-transfers');
  const rows = [];
  const currentProfile = () => (typeof current === 'function' ? current() : profile);
  const doCommit = (mutate, options) => (typeof commit === 'function'
    ? Promise.resolve(commit(mutate, options))
    : Promise.resolve());
  const doPreview = (p) => { if (typeof preview === 'function') preview(p); };

  const applyBounds = (row, p) => {
    const b = sliderBounds(p, row.index);
    row.bounds = b;
    row.input.max = String(b.max);
    row.input.value = String(b.value);
    row.input.disabled = b.disabled;
    const text = formatQuantity(b.effectiveL, 'fuel', p, t);
    row.output.textContent = text;
    row.input.setAttribute('aria-valuetext', text);
    paintRangeFill(row.input);
  };

  const refreshOthers = (p, except) => {
    for (const row of rows) if (row.index !== except) applyBounds(row, p);
  };

  container.refreshTransfers = (p) => {
    for (const row of rows) applyBounds(row, p);
  };

  const tanks = profile?.fuel?.tanks ?? [];
  if (tanks.length === 0) return container;

  container.append(
    el('p', 'p-section', t('aircraft.fuel.sequence')),
    el('p', 'aircraft-note', t('aircraft.fuel.sequence.help')),
  );

  (profile.fuel.burnSequence ?? []).forEach((transfer, index) => {
    const n = index + 1;
    const tankField = el('label', 'aircraft-field aircraft-select-field');
    const select = el('select');
    for (const tank of tanks) {
      const option = el('option', '', tankLabel(tank));
      option.value = tank.id;
      option.selected = tank.id === transfer.tankId;
      select.append(option);
    }
    select.addEventListener('change', () => {
      doCommit((p) => { p.fuel.burnSequence[index].tankId = select.value; }, { rerender: true });
    });
    tankField.append(el('span', 'aircraft-field-label', t('aircraft.fuel.sequence.step', { n })), select);

    const sliderField = el('label', 'aircraft-field aircraft-fuel-slider');
    const input = el('input');
    input.type = 'range';
    input.min = '0';
    input.step = 'any';
    const output = el('output');
    sliderField.append(el('span', 'aircraft-field-label', t('aircraft.fuel.sequence.quantity')), input, output);
    const row = { index, input, output, bounds: null };
    rows.push(row);
    bindRangeFill(input);
    applyBounds(row, profile);

    const litres = () => readSliderLitres(input.value, input.max, row.bounds.availableL, row.bounds.factor);
    input.addEventListener('input', () => {
      const value = litres();
      const working = cloneProfileValue(currentProfile());
      if (!working?.fuel?.burnSequence?.[index]) return;
      working.fuel.burnSequence[index].transferL = value;
      const next = normalizeProfile(working);
      const text = formatQuantity(value, 'fuel', next, t);
      output.textContent = text;
      input.setAttribute('aria-valuetext', text);
      doPreview(next);
      refreshOthers(next, index);
    });
    input.addEventListener('change', () => {
      const value = litres();
      doCommit((p) => { p.fuel.burnSequence[index].transferL = value; }, { rerender: false }).then(() => {
        if (!input.isConnected) return;
        const p = currentProfile();
        doPreview(p);
        refreshOthers(p, index);
      });
    });

    const remove = el('button', 'aircraft-row aircraft-row-action');
    remove.type = 'button';
    remove.append(el('span', 'aircraft-row-name', t('aircraft.fuel.sequence.remove', { n })));
    remove.addEventListener('click', () => {
      doCommit((p) => { p.fuel.burnSequence.splice(index, 1); }, { rerender: true });
    });
    container.append(tankField, sliderField, remove);
  });

  const add = el('button', 'aircraft-row aircraft-row-action');
  add.type = 'button';
  add.append(el('span', 'aircraft-row-name', t('aircraft.fuel.sequence.add')));
  add.addEventListener('click', () => {
    doCommit((p) => {
      const proposal = proposeNextTransfer(normalizeProfile(p));
      if (proposal) p.fuel.burnSequence.push(proposal);
    }, { rerender: true });
  });
  container.append(add);
  return container;
}
