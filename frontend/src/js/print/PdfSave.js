// Enregistrement d'un PDF produit par le front : octets déposés sur le serveur local
// (/pdf-staging), puis save_pdf avec le numéro reçu ouvre la boîte d'enregistrement.
import { TILE_PROXY } from '../config.js';
import { getBridge } from '../bridge.js';
import { t } from '../i18n.js';

// Vrai seulement sur la plateforme mobile qui écrit sans boîte de dialogue.
export function pdfSavedWithoutPicker(doc = globalThis.document) {
  return doc?.documentElement?.classList?.contains('platform-ios') === true;
}

// Octets (ArrayBuffer ou Uint8Array) → chemin écrit, ou null quand le pilote annule.
export async function savePdfNative(bytes, defaultName, { fetchImpl = globalThis.fetch, bridge = getBridge() } = {}) {
  if (!bridge) throw new Error('pont natif absent');
  const body = bytes instanceof Uint8Array || bytes instanceof ArrayBuffer ? bytes : new Uint8Array(bytes);
  const res = await fetchImpl(`${TILE_PROXY}/pdf-staging`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/pdf' },
    body,
  });
  if (!res.ok) throw new Error(t('pdf.stageError', { status: res.status }));
  const { id } = await res.json();
  return bridge.invoke('save_pdf', { defaultName, stagedId: id });
}
