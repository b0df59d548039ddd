// Étiquettes dessinées sur canevas : noms d'image dérivés du contenu (un même dessin garde son
// nom d'une reconstruction à l'autre), canevas haute densité et mesure du texte. Partagé par les
// étiquettes des espaces aériens et les cartouches des points.

const LABEL_NAMESPACES = Object.freeze(['asp', 'apt', 'nav', 'rpp']);

const registry = new Map(LABEL_NAMESPACES.map((ns) => [ns, new Map()]));
let counter = 0;

// Nom stable d'une image d'étiquette : l'espace de noms, « -lbl- » et un compteur commun.
export function labelImageName(namespace, contentKey) {
  let names = registry.get(namespace);
  if (!names) registry.set(namespace, (names = new Map()));
  let name = names.get(contentKey);
  if (name === undefined) {
    name = `${namespace}-lbl-${counter++}`;
    names.set(contentKey, name);
  }
  return name;
}

// Oubli des noms (rechargement des données) ; le compteur continue.
export function clearLabelImageNames() {
  for (const names of registry.values()) names.clear();
}

function labelPixelRatio(dpr = globalThis.devicePixelRatio) {
  const d = Number(dpr);
  return Math.max(2, Math.ceil(Number.isFinite(d) && d > 0 ? d : 1));
}

const LABEL_PIXEL_RATIO = labelPixelRatio();

let canvasFactory = (w, h) => {
  const c = document.createElement('canvas');
  c.width = w;
  c.height = h;
  return c;
};

// Fabrique de canevas remplaçable (essais sous node).
export function setLabelCanvasFactory(factory) {
  canvasFactory = factory;
  measureCtx = null;
}

export function createLabelCanvas(width, height) {
  const w = Math.max(2, Math.ceil(width));
  const h = Math.max(2, Math.ceil(height));
  const pr = LABEL_PIXEL_RATIO;
  const canvas = canvasFactory(w * pr, h * pr);
  const ctx = canvas.getContext('2d', { willReadFrequently: true });
  ctx.setTransform(pr, 0, 0, pr, 0, 0);
  canvas.__labelPr = pr;
  canvas.__cssW = w;
  canvas.__cssH = h;
  return canvas;
}

let measureCtx = null;

export function measureTextWidth(text, font) {
  if (!measureCtx) measureCtx = canvasFactory(4, 4).getContext('2d', { willReadFrequently: true });
  measureCtx.font = font;
  return Math.ceil(measureCtx.measureText(String(text)).width);
}
