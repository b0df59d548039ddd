// Icônes du rendu GL : images fixes, icônes des terrains et des balises dessinées à leur taille
// (état de chargement de chacune noté pour le diagnostic), icônes des obstacles et des zones
// d'activité ; chargement d'image et canevas remplaçables par les essais.
import { STATIC_IMAGES } from './VectorGLLayers.js';
import { AIRPORT_ICON_URLS, NAVAID_ICON_URLS } from './AirportIconData.js';
import { AIRPORT_ICON_PX } from './AirportThinning.js';

const NAV_ICON_SIZE = 48;

// Chargement d'une image (remplaçable par les essais) : résout un objet dessinable.
let loadImage = (url) => new Promise((resolve, reject) => {
  const img = new Image();
  img.onload = () => resolve(img);
  img.onerror = () => reject(new Error('image illisible'));
  img.src = url;
});
export let createCanvas = (w, h) => {
  const c = document.createElement('canvas');
  c.width = w;
  c.height = h;
  return c;
};

export function setRendererEnvironment(env = {}) {
  if (env.loadImage) loadImage = env.loadImage;
  if (env.createCanvas) createCanvas = env.createCanvas;
}

export function toImageData(image) {
  if (!image || typeof image.getContext !== 'function') return image;
  return image.getContext('2d').getImageData(0, 0, image.width, image.height);
}

export function registerStaticImages(map) {
  for (const [name, [make, options]] of Object.entries(STATIC_IMAGES)) {
    if (map.hasImage(name)) continue;
    try {
      map.addImage(name, toImageData(make()), { sdf: false, ...options });
    } catch (err) {
      console.warn('[VectorGL] Image ignorée :', name, err);
    }
  }
}

async function drawIcon(map, name, url, size, kind, iconStatus) {
  if (map.hasImage(name)) return;
  const isApt = kind === 'apt';
  if (isApt) iconStatus()[name] = { status: 'loading', width: 0, height: 0, hasImage: false, urlPrefix: String(url).slice(0, 32), message: '' };
  let img;
  try {
    img = await loadImage(url);
  } catch (err) {
    if (isApt) Object.assign(iconStatus()[name], { status: 'load-error', message: String(err?.message ?? err) });
    console.warn(isApt ? '[VectorGL] Icône apt introuvable :' : '[VectorGL] Icône navaid introuvable :', name, String(url).slice(0, 32));
    return;
  }
  try {
    const w = img.naturalWidth || img.width;
    const h = img.naturalHeight || img.height;
    if (isApt) Object.assign(iconStatus()[name], { width: w, height: h });
    const canvas = createCanvas(size, size);
    const ctx = canvas.getContext('2d');
    const k = isApt ? size / Math.max(w, h, 1) : Math.min(size / Math.max(w, 1), size / Math.max(h, 1));
    ctx.drawImage(img, (size - w * k) / 2, (size - h * k) / 2, w * k, h * k);
    if (!map.hasImage(name)) map.addImage(name, toImageData(canvas), { sdf: false, pixelRatio: 1 });
    if (isApt) Object.assign(iconStatus()[name], { status: 'loaded', hasImage: true });
  } catch (err) {
    if (isApt) Object.assign(iconStatus()[name], { status: 'draw-error', message: String(err?.message ?? err) });
    console.warn(isApt ? '[VectorGL] Icône apt ignorée :' : '[VectorGL] Icône navaid ignorée :', name, err);
  }
}

export async function registerIcons(map, extras, iconStatus) {
  const jobs = [
    ...Object.entries(AIRPORT_ICON_URLS).map(([n, u]) => drawIcon(map, n, u, AIRPORT_ICON_PX, 'apt', iconStatus)),
    ...Object.entries(NAVAID_ICON_URLS).map(([n, u]) => drawIcon(map, n, u, NAV_ICON_SIZE, 'nav', iconStatus)),
  ];
  for (const name of ['registerObstacleIcons', 'registerActivityIcons']) {
    if (typeof extras[name] !== 'function') continue;
    jobs.push(Promise.resolve().then(() => extras[name](map)).catch((err) => console.warn('[VectorGL] Icône obstacle ignorée :', err)));
  }
  await Promise.all(jobs);
}
