// Relevé des imports d'un module du front pour le contrôle des couches (tools/frontend_layers.mjs) :
// le code sans commentaires ni textes, les imports statiques, réexports et import() d'un chemin
// littéral, et les chargements tardifs par le chargeur de modules optionnels (chemin littéral,
// constante, entrée de NEIGHBOURS). Sans disque : les sources arrivent en mémoire.
import path from 'node:path';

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
