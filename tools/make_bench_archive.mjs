// Archive PMTiles de banc d'essai (non versionnée) : des tuiles de contenu pseudo-aléatoire
// jusqu'à la taille demandée, écrites par notre écrivain.
// Usage : node tools/make_bench_archive.mjs <fichier> [taille en Mo, 200 par défaut]
import fs from 'node:fs';
import crypto from 'node:crypto';
import { writePmtiles, Compression } from './lib/pmtiles_writer.mjs';

const [out, mb = '200'] = process.argv.slice(2);
if (!out) {
  console.error('usage: make_bench_archive.mjs <fichier> [Mo]');
  process.exit(2);
}
const target = Number(mb) * 1e6;
const tileBytes = 48 * 1024;
const tiles = [];
let total = 0;
outer: for (let z = 0; z <= 8; z++) {
  for (let x = 0; x < 2 ** z; x++) {
    for (let y = 0; y < 2 ** z; y++) {
      if (total >= target) break outer;
      tiles.push({ z, x, y, data: crypto.randomBytes(tileBytes) });
      total += tileBytes;
    }
  }
}
const { archive } = writePmtiles(tiles, {
  metadata: { name: 'bench', vector_layers: [] },
  internalCompression: Compression.gzip,
  tileCompression: Compression.none,
});
fs.writeFileSync(out, archive);
