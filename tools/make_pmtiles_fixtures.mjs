// Archives PMTiles de test tirées de données ouvertes réelles : les pays de world-atlas
// (Natural Earth 1:110m) découpés en tuiles vectorielles par geojson-vt et encodés par vt-pbf,
// écrites par notre écrivain (tools/lib/pmtiles_writer.mjs), puis relues par le paquet npm
// pmtiles qui doit retrouver chaque tuile : le contrôle croisé échoue la construction.
// Écrit aussi fixtures.json (empreintes attendues) pour les tests natifs.
// Usage : node tools/make_pmtiles_fixtures.mjs <dossier de sortie>
import fs from 'node:fs';
import path from 'node:path';
import crypto from 'node:crypto';
import { createRequire } from 'node:module';
import geojsonvt from 'geojson-vt';
import { PMTiles, zxyToTileId as referenceTileId } from 'pmtiles';
import { writePmtiles, zxyToTileId, Compression } from './lib/pmtiles_writer.mjs';

const require = createRequire(import.meta.url);
const { feature } = require('topojson-client');
const vtpbf = require('vt-pbf');
const topology = require('world-atlas/countries-110m.json');

const outDir = path.resolve(process.argv[2] ?? '');
if (!process.argv[2]) {
  console.error('usage: make_pmtiles_fixtures.mjs <dossier>');
  process.exit(2);
}
const MAX_ZOOM = 4;
const sha256 = (b) => crypto.createHash('sha256').update(b).digest('hex');

// Notre ordre de Hilbert doit être celui de la bibliothèque de référence.
for (let z = 0; z <= 6; z++)
  for (let x = 0; x < 2 ** z; x++)
    for (let y = 0; y < 2 ** z; y++)
      if (zxyToTileId(z, x, y) !== referenceTileId(z, x, y)) throw new Error(`identifiant ${z}/${x}/${y} différent`);

const countries = feature(topology, topology.objects.countries);
const index = geojsonvt(countries, { maxZoom: MAX_ZOOM, indexMaxZoom: MAX_ZOOM, extent: 4096, buffer: 64 });
const tiles = [];
const absent = [];
for (let z = 0; z <= MAX_ZOOM; z++) {
  for (let x = 0; x < 2 ** z; x++) {
    for (let y = 0; y < 2 ** z; y++) {
      const t = index.getTile(z, x, y);
      if (!t || t.features.length === 0) {
        absent.push({ z, x, y });
        continue;
      }
      tiles.push({ z, x, y, data: Buffer.from(vtpbf.fromGeojsonVt({ countries: t }, { version: 2 })) });
    }
  }
}
if (absent.length === 0) throw new Error('aucune tuile vide : le contrôle des absences serait vide');

const layers = (ids) => ({
  name: 'world-atlas countries 110m',
  attribution: 'Natural Earth',
  vector_layers: ids.map((id) => ({ id, fields: { name: 'String' } })),
});
const variants = [
  { file: 'world-plain.pmtiles', internalCompression: Compression.none, tileCompression: Compression.none, metadata: layers(['countries']) },
  { file: 'world-gzip.pmtiles', internalCompression: Compression.gzip, tileCompression: Compression.gzip, metadata: layers(['earth', 'skarvel_support']) },
  { file: 'world-support-caps.pmtiles', internalCompression: Compression.gzip, tileCompression: Compression.none, metadata: layers(['earth', 'Skarvel_support']) },
  { file: 'world-leaves.pmtiles', internalCompression: Compression.gzip, tileCompression: Compression.gzip, metadata: layers(['countries']), maxRootEntries: 8, leafSize: 16 },
  { file: 'world-leaves-plain.pmtiles', internalCompression: Compression.none, tileCompression: Compression.none, metadata: layers(['countries', 'skarvel_support']), maxRootEntries: 8, leafSize: 16 },
];

// Source de la bibliothèque pmtiles lisant un tampon en mémoire.
class BufferSource {
  constructor(buf, key) {
    this.buf = buf;
    this.key = key;
  }
  getKey() {
    return this.key;
  }
  async getBytes(offset, length) {
    const b = this.buf.subarray(offset, offset + length);
    return { data: b.buffer.slice(b.byteOffset, b.byteOffset + b.byteLength) };
  }
}

fs.mkdirSync(outDir, { recursive: true });
const manifest = { maxZoom: MAX_ZOOM, archives: [] };
for (const v of variants) {
  const { archive, summary } = writePmtiles(tiles, v);
  const reader = new PMTiles(new BufferSource(archive, v.file));
  const header = await reader.getHeader();
  if (header.specVersion !== 3 || header.numTileEntries !== summary.tileEntries || header.maxZoom !== MAX_ZOOM)
    throw new Error(`${v.file}: en-tête relu différent`);
  const meta = await reader.getMetadata();
  if (JSON.stringify(meta) !== JSON.stringify(v.metadata)) throw new Error(`${v.file}: métadonnées relues différentes`);
  for (const t of tiles) {
    const got = await reader.getZxy(t.z, t.x, t.y);
    if (!got || !Buffer.from(got.data).equals(t.data)) throw new Error(`${v.file}: tuile ${t.z}/${t.x}/${t.y} relue différente`);
  }
  for (const a of absent) {
    if (await reader.getZxy(a.z, a.x, a.y)) throw new Error(`${v.file}: tuile ${a.z}/${a.x}/${a.y} inattendue`);
  }
  if ((v.maxRootEntries ?? Infinity) < Infinity && summary.leafCount === 0) throw new Error(`${v.file}: pas de feuille`);
  const target = path.join(outDir, v.file);
  if (!fs.existsSync(target) || !fs.readFileSync(target).equals(archive)) fs.writeFileSync(target, archive);
  manifest.archives.push({
    file: v.file,
    size: archive.length,
    internalCompression: v.internalCompression,
    tileCompression: v.tileCompression,
    supportLayer: v.metadata.vector_layers.some((l) => l.id === 'skarvel_support'),
    ...summary,
  });
}
manifest.tiles = tiles.map((t) => ({ z: t.z, x: t.x, y: t.y, sha256: sha256(t.data), length: t.data.length }));
manifest.absent = absent;
const text = JSON.stringify(manifest, null, 1);
const manifestPath = path.join(outDir, 'fixtures.json');
if (!fs.existsSync(manifestPath) || fs.readFileSync(manifestPath, 'utf8') !== text) fs.writeFileSync(manifestPath, text);
