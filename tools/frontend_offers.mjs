// Écrit ou vérifie l'index.js de chaque dossier du front : une ligne `export { a, b } from './F.js';`
// par module dont un autre dossier importe des noms, rien d'autre.
// Usage : node tools/frontend_offers.mjs --check   (code 1 et la liste des dossiers à refaire)
//         node tools/frontend_offers.mjs --write   (réécrit les index.js qui diffèrent)
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { importEdges, readTree, renderIndex, requiredOffers } from './frontend_layers.mjs';

const JS = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../frontend/src/js');

// Texte attendu de l'index.js de chaque dossier de premier niveau (lib/ exclu).
export function expectedIndexes(root = JS) {
  const files = readTree(root);
  const need = requiredOffers(files, importEdges(files));
  const folders = fs.readdirSync(root, { withFileTypes: true })
    .filter((e) => e.isDirectory() && e.name !== 'lib')
    .map((e) => e.name)
    .sort();
  return new Map(folders.map((f) => [f, renderIndex(f, need.get(f))]));
}

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const mode = process.argv[2];
  if (mode !== '--check' && mode !== '--write') {
    console.error('usage : node tools/frontend_offers.mjs --check | --write');
    process.exit(2);
  }
  const stale = [];
  for (const [folder, text] of expectedIndexes()) {
    const file = path.join(JS, folder, 'index.js');
    const current = fs.existsSync(file) ? fs.readFileSync(file, 'utf8') : null;
    if (current === text) continue;
    stale.push(folder);
    if (mode === '--write') fs.writeFileSync(file, text);
  }
  if (mode === '--check' && stale.length) {
    console.error(`index.js à refaire (node tools/frontend_offers.mjs --write) : ${stale.join(', ')}`);
    process.exit(1);
  }
  if (mode === '--write') console.log(stale.length ? `réécrits : ${stale.join(', ')}` : 'à jour');
}
