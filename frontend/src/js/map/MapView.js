// La carte unique de l'application, sur MapLibre GL JS : positions LatLng dans les événements et
// les conversions, objets de carte qui survivent aux remplacements de style, détection partagée
// des couches interactives, navigation molette et pavé tactile du bureau, garde de perte WebGL.
import { Evented } from './Evented.js';
import { WheelGestureClassifier } from './WheelGestureClassifier.js';
import { GLYPHS_URL } from '../config.js';
import { LatLng, LatLngBounds, Point, latLng, screenPoint, MAX_MERCATOR_LAT } from './geometry.js';

export const PATH_SOURCE_ID = 'skarvel-paths';
export const BACKGROUND_LAYER_ID = 'skarvel-background';
export const BACKGROUND_COLOR = '#0a0f1a';
export const ZOOM_EASE_MS = 260;
export const ZOOM_TARGET_RESET_MS = ZOOM_EASE_MS + 40;
export const CONTEXT_RESTORE_DELAY_MS = 1200;

// Style vide posé à la construction.
export function emptyStyle() {
  return {
    version: 8,
    glyphs: GLYPHS_URL,
    sources: {},
    layers: [{ id: BACKGROUND_LAYER_ID, type: 'background', paint: { 'background-color': BACKGROUND_COLOR } }],
  };
}

const RAD = Math.PI / 180;
const DEG = 180 / Math.PI;

// Web Mercator sur un monde de 512 × 2^zoom pixels, latitude bornée à ±85,05112878°.
export function projectLatLng(position, zoom) {
  const p = latLng(position);
  const size = 512 * 2 ** zoom;
  const lat = Math.max(-MAX_MERCATOR_LAT, Math.min(MAX_MERCATOR_LAT, p.lat));
  const x = ((p.lng + 180) / 360) * size;
  const y = ((1 - Math.log(Math.tan(Math.PI / 4 + (lat * RAD) / 2)) / Math.PI) / 2) * size;
  return new Point(x, y);
}

export function unprojectPoint(point, zoom) {
  const p = screenPoint(point);
  const size = 512 * 2 ** zoom;
  const lng = (p.x / size) * 360 - 180;
  const lat = Math.atan(Math.sinh(Math.PI * (1 - (2 * p.y) / size))) * DEG;
  return new LatLng(lat, lng);
}

// Valeur d'un cran de molette en pixels : ligne × 16, page × max(1, côté de page).
export function wheelDeltaPixels(event, pageSize) {
  const mode = Number(event.deltaMode) || 0;
  const factor = mode === 1 ? 16 : mode === 2 ? Math.max(1, Number(pageSize) || 0) : 1;
  return new Point((Number(event.deltaX) || 0) * factor, (Number(event.deltaY) || 0) * factor);
}

export function wheelZoomDelta(deltaY, sensitivity = 1) {
  const d = (-deltaY * sensitivity) / 100;
  return Math.max(-0.5, Math.min(0.5, d));
}

const easeOutCubic = (t) => 1 - (1 - t) ** 3;

const toLngLat = (position) => {
  const p = latLng(position);
  return [p.lng, p.lat];
};

// Molette et pavé tactile du bureau : zoom doux autour du pointeur, déplacement au pavé.
export class DesktopTrackpadNavigation {
  constructor(view, { sensitivity = 1 } = {}) {
    this.view = view;
    this.sensitivity = sensitivity;
    this._target = null;
    this._targetTimer = null;
    this._enabled = false;
    this._classifier = new WheelGestureClassifier({
      onWheel: (input) => this._zoom(input.deltaY, input.clientX, input.clientY),
      onTrackpad: (input) => this._pan(input.deltaX, input.deltaY),
    });
    this._onWheel = (e) => this._handleWheel(e);
  }

  enable() {
    if (this._enabled) return;
    this._enabled = true;
    this.view.getContainer().addEventListener('wheel', this._onWheel, { capture: true, passive: false });
  }

  disable() {
    if (!this._enabled) return;
    this._enabled = false;
    this.view.getContainer().removeEventListener('wheel', this._onWheel, { capture: true });
    this._classifier.reset();
    clearTimeout(this._targetTimer);
    this._targetTimer = null;
    this._target = null;
  }

  _handleWheel(e) {
    const container = this.view.getContainer();
    const pageSize = Math.max(container.clientWidth || 0, container.clientHeight || 0);
    const delta = wheelDeltaPixels(e, pageSize);
    if (e.ctrlKey) {
      // pincement du pavé tactile : toujours un zoom
      this._classifier.reset();
      this._zoom(delta.y, e.clientX, e.clientY);
    } else {
      this._classifier.handle(e, delta);
    }
    e.preventDefault();
    e.stopPropagation();
    e.stopImmediatePropagation();
  }

  _pan(dx, dy) {
    const map = this.view.getMaplibreMap();
    map.stop();
    map.panBy([dx, dy], { duration: 0 });
  }

  _zoom(deltaY, clientX, clientY) {
    if (!deltaY) return;
    const view = this.view;
    const base = this._target ?? view.getZoom();
    const target = Math.max(view.getMinZoom(), Math.min(view.getMaxZoom(), base + wheelZoomDelta(deltaY, this.sensitivity)));
    this._target = target;
    const rect = view.getContainer().getBoundingClientRect();
    const around = view.getMaplibreMap().unproject([clientX - rect.left, clientY - rect.top]);
    view.getMaplibreMap().easeTo({ zoom: target, around, duration: ZOOM_EASE_MS, easing: easeOutCubic });
    clearTimeout(this._targetTimer);
    this._targetTimer = setTimeout(() => {
      this._targetTimer = null;
      this._target = null;
    }, ZOOM_TARGET_RESET_MS);
  }
}

const HOVER_TYPES = ['mousemove', 'mouseover', 'mouseout'];
const DISCRETE_TYPES = ['click', 'dblclick', 'mousedown', 'mouseup', 'contextmenu'];

const splitTypes = (types) => String(types ?? '').split(/\s+/).filter(Boolean);

export class MapView {
  constructor(container, options = {}) {
    const lib = globalThis.maplibregl;
    if (!lib || typeof lib.Map !== 'function') throw new Error('bibliothèque de carte absente');
    const mobile = typeof document !== 'undefined' && document.documentElement.classList.contains('is-mobile');
    const center = latLng(options.center ?? [0, 0]);
    const smooth = Boolean(options.smoothWheelZoom);
    const nativeOptions = {
      container,
      style: options.style ?? emptyStyle(),
      center: [center.lng, center.lat],
      zoom: options.zoom ?? 0,
      minZoom: options.minZoom ?? 0,
      maxZoom: options.maxZoom ?? 22,
      attributionControl: options.attributionControl === false ? false : { compact: true },
      dragRotate: false,
      pitchWithRotate: false,
      touchPitch: false,
      renderWorldCopies: false,
      doubleClickZoom: options.doubleClickZoom !== false,
      scrollZoom: !(options.scrollWheelZoom === false && !smooth),
    };
    // Styles construits par l'application : la validation complète peut être sautée.
    if (options.validateStyle === false) nativeOptions.validateStyle = false;
    // Trois niveaux de zoom de tuiles gardés au lieu de cinq : sous le rendu logiciel, chaque
    // tuile gardée tient sa texture en mémoire centrale ; elles reviennent du cache HTTP.
    nativeOptions.maxTileCacheZoomLevels = 3;
    if (mobile) nativeOptions.fadeDuration = 0;
    this._map = new lib.Map(nativeOptions);
    this._map.touchZoomRotate?.disableRotation?.();

    const dragPan = this._map.dragPan;
    this.dragging = {
      enable: () => dragPan.enable(),
      disable: () => dragPan.disable(),
      enabled: () => dragPan.isEnabled(),
    };
    this.boxZoom = this._map.boxZoom;

    this._objects = new Set();
    this._pathFeatures = new Map();
    this._hitTargets = new Map();
    this._hovered = new Set();
    this._bindings = new Map();
    this._hitInstalled = false;
    this._pinnedPopup = null;

    this._map.on('style.load', () => this._installObjects());
    this._setupAttribution();
    this._setupContextGuard();

    this.trackpadNavigation = null;
    if (smooth && !mobile) {
      this.trackpadNavigation = new DesktopTrackpadNavigation(this, { sensitivity: options.smoothSensitivity ?? 1 });
      this.trackpadNavigation.enable();
    }
  }

  // --- événements natifs normalisés -------------------------------------------------------

  _normalize(e) {
    if (!e || typeof e !== 'object') return e;
    if (e.lngLat && typeof e.lngLat.lat === 'number') e.latlng = new LatLng(e.lngLat.lat, e.lngLat.lng);
    else if (e.latlng) e.latlng = latLng(e.latlng);
    if (e.point) e.containerPoint = new Point(e.point.x, e.point.y);
    e.originalEvent = e.originalEvent || e;
    return e;
  }

  _bind(types, fn, context, once) {
    if (typeof fn !== 'function') return this;
    for (const type of splitTypes(types)) {
      const entry = { fn, context };
      entry.wrapped = (e) => {
        if (once) this._unbindEntry(type, entry);
        return fn.call(context ?? this, this._normalize(e));
      };
      if (!this._bindings.has(type)) this._bindings.set(type, []);
      this._bindings.get(type).push(entry);
      this._map.on(type, entry.wrapped);
    }
    return this;
  }

  _unbindEntry(type, entry) {
    const list = this._bindings.get(type);
    if (!list) return;
    const i = list.indexOf(entry);
    if (i >= 0) list.splice(i, 1);
    this._map.off(type, entry.wrapped);
  }

  on(types, fn, context) {
    return this._bind(types, fn, context, false);
  }

  once(types, fn, context) {
    return this._bind(types, fn, context, true);
  }

  off(types, fn, context) {
    for (const type of splitTypes(types)) {
      const list = this._bindings.get(type);
      if (!list) continue;
      for (const entry of list.slice()) {
        if (fn !== undefined && fn !== null && entry.fn !== fn) continue;
        if (context !== undefined && entry.context !== context) continue;
        this._unbindEntry(type, entry);
      }
    }
    return this;
  }

  // --- détection partagée des couches interactives ------------------------------------------

  createHitTarget(layerId) {
    const existing = this._hitTargets.get(layerId);
    if (existing) return existing;
    return this._registerHitTarget(layerId, new Evented());
  }

  // Un objet de carte peut être sa propre cible (il reçoit alors les événements de ses couches).
  _registerHitTarget(layerId, target) {
    this._hitTargets.set(layerId, target);
    this._installHitDispatch();
    return target;
  }

  removeHitTarget(layerId) {
    const target = this._hitTargets.get(layerId);
    this._hitTargets.delete(layerId);
    if (target && ![...this._hitTargets.values()].includes(target)) this._hovered.delete(target);
  }

  _installHitDispatch() {
    if (this._hitInstalled) return;
    this._hitInstalled = true;
    this._map.on('mousemove', (e) => this._dispatchHover(this._normalize(e)));
    this._map.on('mouseout', (e) => this._dispatchLeave(this._normalize(e)));
    for (const type of DISCRETE_TYPES) this._map.on(type, (e) => this._dispatchDiscrete(this._normalize(e)));
  }

  _candidates(types) {
    const out = [];
    for (const [layerId, target] of this._hitTargets) {
      if (!types.some((t) => target.hasListeners(t))) continue;
      let exists = false;
      try {
        exists = Boolean(this._map.getLayer(layerId));
      } catch {
        exists = false;
      }
      if (exists) out.push(layerId);
    }
    return out;
  }

  // Une seule requête de rendu pour toutes les couches candidates ; cibles servies de la plus
  // haute à la plus basse, chacune une fois avec ses entités.
  _hits(e, layers) {
    let features = [];
    try {
      features = this._map.queryRenderedFeatures([e.point.x, e.point.y], { layers }) || [];
    } catch {
      features = [];
    }
    const byTarget = new Map();
    for (const f of features) {
      const target = this._hitTargets.get(f.layer?.id);
      if (!target) continue;
      if (!byTarget.has(target)) byTarget.set(target, []);
      byTarget.get(target).push(f);
    }
    return byTarget;
  }

  _dispatchHover(e) {
    if (!this._hitTargets.size || !e.point) return;
    const layers = this._candidates(HOVER_TYPES);
    const hits = layers.length ? this._hits(e, layers) : new Map();
    if (!hits.size && !this._hovered.size) return;
    for (const target of [...this._hovered]) {
      if (!hits.has(target)) target.fire('mouseout', { ...e });
    }
    for (const [target, features] of hits) {
      if (!this._hovered.has(target)) target.fire('mouseover', { ...e, features });
      target.fire('mousemove', { ...e, features });
    }
    this._hovered = new Set(hits.keys());
  }

  _dispatchLeave(e) {
    const hovered = [...this._hovered];
    this._hovered = new Set();
    for (const target of hovered) target.fire('mouseout', { ...e });
  }

  _dispatchDiscrete(e) {
    if (!this._hitTargets.size || !e.point) return;
    const layers = this._candidates([e.type]);
    if (!layers.length) return;
    const hits = this._hits(e, layers);
    const dom = e.originalEvent;
    for (const [target, features] of hits) {
      const before = Boolean(dom && dom.defaultPrevented);
      target.fire(e.type, { ...e, features });
      if (!before && dom && dom.defaultPrevented) break;
    }
  }

  // --- objets de carte -------------------------------------------------------------------

  addLayer(object) {
    if (!object || this._objects.has(object)) return this;
    this._objects.add(object);
    object._map = this;
    object.onAdd?.(this);
    return this;
  }

  removeLayer(object) {
    if (!object || !this._objects.has(object)) return this;
    this._objects.delete(object);
    object.onRemove?.(this);
    object._map = null;
    return this;
  }

  hasLayer(object) {
    return this._objects.has(object);
  }

  _installObjects() {
    for (const object of [...this._objects]) {
      try {
        object._install?.();
      } catch (err) {
        console.warn('[carte] objet non réinstallé:', err);
      }
    }
  }

  // Entité d'un tracé dans la source partagée ; la source est créée quand elle manque.
  _setPathFeature(id, feature) {
    this._pathFeatures.set(id, { ...feature, properties: { ...(feature.properties || {}), _src: id } });
    this._writePathSource();
  }

  _removePathFeature(id) {
    if (!this._pathFeatures.delete(id)) return;
    this._writePathSource();
  }

  _pathData() {
    return { type: 'FeatureCollection', features: [...this._pathFeatures.values()] };
  }

  // Lance une erreur quand le style n'est pas prêt : l'appelant se tait, le prochain style.load
  // réinstallera.
  _writePathSource() {
    const source = this._map.getSource(PATH_SOURCE_ID);
    if (source) source.setData(this._pathData());
    else this._map.addSource(PATH_SOURCE_ID, { type: 'geojson', data: this._pathData() });
  }

  bringPathLayersToFront() {
    for (const object of this._objects) {
      if (typeof object._layerIds !== 'function') continue;
      for (const id of object._layerIds()) {
        try {
          if (this._map.getLayer(id)) this._map.moveLayer(id);
        } catch {
          // style en cours de remplacement
        }
      }
    }
  }

  // --- garde de perte du contexte WebGL --------------------------------------------------

  _setupContextGuard() {
    const canvas = this._map.getCanvas?.();
    if (!canvas) return;
    this._contextTimer = null;
    // Un contexte perdu ne rend plus ses extensions : celle de restauration est prise d'avance.
    const loseContextExtension = () => {
      try {
        const gl = canvas.getContext('webgl2') || canvas.getContext('webgl');
        return gl?.getExtension('WEBGL_lose_context') ?? null;
      } catch {
        return null;
      }
    };
    let extension = loseContextExtension();
    canvas.addEventListener('webglcontextlost', () => {
      document.dispatchEvent(new CustomEvent('skarvel:webgl-context-lost'));
      clearTimeout(this._contextTimer);
      this._contextTimer = setTimeout(() => {
        this._contextTimer = null;
        try {
          (extension ?? loseContextExtension())?.restoreContext();
        } catch {
          // la restauration forcée peut échouer : l'événement a prévenu l'application
        }
      }, CONTEXT_RESTORE_DELAY_MS);
    });
    canvas.addEventListener('webglcontextrestored', () => {
      clearTimeout(this._contextTimer);
      this._contextTimer = null;
      extension = loseContextExtension() ?? extension;
      try {
        this._map.resize();
        this._map.triggerRepaint();
      } catch {
        // le peintre est reconstruit par la bibliothèque
      }
      document.dispatchEvent(new CustomEvent('skarvel:webgl-context-restored'));
    });
  }

  // --- crédits : seul le pilote les ouvre ------------------------------------------------

  _setupAttribution() {
    const root = this._map.getContainer?.();
    const el = root?.querySelector?.('.maplibregl-ctrl-attrib');
    if (!el) return;
    el.classList.add('skarvel-attribution');
    const button = el.querySelector('.maplibregl-ctrl-attrib-button');
    if (!button) return;
    button.setAttribute('aria-expanded', 'false');
    button.addEventListener(
      'click',
      (e) => {
        e.preventDefault();
        e.stopImmediatePropagation();
        const open = !el.classList.contains('skarvel-attribution-open');
        el.classList.toggle('skarvel-attribution-open', open);
        if (open) el.setAttribute('open', '');
        else el.removeAttribute('open');
        el.classList.toggle('maplibregl-compact-show', open);
        button.setAttribute('aria-expanded', open ? 'true' : 'false');
      },
      { capture: true },
    );
  }

  // --- relais vers la carte native -------------------------------------------------------

  getMaplibreMap() {
    return this._map;
  }

  getContainer() {
    return this._map.getContainer();
  }

  getCanvas() {
    return this._map.getCanvas?.() ?? null;
  }

  getCanvasContainer() {
    return this._map.getCanvasContainer();
  }

  addControl(control, position) {
    this._map.addControl(control, position);
    return this;
  }

  removeControl(control) {
    this._map.removeControl(control);
    return this;
  }

  setStyle(style, options) {
    this._map.setStyle(style, options);
    return this;
  }

  isStyleLoaded() {
    return this._map.isStyleLoaded();
  }

  loaded() {
    return this._map.loaded();
  }

  resize() {
    this._map.resize();
    return this;
  }

  stop() {
    this._map.stop();
    return this;
  }

  getCenter() {
    const c = this._map.getCenter();
    return new LatLng(c.lat, c.lng);
  }

  getZoom() {
    return this._map.getZoom();
  }

  getMinZoom() {
    return this._map.getMinZoom();
  }

  getMaxZoom() {
    return this._map.getMaxZoom();
  }

  setMinZoom(z) {
    this._map.setMinZoom(z);
    return this;
  }

  setMaxZoom(z) {
    this._map.setMaxZoom(z);
    return this;
  }

  // Seul animate: false ajoute une durée (0) : une durée indéfinie bloquerait la caméra.
  setZoom(z, { animate } = {}) {
    this._map.easeTo({ zoom: z, ...(animate === false ? { duration: 0 } : {}) });
    return this;
  }

  setView(center, zoom, { animate } = {}) {
    this._map.easeTo({
      center: toLngLat(center),
      zoom: zoom ?? this.getZoom(),
      ...(animate === false ? { duration: 0 } : {}),
    });
    return this;
  }

  panBy(offset, { animate } = {}) {
    const p = screenPoint(offset);
    this._map.panBy([p.x, p.y], animate === false ? { duration: 0 } : {});
    return this;
  }

  flyTo(center, zoom, options = {}) {
    if (center && typeof center === 'object' && !Array.isArray(center) && !(center instanceof LatLng) && 'center' in center) {
      this._map.flyTo(center);
      return this;
    }
    this._map.flyTo({ ...options, center: toLngLat(center), zoom: zoom ?? this.getZoom() });
    return this;
  }

  getBounds() {
    const b = this._map.getBounds();
    const sw = b.getSouthWest();
    const ne = b.getNorthEast();
    return new LatLngBounds([sw.lat, sw.lng], [ne.lat, ne.lng]);
  }

  getSize() {
    const el = this.getContainer();
    return new Point(el.clientWidth, el.clientHeight);
  }

  latLngToContainerPoint(position) {
    const p = this._map.project(toLngLat(position));
    return new Point(p.x, p.y);
  }

  containerPointToLatLng(point) {
    const p = screenPoint(point);
    const ll = this._map.unproject([p.x, p.y]);
    return new LatLng(ll.lat, ll.lng);
  }

  project(position, zoom) {
    return projectLatLng(position, zoom ?? this.getZoom());
  }

  unproject(point, zoom) {
    return unprojectPoint(point, zoom ?? this.getZoom());
  }
}
