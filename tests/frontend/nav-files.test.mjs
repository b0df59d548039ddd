// Fichiers de navigation : aller-retour chiffré, forme du fichier, octet altéré refusé (IV,
// chiffré, étiquette), Base64 illisible, JSON en clair accepté, valeur qui n'est pas un tableau,
// réglages de construction ; plan d'import (noms déjà listés, id déjà pris, ordre en fin de liste).
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import {
  base64ToBytes, bytesToBase64, exportNavContent, parseNavFileText, planNavImport,
} from '../../frontend/src/js/route/library/NavFiles.js';
import {
  NAV_FILE_HEADER, NAV_FILE_PASSPHRASE, NAV_FILE_PBKDF2_ITERATIONS, NAV_FILE_SALT,
} from '../../frontend/src/js/config/navFileKey.js';

const doc = { id: 'nav-1', name: 'Tour de l’étang ✈', date: '2026-04-11T00:00:00.000Z', sortOrder: -1, points: [{ lat: 43.5, lng: 5.2 }] };

// Fichier dont l'octet i de la partie décodée est inversé.
function tamper(file, i) {
  const bytes = base64ToBytes(file.slice(NAV_FILE_HEADER.length));
  bytes[i] ^= 0x01;
  return NAV_FILE_HEADER + bytesToBase64(bytes);
}

describe('réglages de construction', () => {
  test('phrase de passe de 20 caractères ASCII, sel de 15 octets ASCII, 100000 itérations', () => {
    assert.match(NAV_FILE_PASSPHRASE, /^[\x20-\x7e]{20}$/);
    assert.match(NAV_FILE_SALT, /^[\x20-\x7e]{15}$/);
    assert.equal(NAV_FILE_PBKDF2_ITERATIONS, 100000);
  });
});

describe('export et import', () => {
  test('aller-retour : le même tableau d’un document', async () => {
    const file = await exportNavContent(doc);
    assert.ok(file.startsWith('SKARVEL_ENC_V1:'));
    const payload = file.slice(15);
    assert.match(payload, /^[A-Za-z0-9+/]+=*$/);
    const bytes = base64ToBytes(payload);
    assert.ok(bytes.length >= 28);
    assert.equal(bytes.length, 12 + new TextEncoder().encode(JSON.stringify([doc])).length + 16);
    assert.deepEqual(await parseNavFileText(file), [doc]);
  });
  test('deux exports du même document ont des IV différents', async () => {
    const [a, b] = await Promise.all([exportNavContent(doc), exportNavContent(doc)]);
    assert.notEqual(a, b);
  });
  test('un octet altéré dans l’IV, le chiffré ou l’étiquette fait refuser le fichier', async () => {
    const file = await exportNavContent(doc);
    const length = base64ToBytes(file.slice(15)).length;
    for (const i of [0, 11, 12, Math.floor(length / 2), length - 16, length - 1]) {
      await assert.rejects(parseNavFileText(tamper(file, i)), undefined, `octet ${i}`);
    }
  });
  test('Base64 illisible, tronqué ou suivi d’un reste : refusé', async () => {
    const file = await exportNavContent(doc);
    for (const bad of [`${NAV_FILE_HEADER}@@@@`, `${NAV_FILE_HEADER}QUJD`, `${file}\n`, `${file.slice(0, 15)} ${file.slice(15)}`]) {
      await assert.rejects(parseNavFileText(bad));
    }
  });
  test('JSON en clair accepté ; autre chose qu’un tableau refusé', async () => {
    assert.deepEqual(await parseNavFileText(JSON.stringify([doc])), [doc]);
    await assert.rejects(parseNavFileText(JSON.stringify(doc)));
    await assert.rejects(parseNavFileText('{pas du json'));
  });
});

describe('planNavImport', () => {
  const list = [{ id: 'nav-a', name: 'Alpha', sortOrder: -2 }, { id: 'nav-b', name: 'Bravo', sortOrder: 3 }];
  test('un nom déjà listé n’est pas ajouté ; la casse compte', () => {
    const added = planNavImport(list, [{ id: 'x', name: 'Alpha' }, { id: 'y', name: 'alpha' }]);
    assert.deepEqual(added.map((d) => d.name), ['alpha']);
  });
  test('importer deux fois la même navigation l’ajoute une fois', () => {
    const added = planNavImport(list, [{ id: 'z', name: 'Zoulou' }, { id: 'z', name: 'Zoulou' }]);
    assert.equal(added.length, 1);
  });
  test('un id déjà pris ou absent reçoit un id neuf ; ordres en fin de liste', () => {
    const added = planNavImport(list, [{ id: 'nav-a', name: 'Autre' }, { name: 'Sans id', sortOrder: -50 }, 'texte', null]);
    assert.equal(added.length, 2);
    assert.notEqual(added[0].id, 'nav-a');
    assert.match(added[0].id, /^nav-/);
    assert.match(added[1].id, /^nav-/);
    assert.deepEqual(added.map((d) => d.sortOrder), [4, 5]);
    assert.equal(list.length, 2, 'la liste donnée est intacte');
  });
});
