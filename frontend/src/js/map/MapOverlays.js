// Objets que l'application pose sur la carte unique : groupes, tracés (lignes, rectangles,
// cercles) et marqueurs HTML avec infobulles et popups. Ils se réinstallent à chaque style.load.
// Tous les tracés partagent la source GeoJSON « skarvel-paths », une ou deux couches chacun.
import { Evented } from './Evented.js';
import { LatLng, latLng, latLngBounds } from './geometry.js';

let objectCounter = 0;

export class MapObject extends Evented {
  constructor(options = {}) {
    super();
    this.options = { ...options };
    this._map = null;
    this._parent = null;
    this.id = `skarvel-object-${++objectCounter}`;
  }

  addTo(target) {
    target.addLayer(this);
    return this;
  }

  remove() {
    if (this._parent) this._parent.removeLayer(this);
    if (this._map) this._map.removeLayer(this);
    return this;
  }

  onAdd() {}

  onRemove() {}

  _install() {}
}

export class LayerGroup extends MapObject {
  constructor(objects = [], options = {}) {
    super(options);
    this._children = new Set();
    for (const o of objects || []) this.addLayer(o);
  }

  addLayer(object) {
    if (!object || this._children.has(object)) return this;
    this._children.add(object);
    object._parent = this;
    if (this._map) this._map.addLayer(object);
    return this;
  }

  removeLayer(object) {
    if (!object || !this._children.has(object)) return this;
    this._children.delete(object);
    if (object._parent === this) object._parent = null;
    if (this._map && this._map.hasLayer(object)) this._map.removeLayer(object);
    return this;
  }

  clearLayers() {
    for (const o of [...this._children]) this.removeLayer(o);
    return this;
  }

  eachLayer(fn, context) {
    for (const o of [...this._children]) fn.call(context, o);
    return this;
  }

  hasLayer(object) {
    return this._children.has(object);
  }

  getLayers() {
    return [...this._children];
  }

  onAdd(view) {
    for (const o of this._children) view.addLayer(o);
  }

  onRemove(view) {
    for (const o of this._children) view.removeLayer(o);
  }
}

const PATH_DEFAULTS = {
  color: '#3388ff',
  weight: 3,
  opacity: 1,
  fillOpacity: 0.2,
  radius: 6,
  lineCap: 'round',
  lineJoin: 'round',
};

// La bibliothèque exclut de la détection une géométrie entièrement transparente : un tracé
// interactif invisible est peint en noir à opacité 0,001.
function hitColor(color, interactive) {
  return interactive && String(color).trim().toLowerCase() === 'transparent' ? '#000000' : color;
}

function hitOpacity(value, interactive) {
  const n = Number(value);
  return interactive && !(n > 0) ? 0.001 : n;
}

export function pathPaint(kind, options) {
  const o = { ...PATH_DEFAULTS, ...options };
  const interactive = Boolean(o.interactive);
  const color = hitColor(o.color, interactive);
  const fillColor = hitColor(o.fillColor ?? o.color, interactive);
  const opacity = hitOpacity(o.opacity, interactive);
  const fillOpacity = hitOpacity(o.fillOpacity, interactive);
  if (kind === 'circle') {
    return {
      circle: {
        'circle-radius': Number(o.radius),
        'circle-color': fillColor,
        'circle-opacity': fillOpacity,
        'circle-stroke-color': color,
        'circle-stroke-width': Number(o.weight),
        'circle-stroke-opacity': opacity,
      },
    };
  }
  const line = { 'line-color': color, 'line-width': Number(o.weight), 'line-opacity': opacity };
  if (kind === 'polyline' && o.dashArray) {
    const dashes = String(o.dashArray).split(',').map((s) => Number(s.trim())).filter((n) => Number.isFinite(n));
    if (dashes.length) line['line-dasharray'] = dashes;
  }
  const out = { line };
  if (kind === 'rectangle') out.fill = { 'fill-color': fillColor, 'fill-opacity': fillOpacity };
  return out;
}

export class GeoPath extends MapObject {
  constructor(kind, geometry, options = {}) {
    super(options);
    this.kind = kind;
    this._geometry = geometry;
  }

  _fillId() {
    return `${this.id}-fill`;
  }

  _layerIds() {
    return this.kind === 'rectangle' ? [this._fillId(), this.id] : [this.id];
  }

  _feature() {
    let geometry;
    if (this.kind === 'circle') {
      geometry = { type: 'Point', coordinates: this._geometry.toArray() };
    } else if (this.kind === 'rectangle') {
      const b = this._geometry;
      const sw = [b.getWest(), b.getSouth()];
      const nw = [b.getWest(), b.getNorth()];
      const ne = [b.getEast(), b.getNorth()];
      const se = [b.getEast(), b.getSouth()];
      geometry = { type: 'Polygon', coordinates: [[sw, nw, ne, se, sw]] };
    } else {
      geometry = { type: 'LineString', coordinates: this._geometry.map((p) => p.toArray()) };
    }
    return { type: 'Feature', properties: { _src: this.id }, geometry };
  }

  _native() {
    return this._map ? this._map.getMaplibreMap() : null;
  }

  onAdd() {
    this._install();
  }

  // Installation à l'ajout et à chaque style.load ; un refus de la bibliothèque (style pas
  // encore chargé) est tu : le prochain style.load réinstalle.
  _install() {
    const view = this._map;
    const map = this._native();
    if (!view || !map) return;
    try {
      if (map.getLayer(this.id)) {
        this._registerHits();
        return;
      }
    } catch {
      return;
    }
    try {
      view._setPathFeature(this.id, this._feature());
    } catch {
      return;
    }
    try {
      const filter = ['==', ['get', '_src'], this.id];
      const paint = pathPaint(this.kind, this.options);
      const source = 'skarvel-paths';
      if (this.kind === 'circle') {
        map.addLayer({ id: this.id, type: 'circle', source, filter, paint: paint.circle });
      } else {
        if (this.kind === 'rectangle') {
          map.addLayer({ id: this._fillId(), type: 'fill', source, filter, paint: paint.fill });
        }
        const o = { ...PATH_DEFAULTS, ...this.options };
        const layout = this.kind === 'polyline' ? { 'line-cap': o.lineCap, 'line-join': o.lineJoin } : {};
        map.addLayer({ id: this.id, type: 'line', source, filter, layout, paint: paint.line });
      }
    } catch {
      return;
    }
    this._registerHits();
  }

  _registerHits() {
    for (const id of this._layerIds()) this._map._registerHitTarget(id, this);
  }

  onRemove(view) {
    const map = view.getMaplibreMap();
    for (const id of this._layerIds()) {
      view.removeHitTarget(id);
      try {
        if (map.getLayer(id)) map.removeLayer(id);
      } catch {
        // style en cours de remplacement
      }
    }
    try {
      view._removePathFeature(this.id);
    } catch {
      // la source disparaîtra avec le style
    }
  }

  _repaint() {
    const view = this._map;
    const map = this._native();
    if (!view || !map) return;
    try {
      view._setPathFeature(this.id, this._feature());
    } catch {
      return;
    }
    try {
      if (!map.getLayer(this.id)) return;
      const paint = pathPaint(this.kind, this.options);
      const main = paint.circle ?? paint.line;
      for (const [k, v] of Object.entries(main)) map.setPaintProperty(this.id, k, v);
      if (paint.fill && map.getLayer(this._fillId())) {
        for (const [k, v] of Object.entries(paint.fill)) map.setPaintProperty(this._fillId(), k, v);
      }
    } catch {
      // style en cours de remplacement : le prochain style.load repeint
    }
  }

  setStyle(options = {}) {
    Object.assign(this.options, options);
    this._repaint();
    return this;
  }

  setLatLng(position) {
    this._geometry = latLng(position);
    this._repaint();
    return this;
  }

  getLatLng() {
    return this._geometry;
  }

  setLatLngs(positions) {
    this._geometry = (positions || []).map((p) => latLng(p));
    this._repaint();
    return this;
  }

  getLatLngs() {
    return this._geometry;
  }

  setBounds(bounds) {
    this._geometry = latLngBounds(bounds);
    this._repaint();
    return this;
  }

  getBounds() {
    if (this.kind === 'rectangle') return this._geometry;
    if (this.kind === 'circle') return latLngBounds(this._geometry, this._geometry);
    return latLngBounds(this._geometry);
  }

  // Façade de style limitée au curseur, posé sur le canevas de la carte.
  getElement() {
    const canvas = this._map?.getCanvas?.();
    if (!canvas) return null;
    return {
      style: {
        setProperty(name, value) {
          if (name === 'cursor') canvas.style.setProperty('cursor', value);
        },
        removeProperty(name) {
          if (name === 'cursor') canvas.style.removeProperty('cursor');
        },
      },
    };
  }
}

// Options de popup sans clé indéfinie (elles écraseraient les valeurs par défaut de la bibliothèque).
function popupOptions(base, options) {
  const out = { ...base };
  if (options.className) out.className = options.className;
  if (options.maxWidth) out.maxWidth = options.maxWidth;
  return out;
}

const MARKER_EVENTS = [
  ['click', 'click'],
  ['dblclick', 'dblclick'],
  ['mousedown', 'mousedown'],
  ['mouseup', 'mouseup'],
  ['mouseenter', 'mouseover'],
  ['mouseleave', 'mouseout'],
  ['contextmenu', 'contextmenu'],
];

export class MarkerLayer extends MapObject {
  constructor(position, options = {}) {
    super(options);
    this._latlng = latLng(position);
    this._marker = null;
    this._element = null;
    this._tooltipDef = null;
    this._popupDef = null;
    this._tooltip = null;
    this._pinned = null;
    this._closeTimer = null;
  }

  _icon() {
    return this.options.icon || {};
  }

  _buildElement() {
    const icon = this._icon();
    const el = document.createElement('div');
    el.className = icon.className || 'skarvel-marker';
    if (icon.html !== undefined && icon.html !== null) el.innerHTML = icon.html;
    if (icon.iconUrl) {
      const img = document.createElement('img');
      img.src = icon.iconUrl;
      img.alt = '';
      el.appendChild(img);
    }
    if (Array.isArray(icon.iconSize)) {
      el.style.width = `${icon.iconSize[0]}px`;
      el.style.height = `${icon.iconSize[1]}px`;
    }
    if (this.options.opacity !== undefined) el.style.opacity = String(this.options.opacity);
    if (this.options.interactive === false) el.style.pointerEvents = 'none';
    if (this.options.zIndexOffset !== undefined) el.style.zIndex = String(this.options.zIndexOffset);
    return el;
  }

  _offset() {
    const icon = this._icon();
    if (!Array.isArray(icon.iconAnchor)) return [0, 0];
    const [w, h] = Array.isArray(icon.iconSize) ? icon.iconSize : [0, 0];
    return [w / 2 - icon.iconAnchor[0], h / 2 - icon.iconAnchor[1]];
  }

  onAdd(view) {
    const lib = globalThis.maplibregl;
    const el = this._buildElement();
    this._element = el;
    this._marker = new lib.Marker({ element: el, draggable: Boolean(this.options.draggable), anchor: 'center', offset: this._offset() })
      .setLngLat(this._latlng.toArray())
      .addTo(view.getMaplibreMap());
    for (const type of ['dragstart', 'drag', 'dragend']) {
      this._marker.on(type, (e) => {
        const ll = this._marker.getLngLat();
        this._latlng = new LatLng(ll.lat, ll.lng);
        this.fire(type, { latlng: this._latlng, originalEvent: e });
      });
    }
    for (const [domType, type] of MARKER_EVENTS) {
      el.addEventListener(domType, (e) => this.fire(type, { originalEvent: e, latlng: this._latlng }));
    }
    this._bindTooltipHandlers();
    this._bindPopupHandlers();
  }

  onRemove(view) {
    this._closeTooltip();
    if (this._pinned) {
      if (view._pinnedPopup === this._pinned) view._pinnedPopup = null;
      this._pinned.remove();
      this._pinned = null;
    }
    // Un marqueur déplaçable retiré pendant la diffusion d'un « mousedown » de la carte (une
    // reconstruction déclenchée par ce même appui) recevrait encore l'événement sans carte :
    // il est masqué tout de suite et retiré une fois la diffusion finie.
    const marker = this._marker;
    if (marker?.isDraggable?.()) {
      marker.getElement?.()?.style.setProperty('display', 'none');
      queueMicrotask(() => marker.remove());
    } else {
      marker?.remove();
    }
    this._marker = null;
    this._element = null;
  }

  // --- infobulle -----------------------------------------------------------------------

  bindTooltip(html, options = {}) {
    this._tooltipDef = { html, options: { closeDelay: 300, ...options } };
    this._bindTooltipHandlers();
    return this;
  }

  bindPopup(html, options = {}) {
    this._popupDef = { html, options: { closeButton: true, ...options } };
    this._bindPopupHandlers();
    return this;
  }

  _bindTooltipHandlers() {
    const el = this._element;
    if (!el || !this._tooltipDef || el._skarvelTooltipBound) return;
    el._skarvelTooltipBound = true;
    el.addEventListener('mouseenter', () => this._openTooltip());
    el.addEventListener('mouseleave', () => {
      if (!this._tooltipDef) return;
      if (this._tooltipDef.options.interactive) this._scheduleTooltipClose();
      else this._closeTooltip();
    });
  }

  _cancelTooltipClose() {
    clearTimeout(this._closeTimer);
    this._closeTimer = null;
  }

  _scheduleTooltipClose() {
    this._cancelTooltipClose();
    const delay = Number(this._tooltipDef?.options.closeDelay);
    this._closeTimer = setTimeout(() => {
      this._closeTimer = null;
      this._closeTooltip();
    }, Number.isFinite(delay) ? delay : 300);
  }

  _openTooltip() {
    this._cancelTooltipClose();
    if (!this._tooltipDef || !this._map || this._tooltip || this._pinned) return;
    const { html, options } = this._tooltipDef;
    const lib = globalThis.maplibregl;
    const popup = new lib.Popup(popupOptions({ closeButton: false, closeOnClick: Boolean(options.interactive), focusAfterOpen: false }, options))
      .setLngLat(this._latlng.toArray())
      .setHTML(html)
      .addTo(this._map.getMaplibreMap());
    this._tooltip = popup;
    popup.on('close', () => {
      if (this._tooltip === popup) this._tooltip = null;
    });
    if (options.interactive) {
      const pel = popup.getElement();
      pel.addEventListener('mouseenter', () => this._cancelTooltipClose());
      pel.addEventListener('mouseleave', () => this._scheduleTooltipClose());
    }
  }

  _closeTooltip() {
    this._cancelTooltipClose();
    const popup = this._tooltip;
    this._tooltip = null;
    popup?.remove();
  }

  // --- popup épinglée ------------------------------------------------------------------

  _bindPopupHandlers() {
    const el = this._element;
    if (!el || !this._popupDef || el._skarvelPopupBound) return;
    el._skarvelPopupBound = true;
    // Sans cet arrêt, le même clic atteindrait la carte, fermerait la popup et ajouterait un point.
    el.addEventListener('click', (e) => {
      e.stopPropagation();
      this._pinPopup();
    });
  }

  _pinPopup() {
    const view = this._map;
    if (!view || !this._popupDef) return;
    const { html, options } = this._popupDef;
    const tooltip = this._tooltip;
    let popup;
    if (tooltip && this._tooltipDef?.options.interactive && this._tooltipDef.html === html) {
      // l'infobulle interactive devient la popup telle quelle (ce que le pilote y a changé reste)
      this._cancelTooltipClose();
      this._tooltip = null;
      popup = tooltip;
    } else {
      this._closeTooltip();
      const lib = globalThis.maplibregl;
      popup = new lib.Popup(popupOptions({ closeButton: options.closeButton !== false, closeOnClick: true }, options))
        .setLngLat(this._latlng.toArray())
        .setHTML(html);
    }
    const previous = view._pinnedPopup;
    if (previous && previous !== popup) previous.remove();
    view._pinnedPopup = popup;
    this._pinned = popup;
    popup.on('close', () => {
      if (this._pinned === popup) this._pinned = null;
      if (view._pinnedPopup === popup) view._pinnedPopup = null;
    });
    if (!popup.isOpen()) popup.addTo(view.getMaplibreMap());
    this.fire('popupopen', { popup });
  }

  // --- position et apparence -----------------------------------------------------------

  setLatLng(position) {
    this._latlng = latLng(position);
    this._marker?.setLngLat(this._latlng.toArray());
    this._tooltip?.setLngLat(this._latlng.toArray());
    this._pinned?.setLngLat(this._latlng.toArray());
    return this;
  }

  getLatLng() {
    return this._latlng;
  }

  getElement() {
    return this._element;
  }

  setIcon(icon) {
    this.options.icon = icon;
    const view = this._map;
    if (view) {
      this.onRemove(view);
      this.onAdd(view);
    }
    return this;
  }

  setOpacity(opacity) {
    this.options.opacity = opacity;
    if (this._element) this._element.style.opacity = String(opacity);
    return this;
  }
}

export function createMarker(position, options) {
  return new MarkerLayer(position, options);
}

export function createCircleMarker(position, options) {
  return new GeoPath('circle', latLng(position), options);
}

export function createPolyline(positions, options) {
  return new GeoPath('polyline', (positions || []).map((p) => latLng(p)), options);
}

export function createRectangle(bounds, options) {
  return new GeoPath('rectangle', latLngBounds(bounds), options);
}

export function createLayerGroup(objects) {
  return new LayerGroup(objects);
}
