// Kneeboard : aperçu plein écran du document de vol (rail des pages avec interrupteurs, aperçu de
// la page choisie), génération du PDF A5 portrait et départ de l'impression séparée de la carte.
// Tout texte venu de l'extérieur (noms, METAR, NOTAM, messages) n'entre dans la page que par
// textContent.
export { buildKneeboardModel } from './KneeboardModel.js';
export { vacDetails, airfieldFreqList } from './kneeboardAirfields.js';
export {
  ROLE_LABELS, frequencySynthesis, hasFrenchAirfield, createDocState, pageCount, notamRequest, weatherItem,
} from './KneeboardDocument.js';
export { closeKneeboardDialog, openKneeboardDialog } from './KneeboardDialog.js';
export { kneeboardFileName, buildKneeboardPdf } from './KneeboardPdf.js';
