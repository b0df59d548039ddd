// Imports de chaque dossier du front : aucun cercle (chaque module s'évalue après tous ceux
// qu'il importe ; un cercle laisse des liaisons non initialisées au chargement).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const JS = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../frontend/src/js');
const IMPORT_RE = /^\s*(?:import|export)\s[^'"]*?from\s+['"](\.[^'"]+)['"]|^\s*import\s+['"](\.[^'"]+)['"]/gm;

// Modules .js du dossier et de ses sous-dossiers (chemins relatifs à src/js).
function modulesOf(folder) {
  return fs.readdirSync(path.join(JS, folder), { withFileTypes: true }).flatMap((e) => {
    const rel = path.posix.join(folder, e.name);
    if (e.isDirectory()) return modulesOf(rel);
    return e.name.endsWith('.js') ? [rel] : [];
  });
}

// Graphe des imports statiques entre les modules du dossier ; sans sous-dossiers pour la racine.
function graphOf(folder) {
  const files = folder === '.' ? fs.readdirSync(JS).filter((n) => n.endsWith('.js')) : modulesOf(folder);
  const graph = new Map();
  for (const file of files) {
    const text = fs.readFileSync(path.join(JS, file), 'utf8');
    const deps = [...text.matchAll(IMPORT_RE)].map((m) => path.posix.normalize(path.posix.join(path.posix.dirname(file), m[1] ?? m[2])));
    graph.set(file, deps);
  }
  return graph;
}

// Dossiers du front, bibliothèques copiées exclues.
const FOLDERS = ['.', ...fs.readdirSync(JS, { withFileTypes: true }).filter((e) => e.isDirectory() && e.name !== 'lib').map((e) => e.name)];

// Un cercle trouvé par parcours en profondeur, ou null.
function findCycle(graph) {
  const state = new Map();
  const stack = [];
  const visit = (v) => {
    state.set(v, 'open');
    stack.push(v);
    for (const w of graph.get(v) ?? []) {
      if (!graph.has(w)) continue;
      if (state.get(w) === 'open') return [...stack.slice(stack.indexOf(w)), w];
      if (!state.has(w)) {
        const found = visit(w);
        if (found) return found;
      }
    }
    stack.pop();
    state.set(v, 'done');
    return null;
  };
  for (const v of graph.keys()) {
    if (!state.has(v)) {
      const found = visit(v);
      if (found) return found;
    }
  }
  return null;
}

test('le détecteur voit un cercle', () => {
  const cycle = findCycle(new Map([['a', ['b']], ['b', ['c']], ['c', ['a']], ['d', ['a']]]));
  assert.deepEqual(cycle, ['a', 'b', 'c', 'a']);
  assert.equal(findCycle(new Map([['a', ['b']], ['b', []]])), null);
});

test('tous les dossiers sont parcourus', () => {
  for (const folder of ['flight', 'map', 'print', 'profile', 'aircraft']) assert.ok(FOLDERS.includes(folder), folder);
  assert.ok([...graphOf('aircraft').keys()].some((f) => f.startsWith('aircraft/screens/')));
  assert.ok(graphOf('profile').get('profile/ProfileModes.js').includes('profile/ProfileRendering.js'));
});

for (const folder of FOLDERS) {
  test(`${folder}/ : imports à sens unique`, () => {
    const graph = graphOf(folder);
    assert.ok(graph.size > 0, `${graph.size} modules`);
    assert.equal(findCycle(graph)?.join(' → ') ?? null, null);
  });
}
