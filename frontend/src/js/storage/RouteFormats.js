// Formats d'échange des routes et des traces avec les autres outils (GPX, plan de vol Garmin
// .fpl, plan de simulateur .pln, KML, IGC) : choix proposés, reconnaissance d'un fichier venu
// d'ailleurs. La conversion elle-même est faite par le cœur natif (commandes route_export,
// route_import, track_export).

export const ROUTE_EXPORT_FORMATS = Object.freeze(['json', 'gpx', 'fpl', 'pln', 'kml']);
export const TRACK_EXPORT_FORMATS = Object.freeze(['gpx', 'kml', 'igc']);
export const ROUTE_IMPORT_ACCEPT = '.json,.gpx,.fpl,.pln,.kml';

// Au-delà, le fichier n'est pas lu (le cœur refuse de même tout fichier plus grand).
export const MAX_IMPORT_BYTES = 16 * 1024 * 1024;
export const TOO_LARGE_TEXT = 'Fichier trop volumineux pour un plan de vol ou une trace (16 Mo au plus).';

const FOREIGN_EXTENSION = /\.(gpx|fpl|pln|kml)$/i;

// Vrai pour un fichier d'un autre outil : extension connue, ou texte XML (le fichier de
// navigation du programme commence par « SKARVEL_ENC_V1: » ou par du JSON).
export function isForeignRouteFile(name, text) {
  if (FOREIGN_EXTENSION.test(String(name ?? ''))) return true;
  return String(text ?? '').slice(0, 4096).trimStart().startsWith('<');
}

// Navigations (JSON du programme, en clair) d'un fichier d'un autre outil ; rejette avec la
// phrase du cœur quand le fichier est refusé.
export async function convertForeignRoute(api, fileName, content) {
  const answer = await api.invoke('route_import', { content, fileName: String(fileName ?? '') });
  const list = typeof answer === 'string' ? JSON.parse(answer) : answer;
  if (!Array.isArray(list)) throw new Error('conversion sans résultat');
  return list;
}

// Premier fichier d'un glisser-déposer, ou null (un glissement de texte ou de lien n'en a pas).
export function droppedFile(dataTransfer) {
  const files = dataTransfer?.files;
  return files && files.length > 0 ? files[0] : null;
}

export function carriesFiles(dataTransfer) {
  const types = dataTransfer?.types;
  return !!types && Array.from(types).includes('Files');
}
