// Pictogrammes PNG des obstacles et des zones d'activité (data/icones/, dessinés à la
// construction) : chaque fichier est lu une seule fois par page, puis inscrit sur la carte à
// chaque style à sa taille naturelle, avec le rapport de pixels largeur naturelle / largeur
// d'affichage. Un fichier absent est journalisé et remplacé par le pictogramme dessiné.

const defaultEnvironment = {
  fetch: (url) => globalThis.fetch(url),
  // Image décodée à sa taille naturelle : { width, height, data } (pixels RVBA non prémultipliés).
  async decode(blob) {
    const bitmap = await createImageBitmap(blob, { premultiplyAlpha: 'none' });
    const canvas = document.createElement('canvas');
    canvas.width = bitmap.width;
    canvas.height = bitmap.height;
    const ctx = canvas.getContext('2d');
    ctx.drawImage(bitmap, 0, 0);
    return ctx.getImageData(0, 0, bitmap.width, bitmap.height);
  },
};

let env = defaultEnvironment;
const loads = new Map(); // adresse → promesse de l'image décodée, ou null

// Essais : lecture et décodage remplacés ; le cache des lectures est vidé.
export function setPictogramEnvironment(patch) {
  env = patch ? { ...defaultEnvironment, ...patch } : defaultEnvironment;
  loads.clear();
}

function loadOnce(id, url) {
  let p = loads.get(url);
  if (!p) {
    p = (async () => {
      let res;
      try {
        res = await env.fetch(url);
      } catch (err) {
        console.warn('[VectorGL] Icône introuvable :', id, url, String(err?.message ?? err));
        return null;
      }
      if (!res?.ok) {
        console.warn('[VectorGL] Icône introuvable :', id, url, `HTTP ${res?.status}`);
        return null;
      }
      try {
        return await env.decode(await res.blob());
      } catch (err) {
        console.warn('[VectorGL] Icône obstacle ignorée :', id, err);
        return null;
      }
    })();
    loads.set(url, p);
  }
  return p;
}

// Inscrit le pictogramme `id` (une image déjà présente est gardée) ; `fallback` donne le
// pictogramme dessiné { data, pixelRatio } quand le fichier manque.
export async function registerPictogram(map, { id, url, displayWidth, fallback }) {
  if (map.hasImage(id)) return;
  const image = await loadOnce(id, url);
  if (map.hasImage(id)) return;
  if (image && image.width > 0) {
    map.addImage(id, image, { pixelRatio: image.width / displayWidth });
    return;
  }
  const drawn = typeof fallback === 'function' ? fallback() : null;
  if (drawn?.data) map.addImage(id, drawn.data, { pixelRatio: drawn.pixelRatio });
}
