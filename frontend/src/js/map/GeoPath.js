// Tracés de la carte (lignes, rectangles, cercles) : une entité chacun dans la source partagée
// « skarvel-paths », une ou deux couches filtrées sur son identifiant, réinstallées à chaque
// style.load, peinture tirée des options.
import { latLng, latLngBounds } from './geometry.js';
import { MapObject } from './MapObject.js';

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
