// Données aéronautiques : chargeur des couches par lequel chaque module du front obtient une
// couche (calques, index de recherche, planches, météo). Avec le pont natif, la couche fusionnée
// des fichiers installés et activés (read_geojson_data) ; sans pont, sur une réponse vide, ou
// dans un programme qui n'a pas encore cette commande, le fichier de France livré avec le front.
import { getBridge } from '../bridge.js';
import { isMissingCommandError } from '../storage/DbClient.js';

// Lectures en cours, une par clé de couche, oubliées dès qu'elles aboutissent.
const _textPromises = new Map();

function readInstalled(api, key) {
  let pending = _textPromises.get(key);
  if (!pending) {
    pending = Promise.resolve().then(() => api.invoke('read_geojson_data', { key }));
    const forget = () => {
      if (_textPromises.get(key) === pending) _textPromises.delete(key);
    };
    pending.then(forget, forget);
    _textPromises.set(key, pending);
  }
  return pending;
}

const utf8 = (bytes) => (bytes.length ? new TextDecoder('utf-8').decode(bytes) : '');

// Texte d'une réponse de read_geojson_data : texte tel quel, octets en UTF-8, rien sinon.
export function answerText(answer) {
  if (typeof answer === 'string') return answer;
  if (answer instanceof ArrayBuffer) return utf8(new Uint8Array(answer));
  if (ArrayBuffer.isView(answer)) return utf8(new Uint8Array(answer.buffer, answer.byteOffset, answer.byteLength));
  if (Array.isArray(answer) && answer.every((n) => Number.isInteger(n) && n >= 0 && n <= 255)) return utf8(Uint8Array.from(answer));
  return '';
}

// Couche `key` analysée (un objet neuf à chaque appel) ; `fallbackUrl` : le fichier de France.
export async function loadManagedGeojson(key, fallbackUrl) {
  const api = getBridge();
  if (api) {
    let answer = null;
    try {
      answer = await readInstalled(api, key);
    } catch (err) {
      if (!isMissingCommandError(err)) throw err;
    }
    const text = answerText(answer);
    if (text) return JSON.parse(text);
  }
  const res = await fetch(fallbackUrl, { cache: 'no-store' });
  if (!res.ok) throw new Error(`${fallbackUrl}: HTTP ${res.status}`);
  return res.json();
}
