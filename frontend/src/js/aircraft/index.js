// Ce que aircraft/ offre aux autres dossiers (généré par tools/frontend_offers.mjs --write).
// Rien ne l'importe : chaque import nomme le fichier du module.
export { envelopeGraph } from './AircraftEnvelopeGraph.js';
export { fuelTransferEditor } from './AircraftFuelTransfers.js';
export { AIRCRAFT_SCHEMA_VERSION, DEFAULT_AIRCRAFT, cloneProfileValue, createProfile, isPlainObject, nonNegativeNumber, normalizeProfile, positiveNumber, tickInterval } from './AircraftModel.js';
export { findCruiseProfile, fuelPlan, navigationPerformance, phasePerformance, verticalGradient } from './AircraftPerformance.js';
export { computeLoadout } from './AircraftWeightBalance.js';
