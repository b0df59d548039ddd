// Enregistrement des PDF : dépôt des octets bruts sur /pdf-staging, puis save_pdf avec exactement
// defaultName et stagedId ; un dépôt refusé n'appelle aucune commande.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { savePdfNative, pdfSavedWithoutPicker } from '../../frontend/src/js/print/PdfSave.js';

function fakes(status, body = { id: 7 }) {
  const calls = { fetch: [], invoke: [] };
  const fetchImpl = async (url, init) => {
    calls.fetch.push({ url, init });
    return { ok: status >= 200 && status < 300, status, json: async () => body };
  };
  const bridge = { invoke: async (cmd, args) => (calls.invoke.push({ cmd, args }), '/tmp/vol.pdf') };
  return { calls, fetchImpl, bridge };
}

describe('savePdfNative', () => {
  test('octets déposés tels quels puis save_pdf avec le numéro', async () => {
    const { calls, fetchImpl, bridge } = fakes(200);
    const bytes = new TextEncoder().encode('%PDF-1.3 test').buffer;
    assert.equal(await savePdfNative(bytes, 'vol.pdf', { fetchImpl, bridge }), '/tmp/vol.pdf');
    assert.equal(calls.fetch.length, 1);
    const { url, init } = calls.fetch[0];
    assert.equal(url, 'http://127.0.0.1:14300/pdf-staging');
    assert.equal(init.method, 'POST');
    assert.equal(init.headers['Content-Type'], 'application/pdf');
    assert.equal(init.body, bytes, 'l’ArrayBuffer part tel quel, jamais en JSON');
    assert.deepEqual(calls.invoke, [{ cmd: 'save_pdf', args: { defaultName: 'vol.pdf', stagedId: 7 } }]);
  });

  test('dépôt refusé : message avec le statut, aucune commande', async () => {
    for (const status of [413, 400, 403]) {
      const { calls, fetchImpl, bridge } = fakes(status);
      await assert.rejects(savePdfNative(new Uint8Array([37, 80, 68, 70, 45]), 'x.pdf', { fetchImpl, bridge }), { message: `Transfert du PDF impossible (HTTP ${status})` });
      assert.equal(calls.invoke.length, 0);
    }
  });
});

describe('pdfSavedWithoutPicker', () => {
  test('vrai seulement avec la classe platform-ios', () => {
    const docWith = (classes) => ({ documentElement: { classList: { contains: (c) => classes.includes(c) } } });
    assert.deepEqual([docWith([]), docWith(['platform-android']), docWith(['platform-ios'])].map(pdfSavedWithoutPicker), [false, false, true]);
  });
});
