// Police CID incorporée par jsPDF : la collection déclarée est « Identity », ce que les lecteurs
// de PDF attendent ; poppler relit le fichier corrigé (texte, polices) sans avertissement ni
// erreur de table xref.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, writeFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { jsPDF } from 'jspdf';
import { fixCidCollection, savePdfNative } from '../../frontend/src/js/print/PdfSave.js';

const latin1 = (bytes) => Buffer.from(bytes).toString('latin1');

function pdfWithTtf() {
  const doc = new jsPDF({ unit: 'mm', format: 'a5' });
  const ttf = readFileSync(new URL('../../frontend/src/fonts/NotoSans-Condensed.ttf', import.meta.url));
  doc.addFileToVFS('NotoSans-Condensed.ttf', ttf.toString('binary'));
  doc.addFont('NotoSans-Condensed.ttf', 'Noto', 'normal');
  doc.setFont('Noto', 'normal');
  doc.text('Fréquences · Aérodrome', 10, 20);
  doc.addPage();
  doc.text('Page 2 — Toulouse', 10, 20);
  return new Uint8Array(doc.output('arraybuffer'));
}

test('collection « Identity » à longueur égale, lue par poppler sans avertissement', (t) => {
  const raw = pdfWithTtf();
  assert.match(latin1(raw), /\/Ordering \(Identity-H\)/, 'jsPDF écrit encore le nom de l’encodage');
  const fixed = fixCidCollection(raw.slice());
  assert.equal(fixed.length, raw.length);
  assert.doesNotMatch(latin1(fixed), /\/Ordering \(Identity-H\)/);
  assert.match(latin1(fixed), /\/Registry \(Adobe\)\n\/Ordering \(Identity\) {2}\n/);
  // seul ce texte change
  let diff = 0;
  for (let i = 0; i < raw.length; i++) if (raw[i] !== fixed[i]) diff += 1;
  assert.ok(diff > 0 && diff <= 3, `${diff} octets changés`);
  const probe = spawnSync('pdffonts', ['-v']);
  if (probe.error) {
    t.skip('poppler absent');
    return;
  }
  const dir = mkdtempSync(join(tmpdir(), 'cid-'));
  try {
    const read = (bytes) => {
      const file = join(dir, 'f.pdf');
      writeFileSync(file, bytes);
      const fonts = spawnSync('pdffonts', [file], { encoding: 'utf8' });
      const text = spawnSync('pdftotext', [file, '-'], { encoding: 'utf8' });
      return { out: fonts.stdout + text.stdout, err: fonts.stderr + text.stderr };
    };
    const after = read(fixed);
    assert.equal(after.err, '', after.err);
    assert.match(after.out, /CID TrueType/);
    assert.match(after.out, /Fréquences · Aérodrome/);
    assert.match(after.out, /Page 2 — Toulouse/);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});

test('le PDF déposé par savePdfNative porte la collection corrigée', async () => {
  const raw = pdfWithTtf();
  let sent = null;
  const fetchImpl = async (url, init) => {
    sent = new Uint8Array(init.body instanceof ArrayBuffer ? init.body : init.body.buffer);
    return { ok: true, status: 200, json: async () => ({ id: 1 }) };
  };
  const bridge = { invoke: async () => '/tmp/x.pdf' };
  await savePdfNative(raw.buffer, 'x.pdf', { fetchImpl, bridge });
  assert.equal(sent.length, raw.length);
  assert.doesNotMatch(latin1(sent), /\/Ordering \(Identity-H\)/);
  assert.match(latin1(sent), /\/Ordering \(Identity\) {2}/);
});
