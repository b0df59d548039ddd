// Couches du front : lecture de la table de frontend/src/js/LAYERS.md, relevé des imports de chaque
// module (statiques, réexports, import() d'un chemin littéral), et les trois règles qu'elles
// tiennent : aucun import vers une couche plus haute, aucun cercle, et d'un dossier à l'autre rien
// que ce que l'index.js du dossier offre. Sans page ni disque hors de `readTree` : les essais
// passent des sources en mémoire.
import fs from 'node:fs';
import path from 'node:path';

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

// --- Relevé des imports ------------------------------------------------------------------------

// Source sans commentaires ni texte des gabarits (remplacés par des espaces, lignes gardées), les
// chaînes intactes : les chemins d'import y restent lisibles, un « import » d'un commentaire non.
export function codeOnly(src) {
  let out = '';
  let i = 0;
  let prev = '';
  const blank = (s) => s.replace(/[^\n]/g, ' ');
  const regexCanStart = () => prev === '' || /[(,=:[!&|?{};+\-*%<>~^]$/.test(prev) || /\b(return|typeof|case|do|else|in|of|void|yield|await)$/.test(prev);
  const templateDepth = [];
  while (i < src.length) {
    const c = src[i];
    const n = src[i + 1];
    if (c === '/' && n === '/') {
      const end = src.indexOf('\n', i);
      const stop = end < 0 ? src.length : end;
      out += blank(src.slice(i, stop));
      i = stop;
      continue;
    }
    if (c === '/' && n === '*') {
      const end = src.indexOf('*/', i + 2);
      const stop = end < 0 ? src.length : end + 2;
      out += blank(src.slice(i, stop));
      i = stop;
      continue;
    }
    if (c === '\'' || c === '"') {
      let j = i + 1;
      while (j < src.length && src[j] !== c && src[j] !== '\n') j += src[j] === '\\' ? 2 : 1;
      out += src.slice(i, j + 1);
      i = j + 1;
      prev = 'str';
      continue;
    }
    if (c === '`' || (c === '}' && templateDepth.length && templateDepth.at(-1) === 0)) {
      if (c === '}') templateDepth.pop();
      let j = i + 1;
      while (j < src.length && src[j] !== '`' && !(src[j] === '$' && src[j + 1] === '{')) j += src[j] === '\\' ? 2 : 1;
      out += c + blank(src.slice(i + 1, j));
      if (src[j] === '$') {
        out += '${';
        templateDepth.push(0);
        i = j + 2;
        prev = '{';
      } else {
        out += '`';
        i = j + 1;
        prev = 'str';
      }
      continue;
    }
    if (c === '/' && regexCanStart()) {
      let j = i + 1;
      let inClass = false;
      while (j < src.length && src[j] !== '\n' && (inClass || src[j] !== '/')) {
        if (src[j] === '\\') j += 1;
        else if (src[j] === '[') inClass = true;
        else if (src[j] === ']') inClass = false;
        j += 1;
      }
      out += '/' + blank(src.slice(i + 1, j)) + '/';
      i = j + 1;
      prev = 'str';
      continue;
    }
    if (templateDepth.length) {
      if (c === '{') templateDepth[templateDepth.length - 1] += 1;
      else if (c === '}') templateDepth[templateDepth.length - 1] -= 1;
    }
    out += c;
    if (!/\s/.test(c)) prev = /[\w$]/.test(c) ? (/[\w$]/.test(prev.at(-1) ?? '') ? prev + c : c) : c;
    i += 1;
  }
  return out;
}

const lineAt = (text, index) => text.slice(0, index).split('\n').length;

// Noms d'une clause d'import (« a, { b as c, default as d }, * as ns ») : 'default', '*' ou le nom
// exporté.
function clauseNames(clause) {
  const names = [];
  const braces = clause.match(/\{([^}]*)\}/);
  const outside = clause.replace(/\{[^}]*\}/, '').split(',').map((s) => s.trim()).filter(Boolean);
  for (const part of outside) names.push(part.startsWith('*') ? '*' : 'default');
  if (braces) {
    for (const spec of braces[1].split(',').map((s) => s.trim()).filter(Boolean)) names.push(spec.split(/\s+as\s+/)[0].trim());
  }
  return names;
}

// Noms pris d'un espace de noms lié à `ident` (ns.a, ns?.b) ; null quand il n'est lu nulle part
// ainsi (passé ailleurs entier).
function namespaceReads(code, ident) {
  const esc = ident.replace(/\$/g, '\\$');
  const reads = new Set([...code.matchAll(new RegExp(`(?<![\\w$.])${esc}\\??\\.([\\w$]+)`, 'g'))].map((m) => m[1]));
  return reads.size ? [...reads] : null;
}

// Imports d'une source : { kind: 'static'|'reexport'|'dynamic', spec, names, line }. `names` :
// noms importés ; pour un espace de noms ou un import() entier, les noms qu'on lit dessus, ou null.
export function scanImports(src) {
  const code = codeOnly(src);
  const found = [];
  const STATIC = /^[ \t]*import\s*(['"])([^'"\n]+)\1|^[ \t]*import\s+([\w$\s,{}*]+?)\s*from\s*(['"])([^'"\n]+)\4|^[ \t]*export\s+(\*(?:\s+as\s+[\w$]+)?|\{[\w$\s,]*\})\s*from\s*(['"])([^'"\n]+)\7/gm;
  for (const m of code.matchAll(STATIC)) {
    const line = lineAt(code, m.index + m[0].search(/\S/));
    if (m[2]) found.push({ kind: 'static', spec: m[2], names: [], line });
    else if (m[5]) {
      let names = clauseNames(m[3]);
      const ns = m[3].match(/\*\s*as\s+([\w$]+)/);
      if (ns) names = [...names.filter((n) => n !== '*'), ...(namespaceReads(code, ns[1]) ?? ['*'])];
      found.push({ kind: 'static', spec: m[5], names, line });
    } else found.push({ kind: 'reexport', spec: m[8], names: clauseNames(m[6]), line });
  }
  const DYNAMIC = /(?<![\w$.])import\s*\(\s*(['"])([^'"\n]+)\1\s*\)/g;
  for (const m of code.matchAll(DYNAMIC)) {
    const before = code.slice(Math.max(0, m.index - 200), m.index);
    const after = code.slice(m.index + m[0].length, m.index + m[0].length + 200);
    const destructured = before.match(/(?:const|let|var)\s*\{([^}]*)\}\s*=\s*(?:await\s*)?$/)
      ?? after.match(/^\s*\.then\(\s*(?:async\s*)?\(?\s*\{([^}]*)\}/);
    const bound = before.match(/(?:const|let|var)\s+([\w$]+)\s*=\s*(?:await\s*)?$/)
      ?? after.match(/^\s*\.then\(\s*(?:async\s*)?\(?\s*([\w$]+)\s*\)?\s*=>/);
    let names = null;
    if (destructured) names = destructured[1].split(',').map((s) => s.split(':')[0].trim()).filter(Boolean);
    else if (bound) names = namespaceReads(code, bound[1]);
    found.push({ kind: 'dynamic', spec: m[2], names, line: lineAt(code, m.index) });
  }
  return found.sort((a, b) => a.line - b.line);
}

// --- Chargements tardifs ------------------------------------------------------------------------

// Le chargeur des modules facultatifs et celui des voisins de la carte : les fonctions qui chargent
// un module par son chemin sous src/js/ (position du chemin, et celle du nom de fonction demandé).
export const LOADER_FILES = Object.freeze(['utils/optionalModule.js', 'map/neighbours.js']);
const LOADERS = Object.freeze({
  loadOptionalModule: {}, optionalModuleNow: {}, optionalFunction: { name: 1 },
  loadNeighbour: {}, neighbourNow: {}, neighbourFn: { name: 1 },
});
const NEIGHBOURS_FILE = 'map/neighbours.js';

// Table `NEIGHBOURS` de map/neighbours.js : clé → chemin.
export function neighbourTable(files) {
  const src = files.get(NEIGHBOURS_FILE);
  const body = src && codeOnly(src).match(/NEIGHBOURS\s*=\s*Object\.freeze\(\{([^}]*)\}/);
  return new Map(body ? [...body[1].matchAll(/([\w$]+)\s*:\s*(['"])([^'"\n]+)\2/g)].map((m) => [m[1], m[3]]) : []);
}

// Chemin du chargeur (relatif à src/js/, « ./ » et « ../ » de tête ôtés, comme le chargeur).
export const loaderPath = (p) => path.posix.normalize(p.replace(/^(\.{1,2}\/)+/, ''));

// Arguments d'un appel dont la parenthèse ouvrante est à `open` : textes bruts, séparés au
// premier niveau.
function callArgs(code, open) {
  const args = [];
  let depth = 0;
  let cur = '';
  for (let i = open + 1; i < code.length; i += 1) {
    const c = code[i];
    if (c === '\'' || c === '"') {
      const end = code.indexOf(c, i + 1);
      cur += code.slice(i, end + 1);
      i = end;
      continue;
    }
    if ('([{'.includes(c)) depth += 1;
    if (')]}'.includes(c)) {
      if (depth === 0) {
        args.push(cur.trim());
        return { args: args.filter((a, k) => a || k < args.length - 1), end: i };
      }
      depth -= 1;
    }
    if (c === ',' && depth === 0) {
      args.push(cur.trim());
      cur = '';
    } else cur += c;
  }
  return { args, end: code.length };
}

// Noms lus sur le module rendu par l'appel [start, end], quand on les voit sûrement : déstructuré
// (« const { f } = await load(…) », « .then(({ f }) => …) ») ou lu juste après (« load(…)?.f ») ;
// null sinon (module gardé entier, passé plus loin).
function boundNames(code, start, end) {
  const before = code.slice(Math.max(0, start - 200), start);
  const after = code.slice(end, end + 200);
  const destructured = before.match(/(?:const|let|var)\s*\{([^}]*)\}\s*=\s*(?:await\s*)?$/)
    ?? after.match(/^\s*\.then\(\s*(?:async\s*)?\(?\s*\{([^}]*)\}/);
  if (destructured) return destructured[1].split(',').map((s) => s.split(':')[0].trim()).filter(Boolean);
  const direct = after.match(/^\s*\??\.([\w$]+)/);
  return direct && direct[1] !== 'then' && direct[1] !== 'catch' && direct[1] !== 'finally' ? [direct[1]] : null;
}

// Valeur d'un argument de chemin : littéral, constante de module (`const X = '…'`), entrée de
// `NEIGHBOURS` ; null sinon.
function pathValue(arg, consts, table) {
  const lit = arg.match(/^(['"])([^'"\n]+)\1$/);
  if (lit) return lit[2];
  if (consts.has(arg)) return consts.get(arg);
  const n = arg.match(/^NEIGHBOURS\??\.([\w$]+)$/);
  return n && table.has(n[1]) ? table.get(n[1]) : null;
}

// Constantes de module d'une chaîne (« const X = '…'; », exportées ou non).
export function stringConsts(src) {
  return new Map([...codeOnly(src).matchAll(/^(?:export\s+)?const\s+([\w$]+)\s*=\s*(['"])([^'"\n]+)\2\s*;/gm)].map((m) => [m[1], m[3]]));
}

// Chargements tardifs d'une source : { spec, names, line } pour chaque chemin lu, { unreadable,
// line } pour un chemin qu'on ne lit pas. Sont lus : un littéral, une constante de module, une
// entrée de `NEIGHBOURS`, chaque élément d'une liste littérale parcourue juste avant
// (`[…].map((p) => load(p))`, `for (const p of […])`), et les appels d'une fonction du module
// qui passe son paramètre au chargeur (`const mod = (path) => loadNeighbour(path)`).
// `imported` : constantes de chemin importées d'un autre module (nom → chemin).
export function scanLateLoads(src, table = new Map(), imported = new Map()) {
  const code = codeOnly(src);
  const consts = new Map([...imported, ...stringConsts(src)]);
  const loaders = new Map(Object.entries(LOADERS));
  const found = [];
  const seen = new Set();
  for (let round = 0; round < 4; round += 1) {
    const names = [...loaders.keys()].map((n) => n.replace(/\$/g, '\\$')).join('|');
    const CALL = new RegExp(`(?<![\\w$.])(${names})\\s*\\(`, 'g');
    let grew = false;
    for (const m of code.matchAll(CALL)) {
      const open = m.index + m[0].length - 1;
      if (seen.has(open) || /(?:function\s*\*?\s*|[\w$]\s*)$/.test(code.slice(Math.max(0, m.index - 12), m.index).replace(/(?:return|await|yield|typeof|void)\s*$/, ';'))) continue;
      seen.add(open);
      const loader = loaders.get(m[1]);
      const { args, end } = callArgs(code, open);
      const line = lineAt(code, m.index);
      const arg = args[0] ?? '';
      const fnArg = loader.name !== undefined ? args[loader.name] : undefined;
      const fnName = fnArg?.match(/^(['"])([\w$]+)\1$/)?.[2];
      const namesOf = () => (loader.name !== undefined ? (fnName ? [fnName] : null) : boundNames(code, m.index, end + 1));
      const value = pathValue(arg, consts, table);
      if (value !== null) {
        found.push({ spec: value, names: namesOf(), line });
        continue;
      }
      if (/^[\w$]+$/.test(arg)) {
        // Fonction du module dont ce paramètre est le chemin : elle devient un chargeur.
        const head = code.slice(Math.max(0, m.index - 400), m.index);
        const decls = [...head.matchAll(/(?:function\s+([\w$]+)\s*\(([^)]*)\)|(?:const|let)\s+([\w$]+)\s*=\s*(?:async\s*)?(?:\(([^)]*)\)|([\w$]+))\s*=>)/g)];
        const decl = decls.at(-1);
        const params = decl ? (decl[2] ?? decl[4] ?? decl[5] ?? '').split(',').map((s) => s.trim().replace(/^\.\.\./, '').split('=')[0].trim()) : [];
        const at = params.indexOf(arg);
        const name = decl && (decl[1] ?? decl[3]);
        if (at === 0 && lineAt(code, Math.max(0, m.index - 400) + decl.index) >= line - 8) {
          if (!loaders.has(name)) {
            const nameAt = loader.name !== undefined ? params.indexOf(fnArg) : -1;
            loaders.set(name, nameAt > 0 ? { name: nameAt } : {});
            grew = true;
          }
          continue;
        }
        // Élément d'une liste littérale parcourue juste avant.
        const esc = arg.replace(/\$/g, '\\$');
        const list = head.match(new RegExp(`(\\[[^\\[\\]]*\\])\\s*\\.(?:map|forEach)\\(\\s*(?:async\\s*)?\\(?\\s*${esc}\\s*\\)?\\s*=>[^]*$`))
          ?? head.match(new RegExp(`for\\s*\\(\\s*(?:const|let)\\s+${esc}\\s+of\\s+(\\[[^\\[\\]]*\\])\\s*\\)[^]*$`));
        if (list) {
          const items = list[1].slice(1, -1).split(',').map((s) => s.trim()).filter(Boolean);
          const values = items.map((it) => pathValue(it, consts, table));
          if (values.every((v) => v !== null)) {
            for (const v of values) found.push({ spec: v, names: namesOf(), line });
            continue;
          }
        }
      }
      found.push({ unreadable: arg, line });
    }
    if (!grew) break;
  }
  return found.sort((a, b) => a.line - b.line);
}

// Chemin relatif à src/js du module importé ; null hors de src/js ou pour un chemin non relatif.
export function resolveSpec(file, spec) {
  if (!spec.startsWith('./') && !spec.startsWith('../')) return null;
  const rel = path.posix.normalize(path.posix.join(path.posix.dirname(file), spec));
  return rel.startsWith('../') ? null : rel;
}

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
