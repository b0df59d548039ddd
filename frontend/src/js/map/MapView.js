// La carte unique de l'application, sur MapLibre GL JS : positions LatLng dans les événements et
// les conversions, objets de carte qui survivent aux remplacements de style, relais vers la carte
// native. Détection partagée des couches (MapHitDispatch), molette et pavé tactile du bureau
// (DesktopTrackpadNavigation) et garde de perte WebGL (MapContextGuard) sont à part.
import { DesktopTrackpadNavigation } from './DesktopTrackpadNavigation.js';
import { MapHitDispatcher } from './MapHitDispatch.js';
import { installContextGuard } from './MapContextGuard.js';
import { GLYPHS_URL } from '../config.js';
import { LatLng, LatLngBounds, Point, latLng, screenPoint, MAX_MERCATOR_LAT } from './geometry.js';

export const PATH_SOURCE_ID = 'skarvel-paths';
export const BACKGROUND_LAYER_ID = 'skarvel-background';
export const BACKGROUND_COLOR = '#0a0f1a';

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

const toLngLat = (position) => {
  const p = latLng(position);
  return [p.lng, p.lat];
};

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
    this._bindings = new Map();
    this._hitDispatch = new MapHitDispatcher(this._map, (e) => this._normalize(e));
    this._pinnedPopup = null;

    this._map.on('style.load', () => this._installObjects());
    this._setupAttribution();
    installContextGuard(this._map);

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
    return this._hitDispatch.createHitTarget(layerId);
  }

  // Un objet de carte peut être sa propre cible (il reçoit alors les événements de ses couches).
  _registerHitTarget(layerId, target) {
    return this._hitDispatch._registerHitTarget(layerId, target);
  }

  removeHitTarget(layerId) {
    this._hitDispatch.removeHitTarget(layerId);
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
