// Modèle du panneau avion, sans page : identifiants et titres des écrans, pile d'écrans (la
// bibliothèque toujours au fond), codes d'équipement du plan de vol, options des types de carburant.
import { FUEL_TYPES } from './AircraftModel.js';

export const AIRCRAFT_SCREEN_IDS = Object.freeze([
  'library', 'aircraft', 'fuel', 'tank', 'weightBalance', 'loadPoint', 'envelope', 'checklists', 'checklist',
  'equipment', 'performance', 'climb', 'descent', 'cruise', 'cruiseProfile', 'glide',
]);

// Clé du titre de chaque écran ; la fiche avion porte le nom affiché de l'avion.
export const SCREEN_TITLES = Object.freeze({
  library: 'aircraft.library.title',
  fuel: 'aircraft.fuel.title',
  tank: 'aircraft.tank.title',
  weightBalance: 'aircraft.wb.title',
  loadPoint: 'aircraft.loadPoint.title',
  envelope: 'aircraft.envelope.title',
  checklists: 'aircraft.checklists.title',
  checklist: 'aircraft.checklist.title',
  equipment: 'aircraft.field.equipment',
  performance: 'aircraft.perf.title',
  climb: 'aircraft.perf.climb',
  descent: 'aircraft.perf.descent',
  cruise: 'aircraft.perf.cruise',
  cruiseProfile: 'aircraft.cruise.profile.title',
  glide: 'aircraft.glide.title',
});

// Seul l'écran d'un profil de croisière (son tableau) élargit le panneau.
export const isWideScreen = (id) => id === 'cruiseProfile';

// Pile d'écrans : entrées { id, params }, la bibliothèque toujours au fond.
export function createScreenStack() {
  const library = () => ({ id: 'library', params: {} });
  let entries = [library()];
  return {
    current: () => entries[entries.length - 1],
    depth: () => entries.length,
    reset() { entries = [library()]; },
    // Empile un écran connu autre que la bibliothèque ; répond s'il a été empilé.
    push(id, params = {}) {
      if (id === 'library' || !AIRCRAFT_SCREEN_IDS.includes(id)) return false;
      entries.push({ id, params: { ...params } });
      return true;
    },
    // Dépile un écran ; répond false à la racine (rien à dépiler).
    pop() {
      if (entries.length <= 1) return false;
      entries.pop();
      return true;
    },
  };
}

// Codes de la case 10a du plan de vol OACI, dans cet ordre.
export const EQUIPMENT_CODES = Object.freeze([
  'S', 'A', 'B', 'C', 'D', 'E1', 'E2', 'E3', 'F', 'G', 'H', 'I', 'J1', 'K', 'L', 'M1', 'O', 'P1', 'R', 'T', 'U',
  'V', 'W', 'X', 'Y', 'Z',
]);

// Codes montrés : la liste, puis les codes enregistrés hors liste (montrés choisis, rien ne se perd).
export const equipmentCodesShown = (selected) => [...EQUIPMENT_CODES, ...selected.filter((c) => !EQUIPMENT_CODES.includes(c))];

// Un appui ajoute le code à la fin de la sélection ou l'en retire.
export const toggledEquipment = (selected, code) => (selected.includes(code) ? selected.filter((c) => c !== code) : [...selected, code]);

// Types de carburant du catalogue ; une valeur hors catalogue (version plus récente) reste
// proposée pour que l'affichage ne l'écrase jamais.
export function fuelTypeOptions(stored, translate) {
  const options = FUEL_TYPES.map((type) => ({ value: type, label: translate(`aircraft.fuel.type.${type}`) }));
  if (stored && !FUEL_TYPES.includes(stored)) options.push({ value: stored, label: stored });
  return options;
}

export function findById(list, id) {
  return (Array.isArray(list) ? list : []).find((x) => x.id === id) ?? null;
}
