// Écriture d'archives PMTiles version 3 (en-tête de 127 octets, répertoire racine, métadonnées,
// répertoires feuilles, données de tuiles), avec dédoublonnage des contenus identiques et
// regroupement des tuiles consécutives identiques en séries.
import zlib from 'node:zlib';
import crypto from 'node:crypto';

export const Compression = { none: 1, gzip: 2 };
export const TileType = { mvt: 1, png: 2 };

function rotate(n, xy, rx, ry) {
  if (ry === 0) {
    if (rx === 1) {
      xy[0] = n - 1 - xy[0];
      xy[1] = n - 1 - xy[1];
    }
    [xy[0], xy[1]] = [xy[1], xy[0]];
  }
}

// Identifiant de tuile : tuiles des niveaux précédents, puis ordre de Hilbert dans le niveau.
export function zxyToTileId(z, x, y) {
  if (z > 26) throw new Error('zoom trop grand');
  const n = 2 ** z;
  if (x < 0 || y < 0 || x >= n || y >= n) throw new Error('tuile hors grille');
  let acc = 0;
  for (let i = 0; i < z; i++) acc += 4 ** i;
  const xy = [x, y];
  let d = 0;
  for (let s = n / 2; s >= 1; s /= 2) {
    const rx = (xy[0] & s) > 0 ? 1 : 0;
    const ry = (xy[1] & s) > 0 ? 1 : 0;
    d += s * s * ((3 * rx) ^ ry);
    rotate(s, xy, rx, ry);
  }
  return acc + d;
}

function varint(out, v) {
  while (v >= 0x80) {
    out.push((v % 0x80) | 0x80);
    v = Math.floor(v / 0x80);
  }
  out.push(v);
}

export function serializeDirectory(entries) {
  const out = [];
  varint(out, entries.length);
  let last = 0;
  for (const e of entries) {
    varint(out, e.tileId - last);
    last = e.tileId;
  }
  for (const e of entries) varint(out, e.runLength);
  for (const e of entries) varint(out, e.length);
  entries.forEach((e, i) => {
    const prev = entries[i - 1];
    if (i > 0 && e.offset === prev.offset + prev.length) varint(out, 0);
    else varint(out, e.offset + 1);
  });
  return Buffer.from(out);
}

const compress = (buf, c) => (c === Compression.gzip ? zlib.gzipSync(buf, { level: 9 }) : buf);

function u64(buf, at, v) {
  buf.writeBigUInt64LE(BigInt(v), at);
}

// tiles : [{ z, x, y, data }] (données non compressées) ; options : métadonnées (objet JSON),
// compressions interne et des tuiles, type de tuile, nombre maximal d'entrées de la racine et
// taille des feuilles. Répond l'archive et un résumé de sa structure.
export function writePmtiles(tiles, options) {
  const {
    metadata = {},
    internalCompression = Compression.gzip,
    tileCompression = Compression.gzip,
    tileType = TileType.mvt,
    maxRootEntries = Infinity,
    leafSize = 64,
    bounds = [-180, -85, 180, 85],
  } = options;

  const sorted = tiles
    .map((t) => ({ ...t, tileId: zxyToTileId(t.z, t.x, t.y) }))
    .sort((a, b) => a.tileId - b.tileId);

  // Contenus uniques, dans l'ordre des tuiles : les positions croissent avec les identifiants.
  const contents = new Map();
  const chunks = [];
  let dataLength = 0;
  const entries = [];
  for (const t of sorted) {
    const stored = compress(Buffer.from(t.data), tileCompression);
    const key = crypto.createHash('sha256').update(stored).digest('hex');
    let c = contents.get(key);
    if (!c) {
      c = { offset: dataLength, length: stored.length };
      contents.set(key, c);
      chunks.push(stored);
      dataLength += stored.length;
    }
    const prev = entries[entries.length - 1];
    if (prev && prev.offset === c.offset && prev.tileId + prev.runLength === t.tileId) prev.runLength += 1;
    else entries.push({ tileId: t.tileId, offset: c.offset, length: c.length, runLength: 1 });
  }

  let root;
  let leaves = Buffer.alloc(0);
  let leafCount = 0;
  const rootPlain = compress(serializeDirectory(entries), internalCompression);
  if (entries.length <= maxRootEntries && rootPlain.length <= 16384 - 127) {
    root = rootPlain;
  } else {
    const leafEntries = [];
    const leafChunks = [];
    let leafOffset = 0;
    for (let i = 0; i < entries.length; i += leafSize) {
      const part = entries.slice(i, i + leafSize);
      const bytes = compress(serializeDirectory(part), internalCompression);
      leafEntries.push({ tileId: part[0].tileId, offset: leafOffset, length: bytes.length, runLength: 0 });
      leafChunks.push(bytes);
      leafOffset += bytes.length;
    }
    leafCount = leafEntries.length;
    root = compress(serializeDirectory(leafEntries), internalCompression);
    leaves = Buffer.concat(leafChunks);
  }

  const meta = compress(Buffer.from(JSON.stringify(metadata)), internalCompression);
  const header = Buffer.alloc(127);
  header.write('PMTiles', 0, 'ascii');
  header[7] = 3;
  const rootOffset = 127;
  const metaOffset = rootOffset + root.length;
  const leafOffset = metaOffset + meta.length;
  const dataOffset = leafOffset + leaves.length;
  u64(header, 8, rootOffset);
  u64(header, 16, root.length);
  u64(header, 24, metaOffset);
  u64(header, 32, meta.length);
  u64(header, 40, leafOffset);
  u64(header, 48, leaves.length);
  u64(header, 56, dataOffset);
  u64(header, 64, dataLength);
  u64(header, 72, sorted.length);
  u64(header, 80, entries.length);
  u64(header, 88, contents.size);
  header[96] = 1; // regroupée : données dans l'ordre des tuiles
  header[97] = internalCompression;
  header[98] = tileCompression;
  header[99] = tileType;
  const zooms = sorted.map((t) => t.z);
  header[100] = Math.min(...zooms);
  header[101] = Math.max(...zooms);
  const e7 = (v) => Math.round(v * 1e7);
  header.writeInt32LE(e7(bounds[0]), 102);
  header.writeInt32LE(e7(bounds[1]), 106);
  header.writeInt32LE(e7(bounds[2]), 110);
  header.writeInt32LE(e7(bounds[3]), 114);
  header[118] = Math.min(...zooms);
  header.writeInt32LE(e7((bounds[0] + bounds[2]) / 2), 119);
  header.writeInt32LE(e7((bounds[1] + bounds[3]) / 2), 123);

  return {
    archive: Buffer.concat([header, root, meta, leaves, ...chunks]),
    summary: { tileEntries: entries.length, tileContents: contents.size, addressedTiles: sorted.length, leafCount },
  };
}
