// Carte simulée pour le rendu GL : la carte simulée commune, avec images, propriétés de
// disposition, plages de zoom et remplacement complet du style.
import { FakeMap } from './fake-maplibre.mjs';

export class FakeGlMap extends FakeMap {
  constructor(options) {
    super(options);
    this.images = new Map();
    this.imageAdds = [];
  }
  hasImage(name) { return this.images.has(name); }
  addImage(name, data, options) {
    this._ready();
    if (this.images.has(name)) throw new Error(`image ${name} exists`);
    this.images.set(name, { data, options });
    this.imageAdds.push(name);
  }
  removeImage(name) { this.images.delete(name); }
  setLayoutProperty(id, key, value) {
    const layer = this.getLayer(id);
    layer.layout = { ...(layer.layout ?? {}), [key]: value };
  }
  setLayerZoomRange(id, minzoom, maxzoom) { Object.assign(this.getLayer(id), { minzoom, maxzoom }); }
  moveLayer(id, before) {
    const layer = this.getLayer(id);
    this.removeLayer(id);
    const i = before ? this.layers.findIndex((l) => l.id === before) : -1;
    if (i >= 0) this.layers.splice(i, 0, layer);
    else this.layers.push(layer);
  }
  // Changement de fond : tout disparaît, puis le nouveau style se charge.
  swapStyle() {
    this.fire('styledataloading');
    this.styleReady = false;
    this.layers = [];
    this.sources = new Map();
    this.images = new Map();
  }
  finishStyle() {
    this.styleReady = true;
    this.fire('style.load');
  }
  visibility(id) { return this.getLayer(id)?.layout?.visibility ?? 'visible'; }
}

// Vue minimale autour de la carte.
export const fakeView = (map) => ({ getMaplibreMap: () => map, bringPathLayersToFront() {} });
