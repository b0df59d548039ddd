// Unités d'affichage du panneau avion. Le document reste en kg, mm et litres ; chaque grandeur
// convertie a un facteur (unités affichées par unité interne) : affichage = interne × facteur,
// saisie = valeur tapée ÷ facteur. Seul l'affichage est arrondi, jamais la saisie.

import { fuelDensityKgPerL, isPlainObject, toNumber } from './AircraftModel.js';

const LB_PER_KG = 2.20462262;
const MM_PER_IN = 25.4;
const L_PER_USGAL = 3.785411784;
const L_PER_IMPGAL = 4.54609;

const unitsOf = (profile) => (isPlainObject(profile?.units) ? profile.units : {});
const fuelByMass = (profile) => unitsOf(profile).fuelInput === 'mass';

function weightFactor(profile) {
  return unitsOf(profile).weight === 'lb' ? LB_PER_KG : 1;
}

function fuelFactor(profile) {
  if (fuelByMass(profile)) return fuelDensityKgPerL(profile) * weightFactor(profile);
  const volume = unitsOf(profile).volume;
  if (volume === 'usgal') return 1 / L_PER_USGAL;
  if (volume === 'impgal') return 1 / L_PER_IMPGAL;
  return 1;
}

// Facteur d'une grandeur ; null pour une grandeur non convertie.
export function unitFactor(quantity, profile) {
  switch (quantity) {
    case 'weight': return weightFactor(profile);
    case 'arm': return unitsOf(profile).arm === 'in' ? 1 / MM_PER_IN : 1;
    case 'fuel':
    case 'fuelFlow': return fuelFactor(profile);
    default: return null;
  }
}

function unitDecimals(quantity, profile) {
  switch (quantity) {
    case 'weight': return 1;
    case 'arm': return unitsOf(profile).arm === 'in' ? 3 : 2;
    case 'fuel':
    case 'fuelFlow': {
      if (fuelByMass(profile)) return 1;
      const volume = unitsOf(profile).volume;
      return volume === 'usgal' || volume === 'impgal' ? 2 : 1;
    }
    default: return null;
  }
}

// Clés de traduction du libellé d'unité ; fuelFlow ajoute « /h ».
function unitLabelKeys(quantity, profile) {
  const weightKey = unitsOf(profile).weight === 'lb' ? 'aircraft.unit.lb' : 'aircraft.unit.kg';
  const fuelKey = () => {
    if (fuelByMass(profile)) return weightKey;
    const volume = unitsOf(profile).volume;
    if (volume === 'usgal') return 'aircraft.unit.usgal';
    if (volume === 'impgal') return 'aircraft.unit.impgal';
    return 'aircraft.unit.l';
  };
  switch (quantity) {
    case 'weight': return [weightKey];
    case 'arm': return [unitsOf(profile).arm === 'in' ? 'aircraft.unit.in' : 'aircraft.unit.mm'];
    case 'fuel': return [fuelKey()];
    case 'fuelFlow': return [fuelKey(), 'aircraft.unit.perHour'];
    default: return [];
  }
}

export function unitLabel(quantity, profile, translate) {
  return unitLabelKeys(quantity, profile).map((k) => translate(k)).join('');
}

function roundTo(value, decimals) {
  const scale = 10 ** decimals;
  const rounded = Math.round(value * scale) / scale;
  return Object.is(rounded, -0) ? 0 : rounded;
}

export function toDisplayValue(value, quantity, profile) {
  const n = toNumber(value);
  if (n === null) return null;
  const factor = unitFactor(quantity, profile);
  if (factor === null) return n;
  return roundTo(n * factor, unitDecimals(quantity, profile));
}

export function toCanonicalValue(displayed, quantity, profile) {
  const n = toNumber(displayed);
  if (n === null) return null;
  const factor = unitFactor(quantity, profile);
  return factor === null ? n : n / factor;
}

// Nombre avec point décimal ; « — » quand la valeur est illisible.
export function formatNumber(value, decimals = 0) {
  const n = toNumber(value);
  if (n === null) return '—';
  const text = roundTo(n, decimals).toFixed(decimals);
  return text === `-${(0).toFixed(decimals)}` ? text.slice(1) : text;
}

// Grandeur avec unité : les quantités de carburant s'affichent sans décimale.
export function formatQuantity(value, quantity, profile, translate, { decimals } = {}) {
  const n = toNumber(value);
  if (n === null) return '—';
  const factor = unitFactor(quantity, profile) ?? 1;
  const places = decimals ?? (quantity === 'fuel' ? 0 : (unitDecimals(quantity, profile) ?? 0));
  return `${formatNumber(n * factor, places)} ${unitLabel(quantity, profile, translate)}`.trim();
}

// Durée en heures : heures, « : » et minutes sur deux chiffres, arrondie à la minute.
export function formatHours(hours) {
  const n = toNumber(hours);
  if (n === null || n < 0) return '—';
  const total = Math.round(n * 60);
  return `${Math.floor(total / 60)}:${String(total % 60).padStart(2, '0')}`;
}
