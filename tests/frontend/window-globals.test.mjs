// Fonctions globales de la page : seul app/windowApi.js les pose ou les lit. Les autres modules
// ne touchent à l'objet global que pour les interfaces du navigateur, du shell, des bibliothèques
// chargées comme scripts et les réglages de page ; tout autre nom, un accès par crochets ou une
// copie sur l'objet global est signalé avec le fichier et la ligne.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const JS = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../frontend/src/js');
const OWNER = 'app/windowApi.js';

const ALLOWED = new Set([
  // Navigateur.
  'window', 'document', 'navigator', 'location', 'localStorage', 'sessionStorage', 'fetch', 'performance', 'crypto',
  'requestAnimationFrame', 'cancelAnimationFrame', 'setTimeout', 'clearTimeout', 'devicePixelRatio', 'innerWidth',
  'innerHeight', 'screen', 'matchMedia', 'visualViewport', 'getComputedStyle', 'getSelection', 'addEventListener',
  'removeEventListener', 'dispatchEvent', 'alert', 'confirm', 'open', 'close', 'createImageBitmap', 'OffscreenCanvas',
  // Shell (pont des commandes).
  '__SKARVEL__',
  // Bibliothèques chargées comme scripts.
  'maplibregl', 'turf', 'pmtiles', 'geomagnetism', 'jspdf',
  // Réglages de page (valeurs posées avant le démarrage).
  'SKARVEL_WEATHER_BASE_URL', 'SKARVEL_WEATHER_PMTILES_TEST_BASE_URL', '__skarvelVacLayerIds',
]);

// Texte sans commentaires (les chaînes gardées : un « // » d'adresse coupe au pire la fin de sa ligne).
function withoutComments(text) {
  return text.replace(/\/\*[\s\S]*?\*\//g, (c) => c.replace(/[^\n]/g, ' ')).replace(/(^|[^:'"`])\/\/.*$/gm, '$1');
}

// Usages interdits de l'objet global dans un texte de module : [ligne, extrait].
function forbiddenGlobalUses(text) {
  const src = withoutComments(text);
  // Une variable locale nommée « window » n'est pas l'objet global.
  const roots = /\b(?:let|const|var)\s+window\b/.test(src) ? 'globalThis' : 'window|globalThis';
  const found = [];
  const lines = src.split('\n');
  lines.forEach((line, i) => {
    for (const m of line.matchAll(new RegExp(`\\b(?:${roots})\\s*(?:\\?\\.|\\.)\\s*([A-Za-z_$][\\w$]*)`, 'g'))) {
      if (!ALLOWED.has(m[1])) found.push([i + 1, m[0]]);
    }
    for (const m of line.matchAll(new RegExp(`\\b(?:${roots})\\s*(?:\\?\\.)?\\s*\\[`, 'g'))) found.push([i + 1, m[0]]);
    for (const m of line.matchAll(new RegExp(`\\bObject\\.(?:assign|defineProperty|defineProperties)\\(\\s*(?:${roots})\\b`, 'g'))) {
      found.push([i + 1, m[0]]);
    }
  });
  return found;
}

function modules(dir = '') {
  return fs.readdirSync(path.join(JS, dir), { withFileTypes: true }).flatMap((e) => {
    const rel = path.posix.join(dir, e.name);
    if (e.isDirectory()) return rel === 'lib' ? [] : modules(rel);
    return e.name.endsWith('.js') ? [rel] : [];
  });
}

describe('détecteur', () => {
  const cases = [
    ['window._navDirty(true);', ['window._navDirty']],
    ["if (typeof globalThis.redrawRoute === 'function') globalThis.redrawRoute();", ['globalThis.redrawRoute', 'globalThis.redrawRoute']],
    ['globalThis?.toggleOverlayPanel?.();', ['globalThis?.toggleOverlayPanel']],
    ['window?.toggleOverlayPanel?.();', ['window?.toggleOverlayPanel']],
    ['const f = globalThis[name];', ['globalThis[']],
    ['Object.assign(window, { a });', ['Object.assign(window']],
    ["window.addEventListener('resize', f); globalThis.localStorage?.getItem('k');", []],
    ['// window._navDirty(true) en commentaire', []],
    ['let window; window = [1, 2]; const a = window[0];', []],
    ["const url = 'http://x'; window.setMapSource('osm');", ['window.setMapSource']],
  ];
  for (const [text, expected] of cases) {
    test(text, () => assert.deepEqual(forbiddenGlobalUses(text).map(([, s]) => s), expected));
  }
});

describe('modules du programme', () => {
  const files = modules();

  test('le parcours voit les dossiers et le module propriétaire', () => {
    assert.ok(files.includes(OWNER));
    for (const f of ['route/RouteRenderer.js', 'profile/VerticalProfileManager.js', 'route/library/navRouteContext.js']) assert.ok(files.includes(f), f);
    assert.ok(!files.some((f) => f.startsWith('lib/')));
    assert.match(fs.readFileSync(path.join(JS, OWNER), 'utf8'), /page\[name\] = f/, 'le propriétaire pose les fonctions');
  });

  test(`aucun module hors ${OWNER} ne pose ni ne lit une fonction globale`, () => {
    const uses = files.filter((f) => f !== OWNER).flatMap((f) => forbiddenGlobalUses(fs.readFileSync(path.join(JS, f), 'utf8')).map(([line, s]) => `${f}:${line} ${s}`));
    assert.deepEqual(uses, []);
  });
});
