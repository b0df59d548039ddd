// Bibliothèque des avions du pilote : liste des profils normalisés, avion sélectionné, stockage
// (base de données ou clé locale « skarvel_aircraft_profiles » en mode navigateur), réécriture
// des profils migrés à la lecture, et miroirs cachés du noyau plat (#gs, #profileClimbRate...)
// que d'autres modules lisent comme source de vérité des valeurs de navigation.
import { state } from '../state.js';
import { t } from '../i18n.js';
import { signalAppAlert } from '../utils/events.js';
import { loadPrefs, savePrefs } from './PrefsManager.js';
import {
  dbDeleteAircraftProfile, dbGetAircraftProfiles, dbPutAircraftProfile, dbPutAircraftProfileLocal, hasNativeDb,
} from './DbClient.js';
import {
  AIRCRAFT_SCHEMA_VERSION, DEFAULT_AIRCRAFT, cloneProfileValue, createProfile, isPlainObject, nonNegativeNumber,
  normalizeProfile, positiveNumber, tickInterval,
} from '../aircraft/AircraftModel.js';
import { navigationPerformance } from '../aircraft/AircraftPerformance.js';
import { signalNavDirty, signalRouteChanged, signalRouteRedraw } from '../utils/events.js';

export const AIRCRAFT_STORAGE_KEY = 'skarvel_aircraft_profiles';
export const DEFAULT_AIRCRAFT_ID = DEFAULT_AIRCRAFT.id;

const defaultList = () => [normalizeProfile(DEFAULT_AIRCRAFT)];

let profiles = defaultList();
let selectedId = DEFAULT_AIRCRAFT_ID;
const listeners = new Set();
const editingGuards = new Set();
let mirrorsBound = false;

// Identifiants des champs miroirs ; le focus dans l'un d'eux suspend les rechargements.
const MIRROR_INPUT_IDS = [
  'aircraftProfileName', 'gs', 'profileClimbRate', 'profileDescentRate', 'aircraftFuelBurn', 'aircraftFuelCapacity',
];

const doc = () => (typeof document !== 'undefined' ? document : null);
const byId = (id) => doc()?.getElementById(id) ?? null;
const nowIso = () => new Date().toISOString();

// ---------------------------------------------------------------------------
// Stockage

function readLocalProfiles() {
  try {
    const raw = globalThis.localStorage?.getItem(AIRCRAFT_STORAGE_KEY);
    if (!raw) return [];
    const parsed = JSON.parse(raw);
    return Array.isArray(parsed) ? parsed.map(normalizeProfile) : [];
  } catch {
    return [];
  }
}

// Un refus du stockage local remonte à l'appelant.
function writeLocalProfiles() {
  globalThis.localStorage?.setItem(AIRCRAFT_STORAGE_KEY, JSON.stringify(profiles));
}

// Écriture d'un profil (natif) ou de toute la liste (navigateur), sous forme de promesse.
function storeProfile(profile) {
  if (hasNativeDb()) return dbPutAircraftProfile(profile);
  try {
    writeLocalProfiles();
    return Promise.resolve(null);
  } catch (err) {
    return Promise.reject(err);
  }
}

function storeDeletion(id) {
  if (hasNativeDb()) return dbDeleteAircraftProfile(id);
  try {
    writeLocalProfiles();
    return Promise.resolve(null);
  } catch (err) {
    return Promise.reject(err);
  }
}

// Un profil plat ou d'une version plus récente est réécrit une fois, sans le marquer à pousser :
// sinon il serait migré à chaque lecture, ou poussé avec son ancien updatedAt et perdrait le
// conflit contre le compte, ce qui relancerait un rechargement et une migration, en boucle.
function rewriteMigrated(rawAnswer, normalized) {
  const writes = [];
  rawAnswer.forEach((raw, i) => {
    if (!isPlainObject(raw) || raw.schemaVersion !== AIRCRAFT_SCHEMA_VERSION) {
      writes.push(dbPutAircraftProfileLocal(normalized[i]));
    }
  });
  // Les échecs sont journalisés par le client de base de données.
  return Promise.allSettled(writes);
}

// ---------------------------------------------------------------------------
// Lecture

export function listAircraftProfiles() {
  return profiles.slice();
}

export function aircraftProfileById(id) {
  return profiles.find((p) => p.id === id) ?? null;
}

export function getSelectedAircraftProfile() {
  return aircraftProfileById(selectedId) ?? profiles[0];
}

export function selectedAircraftId() {
  return getSelectedAircraftProfile().id;
}

export function aircraftDisplayName(profile) {
  const name = typeof profile?.name === 'string' ? profile.name.trim() : '';
  if (name) return name;
  const registration = typeof profile?.registration === 'string' ? profile.registration.trim() : '';
  if (registration) return registration;
  const rank = profiles.indexOf(profile) >= 0
    ? profiles.indexOf(profile) + 1
    : profiles.findIndex((p) => p.id === profile?.id) + 1;
  const base = t('aircraft.defaultName');
  return rank > 1 ? `${base} ${rank}` : base;
}

export function aircraftSummaryById(id) {
  const profile = aircraftProfileById(id);
  if (!profile) return null;
  return { id: profile.id, name: aircraftDisplayName(profile), groundSpeedKt: navigationPerformance(profile).groundSpeedKt };
}

export function selectedAircraftPerformance(altitudeFt) {
  return navigationPerformance(getSelectedAircraftProfile(), altitudeFt);
}

// Signature de calcul : ce qui change les valeurs de navigation ou la route.
function calculationSignature(profile) {
  return JSON.stringify([
    navigationPerformance(profile), profile.performance, profile.defaultAltitudeFt, profile.fuel, profile.tickIntervalMin,
  ]);
}

// ---------------------------------------------------------------------------
// Abonnés et gardes de saisie

export function onAircraftProfilesChanged(listener) {
  if (typeof listener !== 'function') return () => {};
  listeners.add(listener);
  return () => listeners.delete(listener);
}

export function registerAircraftEditingGuard(guard) {
  if (typeof guard !== 'function') return () => {};
  editingGuards.add(guard);
  return () => editingGuards.delete(guard);
}

// Chaque abonné reçoit le changement : { source } quand l'auteur d'une édition s'est nommé (un
// panneau ignore ainsi ses propres écritures sans faire taire les autres abonnés).
function notify(change = {}) {
  for (const listener of [...listeners]) {
    try {
      listener(change);
    } catch (err) {
      console.warn('[aircraft] abonné en erreur:', err);
    }
  }
}

function pilotIsTyping() {
  const active = doc()?.activeElement;
  if (active && MIRROR_INPUT_IDS.includes(active.id)) return true;
  for (const guard of [...editingGuards]) {
    try {
      if (guard()) return true;
    } catch (err) {
      console.warn('[aircraft] garde de saisie en erreur:', err);
    }
  }
  return false;
}

// ---------------------------------------------------------------------------
// Miroirs du noyau plat et état partagé

const mirrorNumber = (value) => String(Math.round(value * 1000) / 1000);

function setInputValue(id, value) {
  const el = byId(id);
  if (el) el.value = value;
}

function markNavDirty() {
  if (state.currentNavId == null) return;
  signalNavDirty(true);
}

function applyProfile(profile, { redraw = true } = {}) {
  const perf = navigationPerformance(profile);
  setInputValue('gs', mirrorNumber(perf.groundSpeedKt));
  setInputValue('profileClimbRate', mirrorNumber(perf.climbRateFpm));
  setInputValue('profileDescentRate', mirrorNumber(perf.descentRateFpm));
  setInputValue('aircraftFuelBurn', perf.fuelBurnLph > 0 ? mirrorNumber(perf.fuelBurnLph) : '');
  setInputValue('aircraftFuelCapacity', perf.fuelCapacityL > 0 ? mirrorNumber(perf.fuelCapacityL) : '');
  setInputValue('aircraftTickInterval', String(profile.tickIntervalMin));
  if (!isPlainObject(state.verticalPlan)) {
    state.verticalPlan = { climbRateFpm: 500, descentRateFpm: 500, constraints: [], alternateConstraint: null };
  }
  if (!Array.isArray(state.verticalPlan.constraints)) state.verticalPlan.constraints = [];
  state.verticalPlan.climbRateFpm = perf.climbRateFpm;
  state.verticalPlan.descentRateFpm = perf.descentRateFpm;
  state.tickInterval = profile.tickIntervalMin;
  if (!redraw) return;
  signalRouteRedraw();
  signalRouteChanged({ resetView: false });
}

function fillMirrorList() {
  const select = byId('aircraftProfileSelect');
  const selected = getSelectedAircraftProfile();
  if (select) {
    select.replaceChildren(...profiles.map((p) => {
      const option = doc().createElement('option');
      option.value = p.id;
      option.textContent = aircraftDisplayName(p);
      option.selected = p.id === selected.id;
      return option;
    }));
    select.value = selected.id;
  }
  setInputValue('aircraftProfileName', aircraftDisplayName(selected));
  const del = byId('aircraftProfileDelete');
  if (del) del.disabled = profiles.length <= 1;
}

const leaveOnEnter = (input) => input.addEventListener('keydown', (ev) => {
  if (ev.key === 'Enter') input.blur();
});

// L'alerte de la page, par l'événement que l'application relie à l'alerte de l'interface : le
// magasin n'importe rien de l'interface. Personne pour la montrer : l'alerte du navigateur.
function alertFailure(key, err) {
  const message = t(key, { error: err && err.message ? err.message : String(err) });
  if (!signalAppAlert(message)) globalThis.alert?.(message);
}

function bindMirrors() {
  if (mirrorsBound || !doc()) return;
  mirrorsBound = true;
  byId('aircraftProfileSelect')?.addEventListener('change', (ev) => {
    selectAircraftProfile(ev.target.value).catch((err) => alertFailure('aircraft.select.error', err));
  });
  byId('aircraftProfileAdd')?.addEventListener('click', () => {
    addAircraftProfile({ select: true }).catch((err) => alertFailure('aircraft.create.error', err));
  });
  byId('aircraftProfileDelete')?.addEventListener('click', () => {
    deleteAircraftProfile(selectedAircraftId()).catch((err) => alertFailure('aircraft.delete.error', err));
  });
  const name = byId('aircraftProfileName');
  if (name) {
    leaveOnEnter(name);
    name.addEventListener('change', () => {
      renameSelectedAircraft(name.value).catch((err) => alertFailure('aircraft.rename.error', err));
    });
  }
  byId('aircraftTickInterval')?.addEventListener('change', (ev) => {
    const minutes = tickInterval(ev.target.value, null);
    if (minutes === null) {
      ev.target.value = String(getSelectedAircraftProfile().tickIntervalMin);
      return;
    }
    updateSelectedAircraftProfile((p) => { p.tickIntervalMin = minutes; })
      .catch((err) => console.warn(`[sqlite] ${t('aircraft.sqlite.tick')}:`, err));
  });
  for (const [id, field] of [['aircraftFuelBurn', 'fuelBurnLph'], ['aircraftFuelCapacity', 'fuelCapacityL']]) {
    const input = byId(id);
    if (!input) continue;
    leaveOnEnter(input);
    input.addEventListener('change', () => {
      const value = nonNegativeNumber(input.value, 0);
      input.value = value > 0 ? String(value) : '';
      updateSelectedAircraftProfile((p) => { p[field] = value; })
        .catch((err) => console.warn(`[sqlite] ${t('aircraft.sqlite.performance')}:`, err));
    });
  }
}

// ---------------------------------------------------------------------------
// Démarrage et rechargement

export async function initAircraftProfiles() {
  const local = readLocalProfiles();
  let native = hasNativeDb();
  if (native) {
    const answer = await dbGetAircraftProfiles();
    native = hasNativeDb();
    if (native) {
      if (Array.isArray(answer) && answer.length > 0) {
        profiles = answer.map(normalizeProfile);
        await rewriteMigrated(answer, profiles);
      } else {
        // Migration depuis le mode navigateur ; l'avion par défaut d'une installation neuve
        // est écrit aussi.
        profiles = local.length > 0 ? local : defaultList();
        await Promise.allSettled(profiles.map((p) => dbPutAircraftProfile(p)));
      }
    }
  }
  if (!native) {
    profiles = local.length > 0 ? local : defaultList();
    try {
      writeLocalProfiles();
    } catch (err) {
      console.warn('[aircraft] écriture locale des profils impossible:', err);
    }
  }
  const remembered = loadPrefs()?.selectedAircraftProfileId;
  selectedId = aircraftProfileById(remembered) ? remembered : profiles[0].id;
  bindMirrors();
  fillMirrorList();
  applyProfile(getSelectedAircraftProfile(), { redraw: false });
  return listAircraftProfiles();
}

export async function reloadAircraftFromDb() {
  if (!hasNativeDb()) return null;
  // Une synchronisation ne réécrit jamais une valeur en cours de saisie ; la suivante rechargera.
  if (pilotIsTyping()) return null;
  const answer = await dbGetAircraftProfiles();
  if (!Array.isArray(answer) || answer.length === 0) return null;
  const previousId = selectedAircraftId();
  const before = calculationSignature(getSelectedAircraftProfile());
  profiles = answer.map(normalizeProfile);
  await rewriteMigrated(answer, profiles);
  if (!aircraftProfileById(previousId)) {
    // Avion supprimé sur une autre installation : sélection complète du premier.
    await selectAircraftProfile(profiles[0].id);
  } else {
    fillMirrorList();
    const current = getSelectedAircraftProfile();
    applyProfile(current, { redraw: calculationSignature(current) !== before });
    notify();
  }
  return listAircraftProfiles();
}

// ---------------------------------------------------------------------------
// Sélection

export async function selectAircraftProfile(id, { refresh = true } = {}) {
  if (!aircraftProfileById(id)) return false;
  selectedId = id;
  // La sélection vaut pour la page même si la préférence n'a pas pu être écrite : l'échec est
  // journalisé (la base l'a déjà signalé), il ne fait pas passer la sélection pour ratée.
  try {
    await savePrefs({ selectedAircraftProfileId: id });
  } catch (err) {
    console.warn('[aircraft] préférence avion:', err);
  }
  fillMirrorList();
  applyProfile(getSelectedAircraftProfile(), { redraw: refresh });
  markNavDirty();
  notify();
  return true;
}

// Sélection synchrone au chargement d'une navigation, avant que ses propres réglages s'appliquent.
export function selectAircraftProfileById(id, { refresh = false } = {}) {
  if (!aircraftProfileById(id)) return false;
  selectedId = id;
  savePrefs({ selectedAircraftProfileId: id }).catch((err) => console.warn('[aircraft] préférence avion:', err));
  fillMirrorList();
  applyProfile(getSelectedAircraftProfile(), { redraw: refresh });
  notify();
  return true;
}

// ---------------------------------------------------------------------------
// Édition

export async function updateAircraftProfile(id, mutate, { applyCore = false, source = null } = {}) {
  const target = aircraftProfileById(id) ?? getSelectedAircraftProfile();
  const wasSelected = target.id === selectedAircraftId();
  const before = calculationSignature(target);
  let working = cloneProfileValue(target);
  if (typeof mutate === 'function') {
    const returned = mutate(working);
    // Seul un objet rendu remplace le profil : la valeur d'une affectation écrite comme
    // expression ne crée jamais de profil vierge.
    if (isPlainObject(returned)) working = returned;
  }
  const next = normalizeProfile(working);
  next.updatedAt = nowIso();
  const index = profiles.findIndex((p) => p.id === next.id);
  if (index >= 0) profiles[index] = next;
  else profiles.push(next);
  if (wasSelected) selectedId = next.id;
  const write = storeProfile(next);
  fillMirrorList();
  if (wasSelected) {
    if (applyCore || calculationSignature(next) !== before) {
      applyProfile(next, { redraw: true });
      markNavDirty();
    }
  } else {
    notify({ source });
  }
  await write;
  return next;
}

export function updateSelectedAircraftProfile(mutate, { applyCore = false } = {}) {
  return updateAircraftProfile(selectedAircraftId(), mutate, { applyCore });
}

export async function renameSelectedAircraft(text) {
  const name = typeof text === 'string' ? text.trim() : '';
  const current = getSelectedAircraftProfile();
  if (!name || name === aircraftDisplayName(current) || name === current.name) {
    fillMirrorList();
    return null;
  }
  return updateSelectedAircraftProfile((p) => { p.name = name; });
}

// Nouvel avion : copie de l'avion sélectionné sans identité ni immatriculation, nom vide.
export async function addAircraftProfile({ select = true } = {}) {
  const base = cloneProfileValue(getSelectedAircraftProfile());
  delete base.id;
  delete base.createdAt;
  delete base.updatedAt;
  delete base.registration;
  base.name = '';
  const created = createProfile(base);
  profiles.push(created);
  const write = storeProfile(created);
  if (select) {
    await write;
    await selectAircraftProfile(created.id);
  } else {
    fillMirrorList();
    notify();
    await write;
  }
  return created;
}

// Il reste toujours un avion sélectionné : le dernier ne se supprime pas.
export async function deleteAircraftProfile(id) {
  if (profiles.length <= 1 || !aircraftProfileById(id)) return false;
  const wasSelected = id === selectedAircraftId();
  profiles = profiles.filter((p) => p.id !== id);
  const write = storeDeletion(id);
  if (wasSelected) {
    await selectAircraftProfile(profiles[0].id);
  } else {
    fillMirrorList();
    notify();
  }
  await write;
  return true;
}

// Entrées du profil vertical : vitesse et taux plats de l'avion sélectionné.
export async function updateSelectedAircraftPerformanceFromInputs(...args) {
  const values = isPlainObject(args[0])
    ? args[0]
    : { groundSpeedKt: args[0], climbRateFpm: args[1], descentRateFpm: args[2] };
  const current = getSelectedAircraftProfile();
  const working = cloneProfileValue(current);
  for (const key of ['groundSpeedKt', 'climbRateFpm', 'descentRateFpm']) {
    const value = positiveNumber(values[key], null);
    if (value !== null) working[key] = value;
  }
  const next = normalizeProfile(working);
  next.updatedAt = nowIso();
  profiles[profiles.indexOf(current)] = next;
  const write = storeProfile(next);
  notify();
  try {
    await write;
  } catch (err) {
    console.warn(`[sqlite] ${t('aircraft.sqlite.performance')}:`, err);
  }
  return next;
}
