// Chargeur commun des modules facultatifs : un module absent donne null et une seule ligne de
// journal, quelles que soient l'orthographe du chemin et la concurrence des appels.
import { describe, test, mock, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import {
  loadOptionalModule, optionalFunction, optionalModuleNow, optionalModulePath, registerOptionalModule,
} from '../../frontend/src/js/utils/optionalModule.js';
import { loadNeighbour, registerNeighbour } from '../../frontend/src/js/map/neighbours.js';

afterEach(() => mock.restoreAll());

function captureWarn() {
  const lines = [];
  mock.method(console, 'warn', (...a) => lines.push(a.map(String).join(' ')));
  return lines;
}

describe('optionalModulePath', () => {
  const cases = [
    ['map/MapManager.js', 'map/MapManager.js'],
    ['./map/MapManager.js', 'map/MapManager.js'],
    ['../map/MapManager.js', 'map/MapManager.js'],
    ['../../account/SyncManager.js', 'account/SyncManager.js'],
  ];
  for (const [path, expected] of cases) test(`${path} → ${expected}`, () => assert.equal(optionalModulePath(path), expected));
});

describe('loadOptionalModule', () => {
  test('module absent : null, une seule ligne pour des appels concurrents et répétés', async () => {
    const lines = captureWarn();
    const results = await Promise.all([
      loadOptionalModule('nowhere/Missing.js'),
      loadOptionalModule('./nowhere/Missing.js'),
      loadOptionalModule('../nowhere/Missing.js'),
    ]);
    assert.deepEqual(results, [null, null, null]);
    assert.equal(await loadOptionalModule('nowhere/Missing.js'), null);
    assert.equal(optionalModuleNow('nowhere/Missing.js'), null);
    assert.equal(await optionalFunction('nowhere/Missing.js', 'anything'), null);
    assert.equal(lines.length, 1, lines.join('\n'));
    assert.match(lines[0], /^\[startup\] module indisponible : nowhere\/Missing\.js /);
  });

  test('module présent : son espace de noms, visible aussi en synchrone une fois chargé', async () => {
    const lines = captureWarn();
    assert.equal(optionalModuleNow('utils/format.js'), null, 'pas encore chargé');
    const mod = await loadOptionalModule('utils/format.js');
    assert.equal(typeof mod.two, 'function');
    assert.equal(optionalModuleNow('./utils/format.js'), mod);
    assert.equal(await optionalFunction('utils/format.js', 'two'), mod.two);
    assert.equal(await optionalFunction('utils/format.js', 'notExported'), null);
    assert.deepEqual(lines, []);
  });

  test('module remplacé ou déclaré absent, aussi par les modules voisins de la carte', async () => {
    const fake = { hello: () => 'bonjour' };
    registerOptionalModule('../dev/Fake.js', fake);
    assert.equal(await loadNeighbour('dev/Fake.js'), fake);
    registerNeighbour('dev/Fake.js', null);
    assert.equal(await loadOptionalModule('dev/Fake.js'), null);
    assert.equal(optionalModuleNow('dev/Fake.js'), null);
  });
});
