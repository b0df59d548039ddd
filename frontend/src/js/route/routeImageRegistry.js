// Registre des images de la route : un nom par dessin (préfixe, texte, taille, couleurs), stable
// pour la vie de la page, « rtxt- » suivi d'un compteur ; une image que le dessin n'utilise plus
// vit encore un dessin (la carte montre les anciennes entités tant qu'elle n'a pas traité les
// nouvelles). Le cadre des caps n'est redessiné que quand sa clé change.
import { buildHeadingFrameCanvas, buildTextCanvas } from './routeImages.js';
import { IMAGE_PIXEL_RATIO } from './routeStyle.js';

export const HEADING_FRAME_IMAGE = 'route-hdg-frame';
const HALO = '#000000';

export class RouteImageRegistry {
  constructor({ buildText = buildTextCanvas, buildFrame = buildHeadingFrameCanvas } = {}) {
    this.buildText = buildText;
    this.buildFrame = buildFrame;
    this.counter = 0;
    this.names = new Map();
    this.reset();
  }

  // Route vide : plus de cadre ni d'images de texte en réserve (les noms restent attribués).
  reset() {
    this.frame = { key: null, canvas: null };
    this.canvases = new Map();
    this.previous = new Map();
  }

  // Entrée du cadre pour ce dessin ; `changed` quand il a été redessiné.
  frameEntry(imageStyle) {
    const key = `${imageStyle.hdgW}|${imageStyle.hdgH}|${imageStyle.hdgStroke}|${IMAGE_PIXEL_RATIO}`;
    const changed = key !== this.frame.key;
    if (changed) this.frame = { key, canvas: this.buildFrame(imageStyle.hdgW, imageStyle.hdgH, imageStyle.hdgStroke, HALO, IMAGE_PIXEL_RATIO) };
    const entry = this.frame.canvas
      ? { name: HEADING_FRAME_IMAGE, image: this.frame.canvas, options: { stable: !changed, pixelRatio: IMAGE_PIXEL_RATIO } }
      : null;
    return { entry, changed };
  }

  // Nom de l'image d'un texte, noté dans `used` (les images de ce dessin).
  textImage(prefix, text, size, color, used) {
    const key = `${prefix}|${text}|${size}|${color}|${HALO}`;
    let name = this.names.get(key);
    if (!name) {
      name = `rtxt-${this.counter++}`;
      this.names.set(key, name);
    }
    if (!used.has(name)) {
      const image = this.canvases.get(name) ?? this.buildText(text, size, color, HALO, IMAGE_PIXEL_RATIO);
      used.set(name, { name, image, options: { stable: true, pixelRatio: IMAGE_PIXEL_RATIO } });
    }
    return name;
  }

  // Fin d'un dessin : les images du précédent qu'il n'utilise pas, puis les siennes.
  finish(used) {
    const entries = [];
    for (const [name, entry] of this.previous) if (!used.has(name)) entries.push(entry);
    for (const entry of used.values()) entries.push(entry);
    this.canvases = new Map([...used.values()].map((e) => [e.name, e.image]));
    this.previous = used;
    return entries;
  }
}
