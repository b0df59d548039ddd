// Enregistrement d'un PDF produit par le front : octets déposés sur le serveur local
// (/pdf-staging), puis save_pdf avec le numéro reçu ouvre la boîte d'enregistrement.
import { TILE_PROXY } from '../config.js';
import { getBridge } from '../bridge.js';
import { t } from '../i18n.js';

// Vrai seulement sur la plateforme mobile qui écrit sans boîte de dialogue.
export function pdfSavedWithoutPicker(doc = globalThis.document) {
  return doc?.documentElement?.classList?.contains('platform-ios') === true;
}

// jsPDF déclare la collection de ses polices CID « Identity-H » (le nom de l'encodage) ; les
// lecteurs attendent « Identity ». Corrigé sur place, à longueur égale (deux espaces), pour que
// les positions de la table xref restent justes. Rend une vue sur les mêmes octets, modifiés.
const WRONG_ORDERING = '/Registry (Adobe)\n/Ordering (Identity-H)';
const RIGHT_ORDERING = '/Registry (Adobe)\n/Ordering (Identity)  ';

export function fixCidCollection(bytes) {
  const data = bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes);
  const wrong = Uint8Array.from(WRONG_ORDERING, (c) => c.charCodeAt(0));
  const right = Uint8Array.from(RIGHT_ORDERING, (c) => c.charCodeAt(0));
  const first = wrong[0];
  for (let i = data.indexOf(first); i >= 0 && i + wrong.length <= data.length; i = data.indexOf(first, i + 1)) {
    let k = 1;
    while (k < wrong.length && data[i + k] === wrong[k]) k += 1;
    if (k === wrong.length) {
      data.set(right, i);
      i += wrong.length - 1;
    }
  }
  return data;
}

// Octets (ArrayBuffer ou Uint8Array) → chemin écrit, ou null quand le pilote annule.
export async function savePdfNative(bytes, defaultName, { fetchImpl = globalThis.fetch, bridge = getBridge() } = {}) {
  if (!bridge) throw new Error('pont natif absent');
  const body = bytes instanceof Uint8Array || bytes instanceof ArrayBuffer ? bytes : new Uint8Array(bytes);
  fixCidCollection(body);
  const res = await fetchImpl(`${TILE_PROXY}/pdf-staging`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/pdf' },
    body,
  });
  if (!res.ok) throw new Error(t('pdf.stageError', { status: res.status }));
  const { id } = await res.json();
  return bridge.invoke('save_pdf', { defaultName, stagedId: id });
}
