// Emballe un paquet CommonJS (ses require relatifs, JSON compris) en un script classique qui
// définit un global. Sert aux bibliothèques npm sans version navigateur (geomagnetism).
import fs from 'node:fs';
import path from 'node:path';

function resolveFile(fromDir, spec) {
  const base = path.resolve(fromDir, spec);
  for (const candidate of [base, `${base}.js`, `${base}.json`, path.join(base, 'index.js')]) {
    if (fs.existsSync(candidate) && fs.statSync(candidate).isFile()) return candidate;
  }
  throw new Error(`[libs] require introuvable: ${spec} depuis ${fromDir}`);
}

export function bundleCommonJs(entry, globalName) {
  const records = [];
  const byFile = new Map();
  const add = (file) => {
    if (byFile.has(file)) return byFile.get(file).id;
    const rec = { id: records.length, deps: {}, code: '' };
    byFile.set(file, rec);
    records.push(rec);
    const src = fs.readFileSync(file, 'utf8');
    if (file.endsWith('.json')) {
      rec.code = `module.exports = ${JSON.stringify(JSON.parse(src))};`;
      return rec.id;
    }
    for (const m of src.matchAll(/require\(\s*(['"])([^'"]+)\1\s*\)/g)) {
      const spec = m[2];
      if (!spec.startsWith('.')) throw new Error(`[libs] require non relatif refusé: ${spec} (${file})`);
      rec.deps[spec] = add(resolveFile(path.dirname(file), spec));
    }
    rec.code = src;
    return rec.id;
  };
  add(path.resolve(entry));
  const defs = records
    .map((r) => `[function (module, exports, require) {\n${r.code}\n}, ${JSON.stringify(r.deps)}]`)
    .join(',\n');
  return `// Généré depuis ${path.basename(path.dirname(entry))} par tools/bundle_cjs.mjs.
(function () {
var defs = [
${defs}
];
var cache = [];
function load(id) {
  if (cache[id]) return cache[id].exports;
  var module = (cache[id] = { exports: {} });
  defs[id][0].call(module.exports, module, module.exports, function (spec) { return load(defs[id][1][spec]); });
  return module.exports;
}
globalThis[${JSON.stringify(globalName)}] = load(0);
})();
`;
}
