// Formats d'échange des routes et des traces avec les autres outils (GPX, plan de vol Garmin
// .fpl, plan de simulateur .pln, KML, IGC) : choix proposés, reconnaissance d'un fichier venu
// d'ailleurs. La conversion elle-même est faite par le cœur natif (commandes route_export,
// route_import, track_export).

export const TRACK_EXPORT_FORMATS = Object.freeze(['gpx', 'kml', 'igc']);

// Au-delà, le fichier n'est pas lu (le cœur refuse de même tout fichier plus grand).
export const MAX_IMPORT_BYTES = 16 * 1024 * 1024;
export const TOO_LARGE_TEXT = 'Fichier trop volumineux pour un plan de vol ou une trace (16 Mo au plus).';

// Même phrase que le cœur pour un fichier XML qui n'est pas du texte.
export const NOT_TEXT = 'Fichier refusé : il contient des octets qui ne sont pas du texte.';

const FOREIGN_EXTENSION = /\.(gpx|fpl|pln|kml)$/i;
const LATIN1_LABELS = new Set(['iso-8859-1', 'iso8859-1', 'iso_8859-1', 'latin1', 'latin-1', 'l1', 'windows-1252', 'cp1252']);
// windows-1252 de 0x80 à 0x9F (les cinq octets sans caractère gardent leur point de code C1),
// table écrite ici : le TextDecoder de certains moteurs lit ce nom comme ISO-8859-1 pur.
const CP1252_HIGH = [
  0x20ac, 0x81, 0x201a, 0x192, 0x201e, 0x2026, 0x2020, 0x2021, 0x2c6, 0x2030, 0x160, 0x2039, 0x152, 0x8d, 0x17d, 0x8f,
  0x90, 0x2018, 0x2019, 0x201c, 0x201d, 0x2022, 0x2013, 0x2014, 0x2dc, 0x2122, 0x161, 0x203a, 0x153, 0x9d, 0x17e, 0x178,
];
const DECLARED_ENCODING = /^(<\?xml[^>]*?\bencoding\s*=\s*)(["'])([^"']*)\2/i;

// Texte d'un fichier importé : un fichier XML est lu dans l'encodage que sa déclaration nomme
// (ISO-8859-1 comme les navigateurs le lisent, windows-1252), déclaration récrite en UTF-8
// puisque le texte l'est devenu ; un XML qui n'est pas de l'UTF-8 valide est refusé (NOT_TEXT).
// Tout autre fichier est lu en UTF-8, comme avant.
export function decodeImportBytes(bytes) {
  let data = bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes);
  if (data[0] === 0xef && data[1] === 0xbb && data[2] === 0xbf) data = data.subarray(3);
  const head = String.fromCharCode(...data.subarray(0, 256));
  if (!head.trimStart().startsWith('<')) return new TextDecoder('utf-8').decode(data);
  const declared = DECLARED_ENCODING.exec(head);
  if (declared && LATIN1_LABELS.has(declared[3].toLowerCase())) {
    let text = '';
    for (let i = 0; i < data.length; i += 8192) {
      text += String.fromCharCode(...Array.from(data.subarray(i, i + 8192), (b) => (b >= 0x80 && b < 0xa0 ? CP1252_HIGH[b - 0x80] : b)));
    }
    return text.replace(DECLARED_ENCODING, (_, start, quote) => `${start}${quote}UTF-8${quote}`);
  }
  try {
    return new TextDecoder('utf-8', { fatal: true }).decode(data);
  } catch {
    throw new Error(NOT_TEXT);
  }
}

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
