// Données hors ligne d'essai posées dans le dossier DATA : un fond mondial PMTiles d'une seule
// tuile vectorielle (frontières et terres de Natural Earth 1:50m, world-atlas), les archives du
// relief mondial précalculé (une tuile z5 de chaque sorte, unie, ou tirée des rendus z6 du
// programme : grille mondiale NOAA ETOPO5 qu'il embarque) et les fichiers de glyphes minimaux des
// trois polices.
import fs from 'node:fs';
import path from 'node:path';
import { createRequire } from 'node:module';
import geojsonvt from 'geojson-vt';
import { writePmtiles, Compression, TileType } from '../../tools/lib/pmtiles_writer.mjs';
import { solidPng, rgbPng, decodePng } from './tile-fakes.mjs';
import { before, after } from 'node:test';
import { startTestHost, openPage, launchBrowser, waitForAppReady } from './harness.mjs';

const require = createRequire(import.meta.url);
const { feature, mesh } = require('topojson-client');
const vtpbf = require('vt-pbf');

// Tuile z5 qui couvre le sud-est de la France (0° à 11,25° E, 41° à 48,9° N).
export const WORLD_TILE = Object.freeze({ z: 5, x: 16, y: 11 });
export const FONTS = ['Noto Sans Regular', 'Noto Sans Bold', 'Noto Sans Italic'];

export function dataDirOf(env) {
  return path.join(env.XDG_DATA_HOME, 'fr.skarvel.vfr', 'data');
}

function worldArchive() {
  const topology = require('world-atlas/countries-50m.json');
  const borders = mesh(topology, topology.objects.countries, (a, b) => a !== b);
  const land = feature(topology, topology.objects.land);
  const index = (geojson) => geojsonvt(geojson, { maxZoom: 5, indexMaxZoom: 5, extent: 4096, buffer: 64 });
  const { z, x, y } = WORLD_TILE;
  const boundaries = index({ type: 'FeatureCollection', features: [{ type: 'Feature', properties: { kind: 'country', kind_detail: 2 }, geometry: borders }] }).getTile(z, x, y);
  const earth = index(land).getTile(z, x, y);
  const data = Buffer.from(vtpbf.fromGeojsonVt({ boundaries, earth }, { version: 2 }));
  return writePmtiles([{ z, x, y, data }], {
    metadata: { name: 'world-atlas 50m', attribution: 'Natural Earth', vector_layers: [{ id: 'boundaries', fields: {} }, { id: 'earth', fields: {} }] },
    internalCompression: Compression.gzip,
    tileCompression: Compression.gzip,
    tileType: TileType.mvt,
  }).archive;
}

function rasterArchive(png) {
  const { z, x, y } = WORLD_TILE;
  return writePmtiles([{ z, x, y, data: png }], {
    metadata: { name: 'relief' },
    internalCompression: Compression.gzip,
    tileCompression: Compression.none,
    tileType: TileType.png,
  }).archive;
}

// Glyphes minimaux : un message « fontstack » avec son nom et sa plage, sans glyphe.
function glyphFile(name, range) {
  const str = (field, text) => {
    const b = Buffer.from(text, 'utf8');
    return Buffer.concat([Buffer.from([(field << 3) | 2, b.length]), b]);
  };
  const stack = Buffer.concat([str(1, name), str(2, range)]);
  return Buffer.concat([Buffer.from([(1 << 3) | 2, stack.length]), stack]);
}

// Pose les fichiers ; répond leurs noms et la taille du fond mondial.
export function installBasemapFixtures(dataDir) {
  fs.mkdirSync(path.join(dataDir, 'terrain'), { recursive: true });
  const world = worldArchive();
  fs.writeFileSync(path.join(dataDir, 'world.pmtiles'), world);
  // Sans rendus : Terrarium 128,0,0 = 0 m et teinte hypsométrique verte.
  fs.writeFileSync(path.join(dataDir, 'terrain_world_v1_terrarium.pmtiles'), rasterArchive(solidPng([128, 0, 0])));
  fs.writeFileSync(path.join(dataDir, 'terrain_world_v1_hypsometric.pmtiles'), rasterArchive(solidPng([140, 178, 110])));
  for (const font of FONTS) {
    fs.mkdirSync(path.join(dataDir, 'fonts', font), { recursive: true });
    fs.writeFileSync(path.join(dataDir, 'fonts', font, '0-255.pbf'), glyphFile(font, '0-255'));
  }
  return { worldSize: world.length };
}

// Statut tel que la commande du programme le répond pour ces fichiers (fond mondial seul).
export function fixtureStatus(dataDir, { worldSize }) {
  const mtime = Math.floor(fs.statSync(path.join(dataDir, 'world.pmtiles')).mtimeMs);
  return {
    ready: true,
    dataDir,
    worldUrl: `http://127.0.0.1:14300/oaci-data/world.pmtiles?v=${worldSize}-${mtime}`,
    terrainVersion: 'a'.repeat(64),
    countries: [],
  };
}

// Tuile z5 réduite 2 × 2 depuis ses quatre tuiles z6 rendues par le serveur local (base) ; le
// Terrarium est moyenné en mètres, la teinte en couleurs.
async function reducedTile(base, kind) {
  const { z, x, y } = WORLD_TILE;
  const quads = [];
  for (const [dx, dy] of [[0, 0], [1, 0], [0, 1], [1, 1]]) {
    const res = await fetch(`${base}/dem/${kind}/${z + 1}/${2 * x + dx}/${2 * y + dy}.png`);
    if (res.status !== 200) throw new Error(`relief ${kind} z6 : HTTP ${res.status}`);
    quads.push(decodePng(Buffer.from(await res.arrayBuffer())));
  }
  const at = (px, py) => quads[(py >= 256 ? 2 : 0) + (px >= 256 ? 1 : 0)].pixel(px % 256, py % 256);
  const meters = ([r, g, b]) => r * 256 + g + b / 256 - 32768;
  return rgbPng(256, 256, (tx, ty) => {
    const four = [at(2 * tx, 2 * ty), at(2 * tx + 1, 2 * ty), at(2 * tx, 2 * ty + 1), at(2 * tx + 1, 2 * ty + 1)];
    if (kind === 'hypsometric') return [0, 1, 2].map((c) => Math.round(four.reduce((s, p) => s + p[c], 0) / 4));
    const v = Math.max(0, Math.min(65535, Math.round(four.reduce((s, p) => s + meters(p), 0) / 4 + 32768)));
    return [v >> 8, v & 255, 0];
  });
}

// Remplace les archives du relief mondial par la tuile réduite des rendus du serveur local (base :
// son adresse réelle, host.serverUrl).
export async function installRenderedWorldRelief(dataDir, base) {
  for (const kind of ['terrarium', 'hypsometric']) {
    const archive = rasterArchive(await reducedTile(base, kind));
    const file = path.join(dataDir, `terrain_world_v1_${kind}.pmtiles`);
    fs.writeFileSync(`${file}.tmp`, archive);
    fs.renameSync(`${file}.tmp`, file);
  }
}

// Banc d'essai lancé avec les données du fond aéronautique posées dans son dossier DATA. `status` :
// le statut à servir à la page quand le programme n'a pas encore sa commande (null sinon), `probe`
// la réponse de la commande.
export async function startBasemapHost() {
  const host = await startTestHost({ serverPort: 14300 });
  const dataDir = dataDirOf(host.env);
  const installed = installBasemapFixtures(dataDir);
  await installRenderedWorldRelief(dataDir, host.serverUrl);
  const probe = await (await fetch(`${host.url}/__ipc/get_oaci_data_status`, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: '{}' })).json();
  return { host, probe, status: Object.hasOwn(probe, 'err') ? fixtureStatus(dataDir, installed) : null };
}

// Page ouverte sur le banc (statut servi au besoin), avertissement accepté, écran de démarrage
// parti ; en cas d'échec, les lignes de la console sont rapportées.
export async function openBasemapApp(browser, host, status, options) {
  const opened = await openPage(browser, options);
  const { page } = opened;
  if (status) {
    await page.route(`${host.url}/__ipc/get_oaci_data_status`, (route) => route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify({ ok: status }) }));
  }
  await page.goto(host.url);
  await page.waitForSelector('#startupDisclaimer.is-visible', { timeout: 60000 });
  await page.click('#startupDisclaimerAccept');
  await waitForAppReady(page, opened);
  return opened;
}

// Grenoble → Chambéry → Albertville : sur la tuile de relief d'essai.
export const RELIEF_ROUTE = Object.freeze([
  { lat: 45.19, lng: 5.72, name: 'GRE' },
  { lat: 45.57, lng: 5.92, name: 'CBY' },
  { lat: 45.67, lng: 6.39, name: 'ALB' },
]);

// Le banc avec ces données et un navigateur, partagés par les tests d'un fichier et arrêtés à la
// fin. `open(options)` y ouvre l'application (openBasemapApp), `openProfile(options)` de même puis
// attend que le profil vertical puisse recevoir une route.
export function sharedBasemapApp() {
  const shared = { host: null, browser: null, status: null };
  before(async () => {
    ({ host: shared.host, status: shared.status } = await startBasemapHost());
    shared.browser = await launchBrowser();
  });
  after(async () => {
    await shared.browser?.close();
    await shared.host?.stop();
  });
  const open = (options) => openBasemapApp(shared.browser, shared.host, shared.status, options);
  const openProfile = async (options) => {
    const opened = await open(options);
    await opened.page.waitForFunction(() => typeof window._verticalProfileRouteChanged === 'function', null, { timeout: 30000 });
    return opened;
  };
  return { open, openProfile };
}
