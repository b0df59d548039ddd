// Données hors ligne d'essai posées dans le dossier DATA : un fond mondial PMTiles d'une seule
// tuile vectorielle (frontières et terres de Natural Earth 1:50m, world-atlas), les archives du
// relief mondial précalculé (une tuile Terrarium et une hypsométrique unies) et les fichiers de
// glyphes minimaux des trois polices. Aux zooms 6 et plus, le relief est rendu par le programme
// depuis la grille mondiale NOAA ETOPO5 qu'il embarque.
import fs from 'node:fs';
import path from 'node:path';
import { createRequire } from 'node:module';
import geojsonvt from 'geojson-vt';
import { writePmtiles, Compression, TileType } from '../../tools/lib/pmtiles_writer.mjs';
import { solidPng } from './tile-fakes.mjs';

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

function rasterArchive(rgb) {
  const { z, x, y } = WORLD_TILE;
  return writePmtiles([{ z, x, y, data: solidPng(rgb) }], {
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
  // Terrarium 128,0,0 = 0 m ; teinte hypsométrique verte.
  fs.writeFileSync(path.join(dataDir, 'terrain_world_v1_terrarium.pmtiles'), rasterArchive([128, 0, 0]));
  fs.writeFileSync(path.join(dataDir, 'terrain_world_v1_hypsometric.pmtiles'), rasterArchive([140, 178, 110]));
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
