// Format des fichiers de navigation : « SKARVEL_ENC_V1: » suivi du Base64 de l'IV (12 octets)
// et du chiffré AES-256-GCM (étiquette de 16 octets comprise) du JSON d'un tableau de
// navigations ; clé dérivée par PBKDF2-SHA-256 des réglages de construction. Un JSON en clair
// est accepté à l'import. Fusion des navigations importées dans la liste.
import {
  NAV_FILE_HEADER, NAV_FILE_IV_BYTES, NAV_FILE_PASSPHRASE, NAV_FILE_PBKDF2_ITERATIONS, NAV_FILE_SALT,
  NAV_FILE_TAG_BYTES,
} from '../../config/navFileKey.js';
import { hasUsableId, newNavId } from './navDocument.js';

const encoder = new TextEncoder();

function subtle() {
  const s = globalThis.crypto?.subtle;
  if (!s) throw new Error('chiffrement indisponible');
  return s;
}

// Clé dérivée à chaque export et à chaque import.
async function deriveKey(usage) {
  const material = await subtle().importKey('raw', encoder.encode(NAV_FILE_PASSPHRASE), 'PBKDF2', false, ['deriveKey']);
  return subtle().deriveKey(
    { name: 'PBKDF2', hash: 'SHA-256', salt: encoder.encode(NAV_FILE_SALT), iterations: NAV_FILE_PBKDF2_ITERATIONS },
    material,
    { name: 'AES-GCM', length: 256 },
    false,
    [usage],
  );
}

export function bytesToBase64(bytes) {
  let binary = '';
  const chunk = 0x8000;
  for (let i = 0; i < bytes.length; i += chunk) binary += String.fromCharCode(...bytes.subarray(i, i + chunk));
  return btoa(binary);
}

const BASE64_RE = /^(?:[A-Za-z0-9+/]{4})*(?:[A-Za-z0-9+/]{2}==|[A-Za-z0-9+/]{3}=)?$/;

// Base64 standard strict (alphabet, remplissage, ni blanc ni reste) ; lève sinon.
export function base64ToBytes(text) {
  if (typeof text !== 'string' || !BASE64_RE.test(text)) throw new Error('Base64 invalide');
  const binary = atob(text);
  const out = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) out[i] = binary.charCodeAt(i);
  return out;
}

async function encryptNavText(plaintext) {
  const iv = new Uint8Array(NAV_FILE_IV_BYTES);
  globalThis.crypto.getRandomValues(iv);
  const key = await deriveKey('encrypt');
  const cipher = new Uint8Array(await subtle().encrypt({ name: 'AES-GCM', iv }, key, encoder.encode(plaintext)));
  const out = new Uint8Array(iv.length + cipher.length);
  out.set(iv, 0);
  out.set(cipher, iv.length);
  return NAV_FILE_HEADER + bytesToBase64(out);
}

// Déchiffre la partie qui suit l'en-tête ; lève sur Base64 illisible ou authentification ratée.
async function decryptNavPayload(base64) {
  const bytes = base64ToBytes(base64);
  if (bytes.length < NAV_FILE_IV_BYTES + NAV_FILE_TAG_BYTES) throw new Error('fichier tronqué');
  const key = await deriveKey('decrypt');
  const plain = await subtle().decrypt(
    { name: 'AES-GCM', iv: bytes.subarray(0, NAV_FILE_IV_BYTES) },
    key,
    bytes.subarray(NAV_FILE_IV_BYTES),
  );
  return new TextDecoder('utf-8', { fatal: true }).decode(plain);
}

// Contenu d'un fichier d'export : un tableau qui tient ce seul document.
export function exportNavContent(doc) {
  return encryptNavText(JSON.stringify([doc]));
}

// Texte d'un fichier → tableau de valeurs ; lève pour tout fichier invalide ou altéré.
export async function parseNavFileText(text) {
  const raw = typeof text === 'string' ? text : '';
  const json = raw.startsWith(NAV_FILE_HEADER) ? await decryptNavPayload(raw.slice(NAV_FILE_HEADER.length)) : raw;
  const value = JSON.parse(json);
  if (!Array.isArray(value)) throw new Error('le fichier ne contient pas de tableau de navigations');
  return value;
}

const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);

// Navigations à ajouter, dans l'ordre du fichier : objets dont le nom n'est pas déjà listé (casse
// et accents comptent ; les ajouts du même fichier comptent aussi). Un id absent ou déjà pris
// reçoit un id neuf : l'import n'écrase jamais une navigation listée. Chaque ajout prend un ordre
// entier après ceux de la liste, pour venir en fin de liste comme l'écriture de la liste entière
// le faisait. La liste donnée n'est pas modifiée.
export function planNavImport(list, entries) {
  const names = new Set(list.map((d) => d?.name));
  const ids = new Set(list.map((d) => d?.id));
  let order = list.reduce((max, d) => {
    const v = d?.sortOrder;
    return typeof v === 'number' && Number.isFinite(v) && v > max ? v : max;
  }, -1);
  order = Math.floor(order);
  const added = [];
  for (const entry of entries) {
    if (!isObject(entry) || names.has(entry.name)) continue;
    const doc = { ...entry };
    if (!hasUsableId(doc) || ids.has(doc.id)) doc.id = newNavId();
    order += 1;
    doc.sortOrder = order;
    names.add(doc.name);
    ids.add(doc.id);
    added.push(doc);
  }
  return added;
}
