// Images et polices du rendu imprimé : les symboles de la carte chargés une fois (aérodromes,
// balises, obstacles, activités), leur chargeur, et le symbole d'une entrée de légende.
import { mmToPrintPx } from './PrintSymbolSizes.js';

export const assets = { loaded: null, apt: {}, nav: {}, obs: {}, act: {}, rpp: null };

export function loadImage(url) {
  return new Promise((resolve, reject) => {
    const img = new Image();
    img.crossOrigin = 'anonymous';
    img.onload = () => resolve(img);
    img.onerror = () => reject(new Error(`Tuile non chargée : ${url}`));
    img.src = url;
  });
}

// Image PNG rendue en Blob → image que drawImage accepte (WebKit refuse un Blob).
export async function blobToDrawable(blob) {
  if (!blob || typeof blob !== 'object' || typeof blob.size !== 'number') return blob;
  if (typeof createImageBitmap === 'function') {
    try {
      return await createImageBitmap(blob);
    } catch (err) {
      console.warn('[Print] createImageBitmap', err);
    }
  }
  const url = URL.createObjectURL(blob);
  try {
    return await loadImage(url);
  } finally {
    URL.revokeObjectURL(url);
  }
}

// Les images des symboles sont celles de la carte (mêmes dessins, chargés une fois).
export const NAV_IMAGE_KEYS = {
  vor: 'nav-vor', tacan: 'nav-tacan', ndb: 'nav-ndb', dme: 'nav-dme', 'vor-dme': 'nav-vor-dme', 'vor-tacan': 'nav-vor-tacan', basic: 'nav-basic',
};

// entries : [clé, adresse, dessin de repli éventuel] ; une image absente est journalisée, puis
// remplacée par le pictogramme dessiné de la carte quand il y en a un.
export async function loadInto(target, entries, warning) {
  await Promise.all(entries.map(async ([k, url, fallback]) => {
    try {
      if (!url) throw new Error('adresse absente');
      target[k] = await loadImage(url);
    } catch {
      console.warn(warning, url || k);
      target[k] = typeof fallback === 'function' ? fallback() : null;
    }
  }));
}

// Polices des textes dessinés sur la page (sur toile, une police non chargée retomberait sur
// une police système sans prévenir).
export const PRINT_FONTS = ['700 20px "Noto Sans Condensed"', '600 20px "Noto Sans Condensed"', '400 20px "Barlow Condensed"', '500 20px "Barlow Condensed"', 'italic 400 20px "Barlow Condensed"', 'bold 20px "Share Tech Mono"'];

// Symbole d'une entrée de légende, à la taille de la légende.
export function drawLegendSymbol(ctx, key, cx, cy, size) {
  const [family, a] = String(key).split(':');
  const img = family === 'apt' ? assets.apt[a] : family === 'nav' ? assets.nav[a] : family === 'rpp' ? assets.rpp
    : family === 'obs' ? assets.obs[a] : family === 'act' ? assets.act[a] : null;
  ctx.save();
  if (img) {
    const iw = img.width || size, ih = img.height || size;
    const r = Math.min(size / iw, size / ih);
    ctx.drawImage(img, cx - (iw * r) / 2, cy - (ih * r) / 2, iw * r, ih * r);
  } else if (family === 'hot') {
    ctx.beginPath();
    ctx.arc(cx, cy, size / 3, 0, Math.PI * 2);
    ctx.fillStyle = 'rgba(232,160,0,0.4)';
    ctx.fill();
    ctx.strokeStyle = '#e8a000';
    ctx.stroke();
  } else if (family === 'route' || family === 'isogone') {
    ctx.strokeStyle = family === 'route' ? '#ff00ff' : '#7b2d8e';
    ctx.lineWidth = family === 'route' ? mmToPrintPx(0.6) : mmToPrintPx(0.3);
    if (family === 'isogone') ctx.setLineDash([mmToPrintPx(1), mmToPrintPx(0.6)]);
    ctx.beginPath();
    ctx.moveTo(cx - size / 2 - mmToPrintPx(0.5), cy);
    ctx.lineTo(cx + size / 2 + mmToPrintPx(0.5), cy);
    ctx.stroke();
  }
  ctx.restore();
}
