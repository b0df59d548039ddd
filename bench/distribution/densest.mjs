// The densest place of a country archive at a zoom: the zoom-Z tile whose 3 x 3 block of tiles
// holds the most bytes (tiles read with the npm pmtiles reader the front end uses), among the
// tiles whose centre lies in a 1-degree cell of the country's DEM1 relief files when their
// folder is given (names as Copernicus_DSM_COG_30_N47_00_E002_00_DEM.dem). Prints
// "lon lat bytes tiles".
//   node bench/distribution/densest.mjs COUNTRY.pmtiles [TERRAIN_DIR] [Z]
import { PMTiles } from 'pmtiles';
import { openSync, readSync, readdirSync } from 'node:fs';

const [file, terrainDir, zArg] = process.argv.slice(2);
const z = Number(zArg ?? 10);

function archive(path) {
  const fd = openSync(path, 'r');
  return new PMTiles({
    getKey: () => path,
    getBytes: async (offset, length) => {
      const b = Buffer.alloc(length);
      const n = readSync(fd, b, 0, length, offset);
      return { data: b.buffer.slice(b.byteOffset, b.byteOffset + n) };
    },
  });
}

const n = 2 ** z;
const tx = (lon) => Math.floor(((lon + 180) / 360) * n);
const ty = (lat) => {
  const r = (lat * Math.PI) / 180;
  return Math.floor(((1 - Math.log(Math.tan(r) + 1 / Math.cos(r)) / Math.PI) / 2) * n);
};
const lonOf = (x) => (x / n) * 360 - 180;
const latOf = (y) => (Math.atan(Math.sinh(Math.PI * (1 - (2 * y) / n))) * 180) / Math.PI;

const vector = archive(file);
const h = await vector.getHeader();
// South-west corners of the relief cells, "lat/lon".
const cells = new Set();
for (const name of terrainDir ? readdirSync(terrainDir) : []) {
  const m = /_([NS])(\d+)_00_([EW])(\d+)_00_/.exec(name);
  if (m) cells.add(`${(m[1] === 'S' ? -1 : 1) * Number(m[2])}/${(m[3] === 'W' ? -1 : 1) * Number(m[4])}`);
}
const size = new Map();
for (let x = tx(h.minLon); x <= tx(h.maxLon); x++)
  for (let y = ty(h.maxLat); y <= ty(h.minLat); y++) {
    const t = await vector.getZxy(z, x, y);
    if (t) size.set(`${x}/${y}`, t.data.byteLength);
  }
let best = null;
for (const key of size.keys()) {
  const [x, y] = key.split('/').map(Number);
  const clon = (lonOf(x) + lonOf(x + 1)) / 2, clat = (latOf(y) + latOf(y + 1)) / 2;
  if (terrainDir && !cells.has(`${Math.floor(clat)}/${Math.floor(clon)}`)) continue;
  let sum = 0;
  for (let dx = -1; dx <= 1; dx++) for (let dy = -1; dy <= 1; dy++) sum += size.get(`${x + dx}/${y + dy}`) ?? 0;
  if (!best || sum > best.sum) best = { x, y, sum };
}
if (!best) {
  console.error(`no zoom-${z} tile in ${file}`);
  process.exit(1);
}
const lon = (lonOf(best.x) + lonOf(best.x + 1)) / 2;
const lat = (latOf(best.y) + latOf(best.y + 1)) / 2;
console.log(`${lon.toFixed(5)} ${lat.toFixed(5)} ${best.sum} ${size.size}`);
