// Couches du front (frontend/src/js/LAYERS.md) : aucun import vers une couche plus haute, aucun
// cercle, d'un dossier à l'autre rien que ce que l'index.js du dossier offre. Chaque faute nomme
// le fichier et la ligne de l'import.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { spawnSync } from 'node:child_process';
import { checkTree, layerOf, parseLayerTable, readTree, upwardEdges } from '../../tools/frontend_layers.mjs';
import { scanImports } from '../../tools/frontend_imports.mjs';
import { expectedIndexes } from '../../tools/frontend_offers.mjs';

const JS = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../frontend/src/js');
const LAYERS_MD = fs.readFileSync(path.join(JS, 'LAYERS.md'), 'utf8');

// ==== EXCEPTIONS : arêtes montantes tolérées =====================================================
// Chacune avec sa raison. Une exception qui ne correspond plus à aucune arête montante fait échouer
// l'essai.
// Les voisins de la carte (table NEIGHBOURS de map/neighbours.js) : le menu contextuel, la fiche
// d'aérodrome, la carte et ses requêtes de point appellent par chargement tardif la route, les
// points personnels, la météo, le menu radial ; à remplacer par un rappel posé au démarrage.
const NEIGHBOUR_REASON = 'voisin de la carte chargé tard (NEIGHBOURS), à poser par injection au démarrage';
const ALLOWED_UPWARD = [
  ['map/AirportInfoPanel.js', 'route/RouteManager.js'],
  ['map/MapContextMenu.js', 'dev/EcmwfWeatherManager.js'],
  ['map/MapContextMenu.js', 'route/RouteManager.js'],
  ['map/MapContextMenu.js', 'storage/UserWaypointsManager.js'],
  ['map/MapContextMenu.js', 'ui/MeteogramPanel.js'],
  ['map/MapContextMenu.js', 'ui/RadialMenu.js'],
  ['map/MapContextMenu.js', 'ui/WeatherViewManager.js'],
  ['map/MapManager.js', 'route/RouteRenderer.js'],
  ['map/PointQueries.js', 'storage/UserWaypointsManager.js'],
  ['ui/MeteogramPanel.js', 'dev/EcmwfWeatherManager.js'],
  ['ui/WeatherViewManager.js', 'dev/EcmwfWeatherManager.js'],
].map(([from, to]) => ({ from, to, reason: NEIGHBOUR_REASON }));

// Chargements tardifs d'un chemin que l'essai ne lit pas, chacun avec sa raison.
const UNREADABLE_LOADS = [
  { from: 'app/appModules.js', arg: 'APP_MODULES[key]', reason: 'la couche app, rien au-dessus ; la table APP_MODULES est dans le même module' },
  { from: 'route/RouteNeighbours.js', arg: 'path', reason: 'table SOURCES du module : profile/, map/, weather/, toutes plus basses ou de la couche' },
];
// ================================================================================================

// Fautes de syntaxe de module (un nom exporté deux fois en est une), analysées sans rien exécuter,
// dans un seul processus pour tous les fichiers : « fichier : message » par faute.
function moduleSyntaxErrors(paths) {
  const script = `const vm = require('node:vm'), fs = require('node:fs');
    for (const f of JSON.parse(process.argv[1])) {
      try { new vm.SourceTextModule(fs.readFileSync(f, 'utf8'), { identifier: f }); }
      catch (e) { console.log(f + ' : ' + e.message); }
    }`;
  const run = spawnSync(process.execPath, ['--no-warnings', '--experimental-vm-modules', '-e', script, JSON.stringify(paths)], { encoding: 'utf8' });
  assert.equal(run.status, 0, run.stderr);
  return run.stdout.split('\n').filter(Boolean).map((l) => path.relative(JS, l));
}

describe('arbre du front', () => {
  const files = readTree(JS);
  const layers = parseLayerTable(LAYERS_MD);

  test('aucune faute de couche, de cercle ni d\'offre', () => {
    assert.ok(files.size > 300, `${files.size} modules lus`);
    assert.deepEqual(checkTree(files, layers, { exceptions: ALLOWED_UPWARD, unreadable: UNREADABLE_LOADS }), []);
  });

  test('chaque exception tient encore une arête montante', () => {
    const up = upwardEdges(files, layers);
    const stale = ALLOWED_UPWARD.filter((x) => !up.some((e) => e.from === x.from && e.to === x.to));
    assert.deepEqual(stale, []);
  });

  test('les index.js sont à jour (node tools/frontend_offers.mjs --write)', () => {
    const stale = [...expectedIndexes(JS)].filter(([folder, text]) => files.get(`${folder}/index.js`) !== text).map(([f]) => f);
    assert.deepEqual(stale, []);
  });

  test('chaque index.js est un module valide (aucun nom réexporté deux fois)', () => {
    const indexes = [...files.keys()].filter((f) => /^[^/]+\/index\.js$/.test(f));
    assert.ok(indexes.length > 10, `${indexes.length} index.js`);
    assert.deepEqual(moduleSyntaxErrors(indexes.map((f) => path.join(JS, f))), []);
  });

  test('le tableau de storage/ dit la couche que la table donne à chaque fichier', () => {
    const rows = [...LAYERS_MD.matchAll(/^\| `([\w.]+\.js)` \| (\w+) \|/gm)];
    const listed = rows.map((m) => m[1]).sort();
    const present = [...files.keys()].filter((f) => f.startsWith('storage/') && f !== 'storage/index.js').map((f) => f.slice(8)).sort();
    assert.deepEqual(listed, present);
    for (const [, file, layer] of rows) assert.equal(layerOf(layers, `storage/${file}`)?.name, layer, file);
  });
});

// Petits arbres en mémoire : couche basse `base/`, couche haute `top/`.
const TABLE = `| Layer | Folders | Modules from other folders |
|---|---|---|
| base | \`base/\`, \`map/\`, \`root.js\` | \`top/leaf.js\` |
| top | \`top/\` | |
`;
const layers = parseLayerTable(TABLE);
const tree = (entries) => new Map(Object.entries({
  'base/index.js': 'export { b, c } from \'./b.js\';\n',
  'top/index.js': 'export { leaf } from \'./leaf.js\';\nexport { t, u } from \'./t.js\';\n',
  'base/b.js': 'export const b = 1;\nexport const c = 2;\n',
  'top/t.js': 'export const t = 1;\nexport const u = 2;\n',
  'top/leaf.js': 'export const leaf = 1;\n',
  'root.js': 'export const r = 1;\n',
  ...entries,
}));

describe('règles, sur de petits arbres', () => {
  const cases = [
    {
      name: 'import statique vers le haut',
      files: { 'base/a.js': '// tête\nimport { t } from \'../top/t.js\';\n' },
      faults: [/^base\/a\.js:2 importe top\/t\.js : de la couche base vers top/],
    },
    {
      name: 'réexport vers le haut, sur plusieurs lignes',
      files: { 'base/a.js': 'export {\n  t,\n} from \'../top/t.js\';\n' },
      faults: [/^base\/a\.js:1 importe top\/t\.js : de la couche base vers top/],
    },
    {
      name: 'import() d\'un chemin littéral vers le haut',
      files: { 'base/a.js': 'export async function go() {\n  const { t } = await import(\'../top/t.js\');\n  return t;\n}\n' },
      faults: [/^base\/a\.js:2 importe top\/t\.js : de la couche base vers top/],
    },
    {
      name: 'cercle dans une couche',
      files: {
        'base/a.js': 'import { x } from \'./x.js\';\nexport const a = x;\n',
        'base/x.js': 'export const x = 1;\n\nimport { a } from \'./a.js\';\n',
      },
      faults: [/^base\/a\.js:1 cercle d'imports : base\/a\.js:1 → base\/x\.js:3 → base\/a\.js/],
    },
    {
      name: 'cercle passant par un import()',
      files: {
        'base/a.js': 'import { x } from \'./x.js\';\nexport const a = x;\n',
        'base/x.js': 'export const x = 1;\nexport const later = () => import(\'./a.js\').then((m) => m.a);\n',
      },
      faults: [/cercle d'imports : base\/a\.js:1 → base\/x\.js:2 → base\/a\.js/],
    },
    {
      name: 'un module placé plus bas par la table importe sa couche, pas plus haut',
      files: { 'top/leaf.js': 'import { t } from \'./t.js\';\nexport const leaf = t;\n' },
      faults: [/^top\/leaf\.js:1 importe top\/t\.js : de la couche base vers top/],
    },
    {
      name: 'nom importé d\'un autre dossier que son index.js n\'offre pas',
      files: {
        'top/a.js': 'import { b, c } from \'../base/b.js\';\n',
        'base/index.js': 'export { b } from \'./b.js\';\n',
      },
      faults: [/^top\/a\.js:1 importe c de base\/b\.js, que base\/index\.js n'offre pas/],
    },
    {
      name: 'espace de noms : les noms lus dessus doivent être offerts',
      files: {
        'top/a.js': 'import * as B from \'../base/b.js\';\nexport const v = B.c;\n',
        'base/index.js': 'export { b } from \'./b.js\';\n',
      },
      faults: [/^top\/a\.js:1 importe c de base\/b\.js/],
    },
    {
      name: 'import d\'un index.js',
      files: { 'top/a.js': 'import { b } from \'../base/index.js\';\n' },
      faults: [/^top\/a\.js:1 importe base\/index\.js \(un import nomme le fichier du module\)/],
    },
    {
      name: 'module hors de la table',
      files: { 'other/z.js': 'export const z = 1;\n' },
      faults: [/^other\/z\.js:1 hors de la table des couches/],
    },
    {
      name: 'imports vers le bas, offerts, et des « import » qui n\'en sont pas',
      files: {
        'top/a.js': [
          'import { b } from \'../base/b.js\';',
          'import { r } from \'../root.js\';',
          '// import { t } from \'../top/t.js\'; puis import(\'../top/t.js\')',
          '/* import { x } from \'./nope.js\'; */',
          'const text = `import { y } from \'./nope.js\'`;',
          'const re = /import\\(\'\\.\\/nope\\.js\'\\)/;',
          'export const v = [b, r, text, re];',
        ].join('\n'),
        'base/a.js': 'import { leaf } from \'../top/leaf.js\';\nexport const a = leaf;\n',
      },
      faults: [],
    },
    {
      name: 'chargement tardif d\'un littéral vers le haut',
      files: { 'base/a.js': '// tête\nexport const go = () => loadOptionalModule(\'top/t.js\');\n' },
      faults: [/^base\/a\.js:2 charge top\/t\.js : de la couche base vers top, plus haute/],
    },
    {
      name: 'chargement tardif d\'une constante de module, importée ou non',
      files: {
        'base/a.js': 'const T_MODULE = \'../top/t.js\';\nexport const go = () => optionalFunction(T_MODULE, \'t\');\n',
        'base/c.js': 'import { PATH } from \'./k.js\';\nexport const go = () => optionalModuleNow(PATH)?.u;\n',
        'base/k.js': 'export const PATH = \'top/t.js\';\n',
      },
      faults: [/^base\/a\.js:2 charge top\/t\.js : de la couche base/, /^base\/c\.js:2 charge top\/t\.js : de la couche base/],
    },
    {
      name: 'chargement tardif d\'une entrée de NEIGHBOURS, par une fonction du module ou une liste',
      files: {
        'map/neighbours.js': 'export const NEIGHBOURS = Object.freeze({\n  low: \'base/b.js\',\n  top: \'top/t.js\',\n});\n',
        'base/a.js': [
          'async function call(path, name) {',
          '  const m = await loadNeighbour(path);',
          '  return m?.[name];',
          '}',
          'export const go = () => call(NEIGHBOURS.top, \'t\');',
          'export const all = () => [NEIGHBOURS.low, \'top/leaf.js\'].map((p) => neighbourNow(p));',
          'export const fn = () => neighbourFn(NEIGHBOURS.low, \'b\');',
        ].join('\n'),
      },
      faults: [/^base\/a\.js:5 charge top\/t\.js : de la couche base vers top/],
    },
    {
      name: 'chargement tardif dans la couche : ni faute, ni cercle',
      files: {
        'base/a.js': 'import { x } from \'./x.js\';\nexport const a = x;\n',
        'base/x.js': 'export const x = 1;\nexport const later = () => loadOptionalModule(\'base/a.js\');\n',
        'top/z.js': 'export const z = () => optionalFunction(\'base/b.js\', \'b\');\n',
      },
      faults: [],
    },
    {
      name: 'chargement tardif : nom non offert, module absent, chemin illisible',
      files: {
        'top/a.js': 'export const f = () => optionalFunction(\'../base/b.js\', \'c\');\n',
        'top/b.js': 'export const g = () => loadNeighbour(\'top/nope.js\');\n',
        'top/c.js': 'export const h = (k) => loadOptionalModule(`top/${k}.js`);\n',
        'base/index.js': 'export { b } from \'./b.js\';\n',
      },
      faults: [
        /^top\/a\.js:1 charge c de base\/b\.js, que base\/index\.js n'offre pas/,
        /^top\/b\.js:1 charge top\/nope\.js, absent/,
        /^top\/c\.js:1 charge un module d'un chemin illisible : `/,
      ],
    },
  ];
  for (const c of cases) {
    test(c.name, () => {
      const faults = checkTree(tree(c.files), layers);
      assert.equal(faults.length, c.faults.length, faults.join('\n'));
      c.faults.forEach((re, i) => assert.match(faults[i], re));
    });
  }

  test('une exception laisse passer son arête, et elle seule', () => {
    const files = tree({ 'base/a.js': 'import { t } from \'../top/t.js\';\nimport { u } from \'../top/t.js\';\n', 'base/z.js': 'import { t } from \'../top/t.js\';\n' });
    const faults = checkTree(files, layers, { exceptions: [{ from: 'base/a.js', to: 'top/t.js' }] });
    assert.equal(faults.length, 1, faults.join('\n'));
    assert.match(faults[0], /^base\/z\.js:1 /);
  });

  test('un chemin illisible inscrit passe, lui seul', () => {
    const files = tree({ 'top/c.js': 'export const h = (k) => loadOptionalModule(PATHS[k]);\nexport const i = (k) => loadNeighbour(PATHS[k]);\n' });
    const faults = checkTree(files, layers, { unreadable: [{ from: 'top/c.js', arg: 'PATHS[k]' }] });
    assert.deepEqual(faults, []);
    assert.equal(checkTree(files, layers).length, 2);
  });

  test('noms relevés par forme d\'import', () => {
    const rows = [
      ['import a, { b as c, default as d } from \'./x.js\';', ['default', 'b', 'default']],
      ['import * as ns from \'./x.js\';\nns.one(); ns?.two;', ['one', 'two']],
      ['import * as ns from \'./x.js\';\nuse(ns);', ['*']],
      ['import \'./x.js\';', []],
      ['export * from \'./x.js\';', ['*']],
      ['const m = await import(\'./x.js\');\nm.go();', ['go']],
      ['import(\'./x.js\').then(({ go, stop }) => go(stop));', ['go', 'stop']],
      ['await import(\'./x.js\');', null],
    ];
    for (const [src, names] of rows) assert.deepEqual(scanImports(src)[0].names, names, src);
  });
});
