// Modèle du profil avion, version 2 du schéma : champs, unités internes, valeurs par défaut,
// normalisation de toute entrée (profil plat v1, v2, version plus récente, vide, null) et
// migration unique du modèle plat. Module pur : ni page, ni état partagé, ni stockage, ni texte.
// Unités internes : kg, mm, L, L/h, ft, kt, ft/min, minutes.
import { isPlainObject } from '../utils/object.js';
import { newDocumentId } from '../utils/ids.js';

export const AIRCRAFT_SCHEMA_VERSION = 2;

export const ICON_KINDS = Object.freeze(['fixedWing', 'microlight', 'helicopter', 'glider', 'other']);
export const WEIGHT_UNITS = Object.freeze(['kg', 'lb']);
export const VOLUME_UNITS = Object.freeze(['l', 'usgal', 'impgal']);
export const FUEL_INPUT_MODES = Object.freeze(['volume', 'mass']);
export const ARM_UNITS = Object.freeze(['mm', 'in']);
export const TICK_INTERVALS = Object.freeze([1, 2, 5, 10]);
export const FUEL_TYPES = Object.freeze([
  'avgas100ll', 'avgas91ul', 'mogas95', 'mogas98', 'jeta1', 'diesel', 'electric', 'none',
]);
export const FUEL_RESERVE_MINUTES = Object.freeze([30, 45]);
export const LOAD_POINT_KINDS = Object.freeze(['crew', 'passenger', 'baggage', 'tank']);
export const ENVELOPE_GRAPH_KINDS = Object.freeze(['datumDistance', 'momentIndex']);

// Masse volumique (kg/L) par type de carburant principal ; tout autre type prend la valeur
// par défaut, pour que le carburant ait toujours une masse.
export const FUEL_DENSITY_KG_PER_L = Object.freeze({
  avgas100ll: 0.72,
  avgas91ul: 0.72,
  mogas95: 0.75,
  mogas98: 0.75,
  jeta1: 0.8,
  diesel: 0.84,
});
export const DEFAULT_FUEL_DENSITY_KG_PER_L = 0.72;

export const DEFAULT_AIRCRAFT = Object.freeze({
  schemaVersion: AIRCRAFT_SCHEMA_VERSION,
  id: 'default-aircraft',
  name: '',
  registration: '',
  iconKind: 'fixedWing',
  defaultAltitudeFt: 0,
  groundSpeedKt: 120,
  climbRateFpm: 500,
  descentRateFpm: 500,
  fuelBurnLph: 0,
  fuelCapacityL: 0,
  tickIntervalMin: 1,
  createdAt: '',
  updatedAt: '',
});

// ---------------------------------------------------------------------------
// Règles de lecture des nombres et des textes

export function toNumber(value) {
  if (value === null || value === undefined) return null;
  if (typeof value === 'number') return Number.isFinite(value) ? value : null;
  if (typeof value === 'boolean') return null;
  const text = String(value).replace(',', '.').trim();
  if (text === '') return null;
  const n = Number(text);
  return Number.isFinite(n) ? n : null;
}

export function positiveNumber(value, fallback) {
  const n = toNumber(value);
  return n !== null && n > 0 ? n : fallback;
}

export function nonNegativeNumber(value, fallback) {
  const n = toNumber(value);
  return n !== null && n >= 0 ? n : fallback;
}

export function finiteNumber(value, fallback) {
  const n = toNumber(value);
  return n !== null ? n : fallback;
}

export function toBoolean(value, fallback = false) {
  if (typeof value === 'boolean') return value;
  if (value === 1 || value === 'true') return true;
  if (value === 0 || value === 'false') return false;
  return fallback;
}

export function tickInterval(value, fallback) {
  const n = toNumber(value);
  return TICK_INTERVALS.includes(n) ? n : fallback;
}

// Texte rogné ; null, undefined et les objets comptent comme vides.
export function toText(value) {
  if (typeof value === 'string') return value.trim();
  if (typeof value === 'number' || typeof value === 'boolean') return String(value);
  return '';
}

function enumText(value, allowed, fallback) {
  const text = toText(value);
  return allowed.includes(text) ? text : fallback;
}

export { isPlainObject };

const asObject = (value) => (isPlainObject(value) ? value : {});
const asObjectList = (value) => (Array.isArray(value) ? value.filter(isPlainObject) : []);

// Copie profonde d'une valeur JSON inconnue, pour qu'aucun document ne partage un sous-objet.
function cloneJson(value) {
  if (Array.isArray(value)) return value.map(cloneJson);
  if (isPlainObject(value)) {
    const out = {};
    for (const [k, v] of Object.entries(value)) out[k] = cloneJson(v);
    return out;
  }
  return value;
}

export function makeId(prefix) {
  return newDocumentId(prefix);
}

function idField(value, prefix) {
  return toText(value) || makeId(prefix);
}

const nowIso = () => new Date().toISOString();

// Les clés inconnues d'un objet source survivent ; les champs connus sont ensuite réécrits.
function withUnknown(source, known) {
  return { ...cloneJson(asObject(source)), ...known };
}

// ---------------------------------------------------------------------------
// Carburant

function densityForFuelType(type) {
  const key = toText(type);
  return Object.prototype.hasOwnProperty.call(FUEL_DENSITY_KG_PER_L, key)
    ? FUEL_DENSITY_KG_PER_L[key]
    : DEFAULT_FUEL_DENSITY_KG_PER_L;
}

export function fuelDensityKgPerL(profile) {
  return densityForFuelType(asObject(asObject(profile).fuel).primaryType);
}

function normalizeTank(raw) {
  return withUnknown(raw, {
    id: idField(raw.id, 'tank'),
    name: toText(raw.name),
    armMm: finiteNumber(raw.armMm, 0),
    defaultQtyL: nonNegativeNumber(raw.defaultQtyL, 0),
    capacityL: nonNegativeNumber(raw.capacityL, 0),
    unusableL: nonNegativeNumber(raw.unusableL, 0),
  });
}

export function usableTankL(tank) {
  return Math.max(0, nonNegativeNumber(tank?.capacityL, 0) - nonNegativeNumber(tank?.unusableL, 0));
}

// Séquence de transferts : chaque entrée devient exactement { tankId, transferL }. Les anciens
// seuils cumulés (consumedL ou consumedPercent, comptés depuis les réservoirs pleins) deviennent
// des différences par réservoir.
function normalizeBurnSequence(rawSequence, tanks) {
  const out = [];
  const largestCumulative = new Map();
  for (const entry of Array.isArray(rawSequence) ? rawSequence : []) {
    if (!isPlainObject(entry)) continue;
    const tankId = toText(entry.tankId);
    const tank = tanks.find((t) => t.id === tankId);
    if (!tank) continue;
    const usable = usableTankL(tank);
    const clamp = (v) => Math.min(usable, Math.max(0, v));
    const direct = toNumber(entry.transferL);
    let transferL;
    if (direct !== null) {
      transferL = clamp(direct);
    } else {
      const consumed = toNumber(entry.consumedL);
      const cumulative = clamp(consumed !== null
        ? consumed
        : (Math.min(100, nonNegativeNumber(entry.consumedPercent, 100)) / 100) * usable);
      const previous = largestCumulative.get(tankId) ?? 0;
      transferL = Math.max(0, cumulative - previous);
      largestCumulative.set(tankId, Math.max(previous, cumulative));
    }
    out.push({ tankId, transferL });
  }
  return out;
}

function normalizeConsumption(raw) {
  const c = asObject(raw);
  const reserve = toNumber(c.reserveMin);
  return withUnknown(c, {
    taxiTakeoffL: nonNegativeNumber(c.taxiTakeoffL, 0),
    holdingMin: nonNegativeNumber(c.holdingMin, 0),
    landingL: nonNegativeNumber(c.landingL, 0),
    contingencyPercent: nonNegativeNumber(c.contingencyPercent, 10),
    reserveMin: reserve !== null && reserve >= 45 ? 45 : 30,
  });
}

function normalizeFuel(raw) {
  const f = asObject(raw);
  const tanks = asObjectList(f.tanks).map(normalizeTank);
  return withUnknown(f, {
    primaryType: toText(f.primaryType) || 'avgas100ll',
    secondaryType: toText(f.secondaryType) || 'none',
    tanks,
    burnSequence: normalizeBurnSequence(f.burnSequence, tanks),
    consumption: normalizeConsumption(f.consumption),
  });
}

// ---------------------------------------------------------------------------
// Masse et centrage

function normalizeLoadPoint(raw) {
  const kind = enumText(raw.kind, LOAD_POINT_KINDS, 'baggage');
  return withUnknown(raw, {
    id: idField(raw.id, 'load'),
    name: toText(raw.name),
    armMm: finiteNumber(raw.armMm, 0),
    kind,
    tankId: kind === 'tank' ? toText(raw.tankId) : null,
    maxWeightKg: nonNegativeNumber(raw.maxWeightKg, 0),
    defaultWeightKg: nonNegativeNumber(raw.defaultWeightKg, 0),
  });
}

// Miroir d'un réservoir parmi les points de charge : tout vient du réservoir, rien ne s'édite.
function tankMirror(tank, stored, density) {
  return withUnknown(stored, {
    id: toText(stored?.id) || `load-${tank.id}`,
    name: tank.name,
    armMm: tank.armMm,
    kind: 'tank',
    tankId: tank.id,
    maxWeightKg: tank.capacityL * density,
    defaultWeightKg: tank.defaultQtyL * density,
  });
}

function normalizeLoadPoints(raw, tanks, density) {
  const out = [];
  const mirrored = new Set();
  for (const point of asObjectList(raw)) {
    if (enumText(point.kind, LOAD_POINT_KINDS, 'baggage') !== 'tank') {
      out.push(normalizeLoadPoint(point));
      continue;
    }
    const tankId = toText(point.tankId);
    const tank = tanks.find((t) => t.id === tankId);
    if (!tank || mirrored.has(tankId)) continue;
    mirrored.add(tankId);
    out.push(tankMirror(tank, point, density));
  }
  for (const tank of tanks) {
    if (mirrored.has(tank.id)) continue;
    mirrored.add(tank.id);
    out.push(tankMirror(tank, null, density));
  }
  return out;
}

function normalizeWeightBalance(raw, tanks, density) {
  const wb = asObject(raw);
  const empty = asObject(wb.empty);
  const envelope = asObject(wb.envelope);
  return withUnknown(wb, {
    modelName: toText(wb.modelName),
    empty: withUnknown(empty, {
      weightKg: nonNegativeNumber(empty.weightKg, 0),
      armMm: finiteNumber(empty.armMm, 0),
    }),
    loadPoints: normalizeLoadPoints(wb.loadPoints, tanks, density),
    envelope: withUnknown(envelope, {
      graphKind: enumText(envelope.graphKind, ENVELOPE_GRAPH_KINDS, 'datumDistance'),
      vertices: asObjectList(envelope.vertices).map((v) => withUnknown(v, {
        id: idField(v.id, 'vertex'),
        armMm: finiteNumber(v.armMm, 0),
        weightKg: nonNegativeNumber(v.weightKg, 0),
      })),
    }),
  });
}

// ---------------------------------------------------------------------------
// Listes, performances, plan de vol

function normalizeChecklists(raw) {
  return asObjectList(raw).map((list) => withUnknown(list, {
    id: idField(list.id, 'checklist'),
    name: toText(list.name),
    items: asObjectList(list.items).map((item) => withUnknown(item, {
      id: idField(item.id, 'item'),
      label: toText(item.label),
      done: toBoolean(item.done, false),
    })),
  }));
}

const VERTICAL_FIELDS = [
  'indicatedSpeedKt', 'seaLevelRateFpm', 'seaLevelBurnLph', 'ceilingFt', 'ceilingRateFpm', 'ceilingBurnLph',
];

function normalizeVerticalBlock(raw) {
  const block = asObject(raw);
  const known = {};
  for (const key of VERTICAL_FIELDS) known[key] = nonNegativeNumber(block[key], 0);
  return withUnknown(block, known);
}

function normalizeCruise(raw) {
  const cruise = asObject(raw);
  return withUnknown(cruise, {
    selectedProfileId: toText(cruise.selectedProfileId),
    profiles: asObjectList(cruise.profiles).map((p) => withUnknown(p, {
      id: idField(p.id, 'cruise'),
      name: toText(p.name),
      entries: asObjectList(p.entries).map((e) => withUnknown(e, {
        id: idField(e.id, 'entry'),
        altitudeFt: nonNegativeNumber(e.altitudeFt, 0),
        powerSetting: toText(e.powerSetting),
        speedKt: nonNegativeNumber(e.speedKt, 0),
        burnLph: nonNegativeNumber(e.burnLph, 0),
      })),
    })),
  });
}

function normalizePerformance(raw) {
  const perf = asObject(raw);
  const glide = asObject(perf.glide);
  return withUnknown(perf, {
    climb: normalizeVerticalBlock(perf.climb),
    descent: normalizeVerticalBlock(perf.descent),
    cruise: normalizeCruise(perf.cruise),
    glide: withUnknown(glide, {
      glideRatio: nonNegativeNumber(glide.glideRatio, 0),
      speedKt: nonNegativeNumber(glide.speedKt, 0),
      sinkRateFpm: nonNegativeNumber(glide.sinkRateFpm, 0),
    }),
  });
}

function normalizeEquipment(raw) {
  const out = [];
  for (const code of Array.isArray(raw) ? raw : []) {
    const text = toText(code);
    if (text && !out.includes(text)) out.push(text);
  }
  return out;
}

function normalizeFlightPlan(raw) {
  const fp = asObject(raw);
  return withUnknown(fp, {
    icaoType: toText(fp.icaoType).toUpperCase(),
    colours: toText(fp.colours),
    equipment: normalizeEquipment(fp.equipment),
    hexCode: toText(fp.hexCode).toUpperCase(),
    brsFitted: toBoolean(fp.brsFitted, false),
  });
}

function normalizeUnits(raw) {
  const u = asObject(raw);
  return withUnknown(u, {
    weight: enumText(u.weight, WEIGHT_UNITS, 'kg'),
    volume: enumText(u.volume, VOLUME_UNITS, 'l'),
    fuelInput: enumText(u.fuelInput, FUEL_INPUT_MODES, 'volume'),
    arm: enumText(u.arm, ARM_UNITS, 'mm'),
  });
}

// ---------------------------------------------------------------------------
// Migration du modèle plat (version 1), faite une fois au changement de version

function seedFromFlatModel(src, id) {
  const seeded = { ...src };
  const fuel = asObject(src.fuel);
  const capacity = nonNegativeNumber(src.fuelCapacityL, 0);
  if (capacity > 0 && asObjectList(fuel.tanks).length === 0) {
    seeded.fuel = {
      ...fuel,
      tanks: [{ id: `tank-${id}-1`, name: '', armMm: 0, defaultQtyL: 0, capacityL: capacity, unusableL: 0 }],
    };
  }
  const burn = nonNegativeNumber(src.fuelBurnLph, 0);
  const perf = asObject(src.performance);
  const cruise = asObject(perf.cruise);
  if (burn > 0 && asObjectList(cruise.profiles).length === 0) {
    seeded.performance = {
      ...perf,
      cruise: {
        ...cruise,
        profiles: [{
          id: `cruise-${id}-1`,
          name: '',
          entries: [{
            id: `entry-${id}-1`,
            altitudeFt: 0,
            powerSetting: '',
            speedKt: positiveNumber(src.groundSpeedKt, 120),
            burnLph: burn,
          }],
        }],
      },
    };
  }
  return seeded;
}

// ---------------------------------------------------------------------------
// Interfaces

export function normalizeProfile(raw) {
  let src = asObject(raw);
  const version = nonNegativeNumber(src.schemaVersion, 1);
  const id = idField(src.id, 'aircraft');
  if (version < AIRCRAFT_SCHEMA_VERSION) src = seedFromFlatModel(src, id);
  const createdAt = toText(src.createdAt) || nowIso();
  const fuel = normalizeFuel(src.fuel);
  const density = densityForFuelType(fuel.primaryType);
  return withUnknown(src, {
    schemaVersion: AIRCRAFT_SCHEMA_VERSION,
    id,
    name: toText(src.name),
    registration: toText(src.registration),
    iconKind: enumText(src.iconKind, ICON_KINDS, 'fixedWing'),
    defaultAltitudeFt: nonNegativeNumber(src.defaultAltitudeFt, 0),
    groundSpeedKt: positiveNumber(src.groundSpeedKt, 120),
    climbRateFpm: positiveNumber(src.climbRateFpm, 500),
    descentRateFpm: positiveNumber(src.descentRateFpm, 500),
    fuelBurnLph: nonNegativeNumber(src.fuelBurnLph, 0),
    fuelCapacityL: nonNegativeNumber(src.fuelCapacityL, 0),
    tickIntervalMin: tickInterval(src.tickIntervalMin, 1),
    units: normalizeUnits(src.units),
    fuel,
    weightBalance: normalizeWeightBalance(src.weightBalance, fuel.tanks, density),
    checklists: normalizeChecklists(src.checklists),
    performance: normalizePerformance(src.performance),
    flightPlan: normalizeFlightPlan(src.flightPlan),
    direct: withUnknown(src.direct, {
      minRunwayLengthM: nonNegativeNumber(asObject(src.direct).minRunwayLengthM, 0),
    }),
    costs: withUnknown(src.costs, {
      hourlyCost: nonNegativeNumber(asObject(src.costs).hourlyCost, 0),
      fuelIncluded: toBoolean(asObject(src.costs).fuelIncluded, false),
    }),
    createdAt,
    updatedAt: toText(src.updatedAt) || createdAt,
  });
}

export function migrateProfile(raw) {
  return normalizeProfile(raw);
}

export function createProfile(overrides = {}) {
  const o = asObject(overrides);
  const now = nowIso();
  return normalizeProfile({
    ...cloneJson(DEFAULT_AIRCRAFT),
    ...cloneJson(o),
    schemaVersion: AIRCRAFT_SCHEMA_VERSION,
    id: toText(o.id) || makeId('aircraft'),
    createdAt: toText(o.createdAt) || now,
    updatedAt: toText(o.updatedAt) || now,
  });
}

export { cloneJson as cloneProfileValue };
