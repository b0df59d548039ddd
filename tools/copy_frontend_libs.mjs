// Copie les bibliothèques npm listées dans frontend/libs.json vers le front (non versionnées).
// Usage : node tools/copy_frontend_libs.mjs <racine du projet>
import fs from 'node:fs';
import path from 'node:path';
import { bundleCommonJs } from './bundle_cjs.mjs';

const root = path.resolve(process.argv[2] ?? '.');
const list = JSON.parse(fs.readFileSync(path.join(root, 'frontend/libs.json'), 'utf8'));

function copyOne(src, dst) {
  const st = fs.statSync(src);
  if (st.isDirectory()) {
    for (const name of fs.readdirSync(src)) copyOne(path.join(src, name), path.join(dst, name));
    return;
  }
  if (src.endsWith('.map') || src.endsWith('.d.ts')) return;
  if (fs.existsSync(dst)) {
    const d = fs.statSync(dst);
    if (d.size === st.size && d.mtimeMs >= st.mtimeMs) return;
  }
  fs.mkdirSync(path.dirname(dst), { recursive: true });
  fs.copyFileSync(src, dst);
}

// Une source absolue est un fichier d'un paquet Debian (polices de fonts-noto-extra).
for (const entry of list.copy) {
  const src = path.isAbsolute(entry.from) ? entry.from : path.join(root, entry.from);
  if (!fs.existsSync(src)) {
    console.error(`[libs] introuvable: ${entry.from} (lancez scripts/setup)`);
    process.exit(1);
  }
  copyOne(src, path.join(root, 'frontend', entry.to));
}

// Paquets CommonJS emballés en scripts classiques (réécrits seulement si leur contenu change).
for (const entry of list.bundle ?? []) {
  const src = path.join(root, entry.entry);
  if (!fs.existsSync(src)) {
    console.error(`[libs] introuvable: ${entry.entry} (lancez scripts/setup)`);
    process.exit(1);
  }
  const out = bundleCommonJs(src, entry.global);
  const dst = path.join(root, 'frontend', entry.to);
  if (!fs.existsSync(dst) || fs.readFileSync(dst, 'utf8') !== out) {
    fs.mkdirSync(path.dirname(dst), { recursive: true });
    fs.writeFileSync(dst, out);
  }
}
