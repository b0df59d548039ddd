// Carte MapLibre simulée pour les essais sous node : événements, style (couches et sources),
// requêtes de rendu scriptées, caméra qui note ses appels. La projection est linéaire (1° = 100 px).

export class FakeMap {
  constructor(options = {}) {
    this.options = options;
    this.listeners = new Map();
    this.once_ = new Map();
    this.layers = [];
    this.sources = new Map();
    this.styleReady = false;
    this.rendered = [];
    this.queries = 0;
    this.queryThrows = false;
    this.calls = [];
    this.zoom = options.zoom ?? 0;
    this.minZoom = options.minZoom ?? 0;
    this.maxZoom = options.maxZoom ?? 22;
    const center = options.center ?? [0, 0];
    this.center = { lng: center[0], lat: center[1] };
    this.dragPan = { enabled: true, enable() { this.enabled = true; }, disable() { this.enabled = false; }, isEnabled() { return this.enabled; } };
    this.boxZoom = { enabled: true, enable() { this.enabled = true; }, disable() { this.enabled = false; } };
    this.touchZoomRotate = { disableRotation() {} };
    this.container = options.containerElement ?? {
      clientWidth: 800,
      clientHeight: 600,
      classList: new Set(),
      addEventListener() {},
      removeEventListener() {},
      getBoundingClientRect: () => ({ left: 0, top: 0 }),
      querySelector: () => null,
    };
  }

  on(type, fn) {
    if (!this.listeners.has(type)) this.listeners.set(type, []);
    this.listeners.get(type).push(fn);
    return this;
  }

  once(type, fn) {
    if (!this.once_.has(type)) this.once_.set(type, []);
    this.once_.get(type).push(fn);
    return this;
  }

  off(type, fn) {
    for (const m of [this.listeners, this.once_]) {
      const list = m.get(type);
      if (list) m.set(type, list.filter((f) => f !== fn));
    }
    return this;
  }

  fire(type, event = {}) {
    const e = { type, target: this, ...event };
    for (const fn of [...(this.listeners.get(type) ?? [])]) fn(e);
    const once = this.once_.get(type) ?? [];
    this.once_.set(type, []);
    for (const fn of once) fn(e);
  }

  // Pointeur en (x, y) : événement de souris comme ceux de la bibliothèque.
  mouse(type, x, y, originalEvent = domEvent()) {
    this.fire(type, { point: { x, y }, lngLat: this.unproject([x, y]), originalEvent });
    return originalEvent;
  }

  // --- style ---
  setStyle(style) {
    this.calls.push(['setStyle', style]);
    this.layers = [...(style?.layers ?? [])];
    this.sources = new Map(Object.entries(style?.sources ?? {}).map(([k, v]) => [k, sourceOf(v)]));
    this.styleReady = true;
    queueMicrotask(() => this.fire('style.load'));
  }

  loadStyleNow(style = { layers: [], sources: {} }) {
    this.layers = [...style.layers];
    this.sources = new Map();
    this.styleReady = true;
    this.fire('style.load');
  }

  isStyleLoaded() {
    return this.styleReady;
  }

  _ready() {
    if (!this.styleReady) throw new Error('Style is not done loading');
  }

  getLayer(id) {
    return this.layers.find((l) => l.id === id);
  }

  addLayer(layer, before) {
    this._ready();
    if (this.getLayer(layer.id)) throw new Error(`layer ${layer.id} exists`);
    const i = before ? this.layers.findIndex((l) => l.id === before) : -1;
    if (i >= 0) this.layers.splice(i, 0, layer);
    else this.layers.push(layer);
  }

  removeLayer(id) {
    this.layers = this.layers.filter((l) => l.id !== id);
  }

  moveLayer(id) {
    const layer = this.getLayer(id);
    this.removeLayer(id);
    this.layers.push(layer);
  }

  setPaintProperty(id, key, value) {
    const layer = this.getLayer(id);
    layer.paint = { ...(layer.paint ?? {}), [key]: value };
  }

  getSource(id) {
    return this.sources.get(id);
  }

  addSource(id, spec) {
    this._ready();
    this.sources.set(id, sourceOf(spec));
  }

  removeSource(id) {
    this.sources.delete(id);
  }

  queryRenderedFeatures(point, { layers }) {
    this.queries++;
    if (this.queryThrows) throw new Error('style en cours de remplacement');
    return this.rendered.filter((f) => layers.includes(f.layer.id));
  }

  // --- caméra ---
  getZoom() { return this.zoom; }
  getMinZoom() { return this.minZoom; }
  getMaxZoom() { return this.maxZoom; }
  setMinZoom(z) { this.minZoom = z; }
  setMaxZoom(z) { this.maxZoom = z; }
  getCenter() { return this.center; }
  easeTo(options) {
    this.calls.push(['easeTo', options]);
    if ('zoom' in options) this.zoom = options.zoom;
  }
  flyTo(options) { this.calls.push(['flyTo', options]); }
  panBy(offset, options) { this.calls.push(['panBy', offset, options]); }
  stop() { this.calls.push(['stop']); }
  project([lng, lat]) { return { x: lng * 100, y: -lat * 100 }; }
  unproject([x, y]) { return { lng: x / 100, lat: -y / 100 }; }
  getContainer() { return this.container; }
  getCanvas() { return null; }
  getCanvasContainer() { return this.container; }
  addControl() {}
  resize() {}
}

function sourceOf(spec) {
  return { spec, data: spec?.data, setData(d) { this.data = d; } };
}

export function domEvent() {
  return {
    defaultPrevented: false,
    propagationStopped: false,
    preventDefault() { this.defaultPrevented = true; },
    stopPropagation() { this.propagationStopped = true; },
    stopImmediatePropagation() { this.propagationStopped = true; },
  };
}

// Espace de noms global minimal : la carte, et le document que la vue lit à sa construction.
export function installFakeMaplibre() {
  const created = [];
  globalThis.maplibregl = {
    Map: class extends FakeMap {
      constructor(options) {
        super(options);
        created.push(this);
      }
    },
  };
  if (!globalThis.document) {
    globalThis.document = Object.assign(new EventTarget(), {
      documentElement: { classList: { contains: () => false } },
    });
  }
  return created;
}
