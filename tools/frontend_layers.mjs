// Couches du front : lecture de la table de frontend/src/js/LAYERS.md, graphe des imports de chaque
// module (relevés par tools/frontend_imports.mjs), et les trois règles qu'elles
// tiennent : aucun import vers une couche plus haute, aucun cercle, et d'un dossier à l'autre rien
// que ce que l'index.js du dossier offre. Sans page ni disque hors de `readTree` : les essais
// passent des sources en mémoire.
import fs from 'node:fs';
import path from 'node:path';
import {
  codeOnly, scanImports, LOADER_FILES, neighbourTable, loaderPath, stringConsts, scanLateLoads, resolveSpec,
} from './frontend_imports.mjs';

// --- Table des couches -------------------------------------------------------------------------

// Lignes `| couche | dossiers | modules d'autres dossiers |` de la section « Layers » ; chaque
// entrée entre accents graves, un dossier finissant par « / ». L'ordre des lignes est l'ordre des
// couches, de la plus basse à la plus haute.
export function parseLayerTable(markdown) {
  const lines = markdown.split('\n');
  const start = lines.findIndex((l) => /^\|\s*Layer\s*\|/i.test(l));
  if (start < 0) throw new Error('LAYERS.md : table des couches introuvable');
  const layers = [];
  for (const line of lines.slice(start + 2)) {
    if (!line.startsWith('|')) break;
    const cells = line.split('|').slice(1, -1).map((c) => c.trim());
    const items = (cell) => [...(cell ?? '').matchAll(/`([^`]+)`/g)].map((m) => m[1]);
    const entries = [...items(cells[1]), ...items(cells[2])];
    layers.push({
      name: cells[0].replace(/\*/g, ''),
      rank: layers.length,
      folders: entries.filter((e) => e.endsWith('/')).map((e) => e.slice(0, -1)),
      modules: entries.filter((e) => !e.endsWith('/')),
    });
  }
  return layers;
}

// Couche d'un module (chemin relatif à src/js) : son nom dans la table, sinon son dossier, sinon
// son sous-dossier le plus long inscrit ; null hors table.
export function layerOf(layers, file) {
  for (const l of layers) if (l.modules.includes(file)) return l;
  let best = null;
  let bestLen = -1;
  for (const l of layers) {
    for (const f of l.folders) {
      if ((file.startsWith(`${f}/`)) && f.length > bestLen) {
        best = l;
        bestLen = f.length;
      }
    }
  }
  return best;
}

// Dossier de premier niveau ('' pour un fichier de la racine de src/js).
export const topFolder = (file) => (file.includes('/') ? file.slice(0, file.indexOf('/')) : '');

// --- Arbre et graphe ---------------------------------------------------------------------------

// Sources des modules .js sous `root` (chemins relatifs), lib/ exclu.
export function readTree(root) {
  const files = new Map();
  const walk = (dir) => {
    for (const e of fs.readdirSync(path.join(root, dir), { withFileTypes: true })) {
      const rel = dir ? `${dir}/${e.name}` : e.name;
      if (e.isDirectory()) {
        if (rel !== 'lib') walk(rel);
      } else if (e.name.endsWith('.js')) files.set(rel, fs.readFileSync(path.join(root, rel), 'utf8'));
    }
  };
  walk('');
  return files;
}

const isIndex = (file) => /(^|\/)index\.js$/.test(file) && file.split('/').length === 2;

// Arêtes du graphe : { from, to, kind, names, line }, vers les modules de l'arbre (lib/ et
// chemins hors de src/js laissés de côté) ; les index.js de dossier n'en sont pas.
// Les chargements tardifs (chargeur des modules facultatifs) en sont, de genre 'late' ; un chemin
// qu'on ne lit pas donne { from, line, unreadable } dans `unreadable` quand il est fourni.
export function importEdges(files, unreadable = null) {
  const edges = [];
  const table = neighbourTable(files);
  for (const [file, src] of files) {
    if (isIndex(file)) continue;
    const imported = new Map();
    for (const imp of scanImports(src)) {
      const to = resolveSpec(file, imp.spec);
      if (!to || to.startsWith('lib/')) continue;
      edges.push({ from: file, to, kind: imp.kind, names: imp.names, line: imp.line });
      if (imp.kind === 'static' && files.has(to)) {
        const consts = stringConsts(files.get(to));
        for (const n of imp.names) if (consts.has(n)) imported.set(n, consts.get(n));
      }
    }
    if (LOADER_FILES.includes(file)) continue;
    for (const load of scanLateLoads(src, table, imported)) {
      if (load.unreadable !== undefined) unreadable?.push({ from: file, line: load.line, unreadable: load.unreadable });
      else edges.push({ from: file, to: loaderPath(load.spec), kind: 'late', names: load.names, line: load.line });
    }
  }
  return edges;
}

// Cercles du graphe (composantes fortement connexes de plus d'un module, ou module qui s'importe) :
// pour chacun, un tour fermé d'arêtes.
export function findCycles(edges) {
  const out = new Map();
  for (const e of edges) {
    if (!out.has(e.from)) out.set(e.from, []);
    out.get(e.from).push(e);
  }
  let index = 0;
  const idx = new Map();
  const low = new Map();
  const stack = [];
  const onStack = new Set();
  const comps = [];
  const strong = (v) => {
    idx.set(v, index);
    low.set(v, index);
    index += 1;
    stack.push(v);
    onStack.add(v);
    for (const e of out.get(v) ?? []) {
      if (!idx.has(e.to)) {
        strong(e.to);
        low.set(v, Math.min(low.get(v), low.get(e.to)));
      } else if (onStack.has(e.to)) low.set(v, Math.min(low.get(v), idx.get(e.to)));
    }
    if (low.get(v) === idx.get(v)) {
      const comp = [];
      let w;
      do {
        w = stack.pop();
        onStack.delete(w);
        comp.push(w);
      } while (w !== v);
      comps.push(comp);
    }
  };
  for (const v of out.keys()) if (!idx.has(v)) strong(v);
  const cycles = [];
  for (const comp of comps) {
    const set = new Set(comp);
    const selfLoop = (out.get(comp[0]) ?? []).find((e) => e.to === comp[0]);
    if (comp.length === 1 && !selfLoop) continue;
    // tour fermé depuis le premier module, par un parcours en largeur restreint à la composante
    const startFile = [...comp].sort()[0];
    const prevEdge = new Map();
    const queue = [startFile];
    let closing = null;
    while (queue.length && !closing) {
      const v = queue.shift();
      for (const e of out.get(v) ?? []) {
        if (!set.has(e.to)) continue;
        if (e.to === startFile) {
          closing = e;
          break;
        }
        if (!prevEdge.has(e.to)) {
          prevEdge.set(e.to, e);
          queue.push(e.to);
        }
      }
    }
    const path_ = [closing];
    while (path_[0].from !== startFile) path_.unshift(prevEdge.get(path_[0].from));
    cycles.push(path_);
  }
  return cycles;
}

// --- Offres des dossiers -----------------------------------------------------------------------

// Noms exportés d'un module : déclarations, listes, réexports, `export default`.
export function exportedNames(src) {
  const code = codeOnly(src);
  const names = new Set();
  for (const m of code.matchAll(/^[ \t]*export\s+(?:async\s+)?(?:function\*?|class|const|let|var)\s+([\w$]+)/gm)) names.add(m[1]);
  for (const m of code.matchAll(/^[ \t]*export\s+(?:const|let|var)\s*\{([^}]*)\}\s*=/gm)) {
    for (const part of m[1].split(',').map((s) => s.trim()).filter(Boolean)) names.add(part.split(':').at(-1).trim());
  }
  for (const m of code.matchAll(/^[ \t]*export\s*\{([^}]*)\}/gm)) {
    for (const part of m[1].split(',').map((s) => s.trim()).filter(Boolean)) names.add(part.split(/\s+as\s+/).at(-1).trim());
  }
  if (/^[ \t]*export\s+default\b/m.test(code)) names.add('default');
  return names;
}

// Offres lues dans l'index.js d'un dossier : Map(fichier relatif à src/js → Set(noms)).
export function parseOffers(folder, src) {
  const offers = new Map();
  for (const m of codeOnly(src).matchAll(/export\s*\{([^}]*)\}\s*from\s*(['"])([^'"]+)\2/g)) {
    const file = resolveSpec(`${folder}/index.js`, m[3]);
    if (!offers.has(file)) offers.set(file, new Set());
    for (const part of m[1].split(',').map((s) => s.trim()).filter(Boolean)) offers.get(file).add(part.split(/\s+as\s+/)[0].trim());
  }
  return offers;
}

// Arêtes qui passent d'un dossier de premier niveau à un autre (les fichiers de la racine
// n'offrent rien par un index : chacun est sa propre offre).
export const crossFolder = (e) => topFolder(e.to) !== '' && topFolder(e.from) !== topFolder(e.to);

// Arêtes soumises aux offres : d'un dossier à l'autre ; un chargement tardif seulement quand on voit
// les noms qu'il prend (le module gardé entier n'en demande aucun en particulier).
export const offerEdge = (e) => crossFolder(e) && (e.kind !== 'late' || e.names !== null);

// Ce que chaque dossier doit offrir : Map(dossier → Map(fichier → Set(noms))). Un import entier
// dont on ne voit pas les noms lus demande tous les noms exportés du module.
export function requiredOffers(files, edges) {
  const need = new Map();
  for (const e of edges.filter(offerEdge)) {
    const folder = topFolder(e.to);
    if (!need.has(folder)) need.set(folder, new Map());
    const byFile = need.get(folder);
    if (!byFile.has(e.to)) byFile.set(e.to, new Set());
    const exported = exportedNames(files.get(e.to) ?? '');
    const names = e.names === null || e.names.includes('*') ? [...exported] : e.names;
    for (const n of names) if (exported.has(n)) byFile.get(e.to).add(n);
  }
  return need;
}

// Texte de l'index.js d'un dossier.
export function renderIndex(folder, byFile) {
  const head = `// Ce que ${folder}/ offre aux autres dossiers (généré par tools/frontend_offers.mjs --write).\n`
    + '// Rien ne l\'importe : chaque import nomme le fichier du module.\n';
  const entries = [...(byFile ?? new Map())].filter(([, names]) => names.size).sort(([a], [b]) => (a < b ? -1 : 1));
  // Un nom offert par deux modules du dossier (les dictionnaires `fr` de i18n/) et l'export par
  // défaut prennent un alias tiré du nom du fichier : un index ne réexporte pas deux fois un nom.
  const seen = new Map();
  for (const [, names] of entries) for (const n of names) seen.set(n, (seen.get(n) ?? 0) + 1);
  const camel = (file) => path.posix.basename(file, '.js').replace(/[^\w$]+(\w)/g, (_, c) => c.toUpperCase());
  const lines = entries.map(([file, names]) => {
    const list = [...names].sort().map((n) => {
      if (n === 'default') return `default as ${camel(file)}`;
      return seen.get(n) > 1 ? `${n} as ${camel(file)}${n[0].toUpperCase()}${n.slice(1)}` : n;
    });
    return `export { ${list.join(', ')} } from './${file.slice(folder.length + 1)}';`;
  });
  return head + (lines.length ? `${lines.join('\n')}\n` : '');
}

// --- Les règles ------------------------------------------------------------------------------

const allowed = (exceptions, e) => exceptions.some((x) => x.from === e.from && x.to === e.to);

// Fautes de l'arbre : une ligne « fichier:ligne … » par faute, triées. `exceptions` : arêtes
// montantes tolérées ({ from, to }).
// `unreadable` : chargements tardifs d'un chemin qu'on ne lit pas, tolérés ({ from, arg }).
// Un chargement tardif compte pour le sens et les offres, pas pour les cercles : il a lieu après
// l'évaluation des deux modules, il ne peut pas en bloquer une.
export function checkTree(files, layers, { exceptions = [], unreadable = [] } = {}) {
  const blind = [];
  const edges = importEdges(files, blind);
  const faults = [];
  for (const u of blind) {
    if (!unreadable.some((x) => x.from === u.from && x.arg === u.unreadable)) faults.push(`${u.from}:${u.line} charge un module d'un chemin illisible : ${u.unreadable}`);
  }
  const verb = (e) => (e.kind === 'late' ? 'charge' : 'importe');
  for (const file of files.keys()) {
    if (!isIndex(file) && !layerOf(layers, file)) faults.push(`${file}:1 hors de la table des couches`);
  }
  for (const e of edges) {
    if (isIndex(e.to)) faults.push(`${e.from}:${e.line} ${verb(e)} ${e.to} (un import nomme le fichier du module)`);
    if (!files.has(e.to)) {
      faults.push(`${e.from}:${e.line} ${verb(e)} ${e.to}, absent`);
      continue;
    }
    const a = layerOf(layers, e.from);
    const b = layerOf(layers, e.to);
    if (a && b && b.rank > a.rank && !allowed(exceptions, e)) {
      faults.push(`${e.from}:${e.line} ${verb(e)} ${e.to} : de la couche ${a.name} vers ${b.name}, plus haute`);
    }
  }
  for (const cycle of findCycles(edges.filter((e) => e.kind !== 'late'))) {
    faults.push(`${cycle[0].from}:${cycle[0].line} cercle d'imports : ${cycle.map((e) => `${e.from}:${e.line}`).join(' → ')} → ${cycle[0].from}`);
  }
  const offersOf = new Map();
  for (const e of edges.filter(offerEdge)) {
    if (!files.has(e.to) || isIndex(e.to)) continue;
    const folder = topFolder(e.to);
    if (!offersOf.has(folder)) {
      const src = files.get(`${folder}/index.js`);
      offersOf.set(folder, src === undefined ? null : parseOffers(folder, src));
    }
    const offers = offersOf.get(folder);
    if (!offers) {
      faults.push(`${e.from}:${e.line} ${verb(e)} ${e.to} : ${folder}/index.js manque`);
      continue;
    }
    const offered = offers.get(e.to) ?? new Set();
    const exported = exportedNames(files.get(e.to));
    const names = e.names === null || e.names.includes('*') ? [...exported] : e.names;
    const missing = names.filter((n) => !offered.has(n));
    if (e.names !== null && e.names.length === 0 && !offers.has(e.to)) missing.push('(module)');
    if (missing.length) faults.push(`${e.from}:${e.line} ${verb(e)} ${missing.join(', ')} de ${e.to}, que ${folder}/index.js n'offre pas`);
  }
  return faults.sort();
}

// Arêtes montantes, par paire de dossiers (mesure).
export function upwardEdges(files, layers) {
  return importEdges(files).filter((e) => {
    const a = layerOf(layers, e.from);
    const b = layerOf(layers, e.to);
    return a && b && b.rank > a.rank;
  });
}
