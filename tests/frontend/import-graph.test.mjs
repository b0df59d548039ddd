// Imports des dossiers flight/ et map/ du front : aucun cercle (chaque module s'évalue après
// tous ceux qu'il importe ; un cercle laisse des liaisons non initialisées au chargement).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const JS = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../frontend/src/js');
const IMPORT_RE = /^\s*(?:import|export)\s[^'"]*?from\s+['"](\.[^'"]+)['"]|^\s*import\s+['"](\.[^'"]+)['"]/gm;

// Graphe des imports statiques entre les modules du dossier (chemins relatifs à src/js).
function graphOf(folder) {
  const graph = new Map();
  for (const name of fs.readdirSync(path.join(JS, folder)).filter((n) => n.endsWith('.js'))) {
    const file = `${folder}/${name}`;
    const text = fs.readFileSync(path.join(JS, file), 'utf8');
    const deps = [...text.matchAll(IMPORT_RE)].map((m) => path.posix.normalize(path.posix.join(folder, m[1] ?? m[2])));
    graph.set(file, deps.filter((d) => d.startsWith(`${folder}/`)));
  }
  return graph;
}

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

for (const folder of ['flight', 'map']) {
  test(`${folder}/ : imports à sens unique`, () => {
    const graph = graphOf(folder);
    assert.ok(graph.size > 5, `${graph.size} modules`);
    assert.equal(findCycle(graph)?.join(' → ') ?? null, null);
  });
}
