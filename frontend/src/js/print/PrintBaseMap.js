// Fond d'une page imprimée : carte OACI vectorielle rendue hors écran, ou tuiles raster une à
// une (une tuile manquante devient un carré gris barré) ; texte d'un échec sur le papier.
import { t } from '../i18n.js';
import { TILE_PROXY, IGN_OACI_URL, PRINT_Z_OSM } from '../config.js';
import { loadOptionalModule } from '../utils/optionalModule.js';
import { failureReasonOrOwn } from '../utils/outsideFailure.js';
import { getPrintRenderMode } from './PrintSource.js';
import { boundsCenter, vectorZoom } from './printGeometry.js';
import { loadImage, blobToDrawable } from './PrintAssets.js';

// Texte d'un échec sur le papier et dans les alertes : la table commune des échecs extérieurs
// (le détail au journal) ; un texte propre au programme passe tel quel.
export function printFailureText(service, err) {
  return failureReasonOrOwn(service, err);
}

function rasterTileUrl(key, z, x, y) {
  if (key === 'ign') return IGN_OACI_URL.replace('{z}', z).replace('{x}', x).replace('{y}', y);
  if (key === 'sat') return `${TILE_PROXY}/sat/${z}/${y}/${x}`;
  if (key === 'aip') return `${TILE_PROXY}/otm/${z}/${x}/${y}`;
  throw new Error(`Source raster non prise en charge pour l'impression: ${key}`);
}

function drawMissingTile(ctx, x, y) {
  ctx.fillStyle = '#e8e8e8';
  ctx.fillRect(x, y, 256, 256);
  ctx.strokeStyle = '#ccc';
  ctx.lineWidth = 1;
  ctx.beginPath();
  ctx.moveTo(x, y); ctx.lineTo(x + 256, y + 256);
  ctx.moveTo(x + 256, y); ctx.lineTo(x, y + 256);
  ctx.stroke();
}

// Tuiles raster de la page, l'une après l'autre ; une tuile manquante devient le carré gris barré.
// Rend {missing, total}.
async function drawRasterBase(ctx, key, tr) {
  const { nwPx: a, sePx: b } = tr;
  const tx0 = Math.floor(a.x / 256), ty0 = Math.floor(a.y / 256);
  const tx1 = Math.floor((b.x - 1e-9) / 256), ty1 = Math.floor((b.y - 1e-9) / 256);
  const work = document.createElement('canvas');
  work.width = (tx1 - tx0 + 1) * 256;
  work.height = (ty1 - ty0 + 1) * 256;
  const wctx = work.getContext('2d');
  let missing = 0;
  let firstError = '';
  for (let ty = ty0; ty <= ty1; ty++) {
    for (let tx = tx0; tx <= tx1; tx++) {
      const url = rasterTileUrl(key, PRINT_Z_OSM, tx, ty);
      const dx = (tx - tx0) * 256, dy = (ty - ty0) * 256;
      try {
        wctx.drawImage(await loadImage(url), dx, dy, 256, 256);
      } catch (err) {
        missing++;
        if (!firstError) firstError = err?.message ?? String(err);
        drawMissingTile(wctx, dx, dy);
      }
    }
  }
  if (missing) console.warn('[Print] tuiles manquantes', missing, firstError);
  ctx.drawImage(work, a.x - tx0 * 256, a.y - ty0 * 256, b.x - a.x, b.y - a.y, tr.margin, tr.margin, tr.usableW, tr.usableH);
  return { missing, total: (tx1 - tx0 + 1) * (ty1 - ty0 + 1) };
}

async function drawVectorBase(ctx, bounds, scale, tr) {
  const oaci = await loadOptionalModule('map/ProtomapsOaciManager.js');
  if (!oaci?.renderProtomapsOaci) throw new Error('Carte OACI non initialisée');
  const c = boundsCenter(bounds);
  const z = vectorZoom(scale, c.lat);
  const blob = await oaci.renderProtomapsOaci({
    centerLat: c.lat, centerLng: c.lng, zoom: z - 1, width: tr.usableW / 2, height: tr.usableH / 2, pixelRatio: 2,
  });
  let img;
  try {
    img = await blobToDrawable(blob);
    ctx.drawImage(img, tr.margin, tr.margin, tr.usableW, tr.usableH);
  } catch (err) {
    console.error('[Print] image du fond OACI', err);
    throw new Error('Capture du rendu OACI impossible');
  } finally {
    img?.close?.();
  }
}

// Fond de la page ; un échec laisse la page sans fond (le reste est imprimé) et rend le texte
// qui le dit sur la page.
export async function drawBase(ctx, bounds, scale, tr, key) {
  try {
    if (getPrintRenderMode(key) === 'oaci-vector') {
      await drawVectorBase(ctx, bounds, scale, tr);
      return null;
    }
    const { missing, total } = await drawRasterBase(ctx, key, tr);
    return missing ? t('print.tilesMissing', { missing, total }) : null;
  } catch (err) {
    console.error('[Print] fond de carte', err);
    return t('print.baseError', { error: printFailureText('basemap', err) });
  }
}
