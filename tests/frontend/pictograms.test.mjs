// Pictogrammes des obstacles et des zones d'activité : fichiers livrés (dessinés à la
// construction) à la taille d'affichage près d'un facteur entier, encre de la couleur de la
// couche, pictogrammes d'activité centrés sur leur point ; inscription sur la carte à la taille
// naturelle, une seule lecture par page, ligne de journal et pictogramme dessiné quand un fichier manque.
import { test, describe, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import zlib from 'node:zlib';
import { fileURLToPath } from 'node:url';
import {
  OBS_DEFAULT_ICON_URL, OBS_HIGH_ICON_URL, OBS_WIND_TURBINE_ICON_URL, OBS_DEFAULT_SIZE_PX, OBS_WIND_TURBINE_SIZE_PX,
  OBS_ICON_COLOR, registerObstacleIcons,
} from '../../frontend/src/js/map/ObstacleIcons.js';
import { ACTIVITY_ICONS, ACTIVITY_COLOR, activityIconUrl, registerActivityIcons } from '../../frontend/src/js/map/ActivityZones.js';
import { setPictogramEnvironment } from '../../frontend/src/js/map/PictogramImages.js';

const FRONTEND = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../frontend');

// PNG RVBA 8 bits sans entrelacement, lignes filtrées de type 0 ou 1 (Sub).
function readPng(file) {
  const buf = fs.readFileSync(file);
  assert.equal(buf.subarray(1, 4).toString(), 'PNG', file);
  let pos = 8;
  let width = 0;
  let height = 0;
  const idat = [];
  while (pos < buf.length) {
    const len = buf.readUInt32BE(pos);
    const type = buf.subarray(pos + 4, pos + 8).toString();
    const data = buf.subarray(pos + 8, pos + 8 + len);
    if (type === 'IHDR') {
      width = data.readUInt32BE(0);
      height = data.readUInt32BE(4);
      assert.deepEqual([data[8], data[9], data[12]], [8, 6, 0], 'RVBA 8 bits, sans entrelacement');
    } else if (type === 'IDAT') idat.push(data);
    pos += 12 + len;
  }
  const raw = zlib.inflateSync(Buffer.concat(idat));
  const rgba = Buffer.alloc(width * height * 4);
  for (let y = 0; y < height; y += 1) {
    const filter = raw[y * (width * 4 + 1)];
    assert.ok(filter === 0 || filter === 1, `filtre ${filter}`);
    for (let x = 0; x < width * 4; x += 1) {
      let v = raw[y * (width * 4 + 1) + 1 + x];
      if (filter === 1 && x >= 4) v = (v + rgba[y * width * 4 + x - 4]) & 255;
      rgba[y * width * 4 + x] = v;
    }
  }
  return { width, height, rgba };
}

const hex = (r, g, b) => `#${[r, g, b].map((v) => v.toString(16).padStart(2, '0')).join('')}`;

// Couleur des pixels opaques hors halo blanc, et boîte englobante des pixels visibles.
function inkOf({ width, height, rgba }) {
  const colours = new Map();
  let [x0, y0, x1, y1] = [width, height, -1, -1];
  for (let y = 0; y < height; y += 1) {
    for (let x = 0; x < width; x += 1) {
      const i = (y * width + x) * 4;
      if (rgba[i + 3] === 0) continue;
      [x0, y0, x1, y1] = [Math.min(x0, x), Math.min(y0, y), Math.max(x1, x), Math.max(y1, y)];
      if (rgba[i + 3] === 255 && !(rgba[i] > 240 && rgba[i + 1] > 240 && rgba[i + 2] > 240)) {
        const c = hex(rgba[i], rgba[i + 1], rgba[i + 2]);
        colours.set(c, (colours.get(c) ?? 0) + 1);
      }
    }
  }
  const main = [...colours.entries()].sort((a, b) => b[1] - a[1])[0];
  return { colour: main?.[0] ?? null, box: [x0, y0, x1, y1] };
}

describe('fichiers livrés', () => {
  const shipped = [
    [OBS_DEFAULT_ICON_URL, OBS_DEFAULT_SIZE_PX, OBS_DEFAULT_SIZE_PX, OBS_ICON_COLOR, false],
    [OBS_HIGH_ICON_URL, OBS_DEFAULT_SIZE_PX, OBS_DEFAULT_SIZE_PX, OBS_ICON_COLOR, false],
    [OBS_WIND_TURBINE_ICON_URL, OBS_WIND_TURBINE_SIZE_PX, OBS_WIND_TURBINE_SIZE_PX, OBS_ICON_COLOR, false],
    ...Object.entries(ACTIVITY_ICONS).map(([name, a]) => [activityIconUrl(name), a.width, a.height, ACTIVITY_COLOR, true]),
  ];
  assert.equal(shipped.length, 9);
  for (const [url, w, h, colour, centred] of shipped) {
    test(`${url} : ${w} × ${h} à un facteur entier près, encre ${colour}${centred ? ', centré' : ''}`, () => {
      const png = readPng(path.join(FRONTEND, url));
      const k = png.width / w;
      assert.ok(Number.isInteger(k) && k >= 2, `facteur ${k}`);
      assert.equal(png.height, h * k, 'proportions du tableau');
      const ink = inkOf(png);
      assert.equal(ink.colour, colour.toLowerCase());
      if (centred) {
        // Centre de la boîte des pixels visibles à moins d'un pixel d'affichage du centre de l'image.
        const [x0, y0, x1, y1] = ink.box;
        assert.ok(Math.abs((x0 + x1 + 1) / 2 - png.width / 2) <= k, `centre x ${(x0 + x1 + 1) / 2} / ${png.width / 2}`);
        assert.ok(Math.abs((y0 + y1 + 1) / 2 - png.height / 2) <= k, `centre y ${(y0 + y1 + 1) / 2} / ${png.height / 2}`);
      }
    });
  }
});

// Carte simulée : images inscrites par nom.
function fakeMap(present = []) {
  const images = new Map(present.map((id) => [id, { preset: true }]));
  return { images, hasImage: (id) => images.has(id), addImage: (id, data, options) => images.set(id, { data, options }) };
}

describe('inscription sur la carte', () => {
  afterEach(() => setPictogramEnvironment(null));

  test('taille naturelle et rapport de pixels, une seule lecture pour deux styles, image présente gardée', async () => {
    const fetched = [];
    setPictogramEnvironment({
      fetch: async (url) => { fetched.push(url); return { ok: true, status: 200, blob: async () => url }; },
      decode: async (url) => ({ width: url.includes('eolienne') ? 96 : 80, height: 80, data: new Uint8ClampedArray(4), url }),
    });
    const first = fakeMap(['obs-high']);
    await registerObstacleIcons(first);
    assert.deepEqual(first.images.get('obs-default').options, { pixelRatio: 4 });
    assert.deepEqual(first.images.get('obs-wind-turbine').options, { pixelRatio: 4 });
    assert.equal(first.images.get('obs-default').data.url, OBS_DEFAULT_ICON_URL);
    assert.deepEqual(first.images.get('obs-high'), { preset: true });
    const second = fakeMap();
    await registerObstacleIcons(second);
    assert.equal(second.images.size, 3);
    assert.deepEqual(fetched.sort(), [OBS_DEFAULT_ICON_URL, OBS_HIGH_ICON_URL, OBS_WIND_TURBINE_ICON_URL].sort(), 'une lecture par fichier et par page');
  });

  test('fichier absent ou illisible : la ligne du journal, une fois ; le reste inscrit', async (t) => {
    const warnings = [];
    t.mock.method(console, 'warn', (...args) => warnings.push(args.map(String).join(' ')));
    setPictogramEnvironment({
      fetch: async (url) => (url.endsWith('cable.png') ? { ok: false, status: 404 } : { ok: true, status: 200, blob: async () => url }),
      decode: async (url) => {
        if (url.endsWith('ballon.png')) throw new Error('PNG tronqué');
        return { width: 4 * ACTIVITY_ICONS[path.basename(url, '.png')].width, height: 1, data: new Uint8ClampedArray(4) };
      },
    });
    const map = fakeMap();
    await registerActivityIcons(map);
    await registerActivityIcons(fakeMap());
    assert.deepEqual(warnings, [
      '[VectorGL] Icône introuvable : act-cable data/icones/activites/cable.png HTTP 404',
      '[VectorGL] Icône obstacle ignorée : act-ballon Error: PNG tronqué',
    ]);
    assert.deepEqual([...map.images.keys()].sort(), ['act-aeromodelisme', 'act-parachutisme', 'act-planeur', 'act-voltige']);
    assert.deepEqual(map.images.get('act-planeur').options, { pixelRatio: 4 });
  });
});
