// Types géographiques du front : coordonnée, point écran et emprise. Aucun accès à la page.

export const EARTH_RADIUS_M = 6371008.8;
export const MAX_MERCATOR_LAT = 85.05112878;

const toNum = (v) => {
  const n = Number(v);
  return Number.isFinite(n) ? n : 0;
};

const RAD = Math.PI / 180;

// Longitude d'un point {lat, lng} ou {lat, lon}.
export const lngOf = (p) => p.lng ?? p.lon;

// Angle au centre (radians) entre deux points {lat, lng} (ou lon), formule de haversine : seul
// noyau sphérique du front, sur lequel utils/geo.js bâtit ses distances.
export function centralAngle(a, b) {
  const p1 = a.lat * RAD;
  const p2 = b.lat * RAD;
  const dp = p2 - p1;
  const dl = (lngOf(b) - lngOf(a)) * RAD;
  const h = Math.sin(dp / 2) ** 2 + Math.cos(p1) * Math.cos(p2) * Math.sin(dl / 2) ** 2;
  return 2 * Math.asin(Math.min(1, Math.sqrt(h)));
}

export class LatLng {
  constructor(lat, lng) {
    this.lat = toNum(lat);
    this.lng = toNum(lng);
  }

  equals(other, margin = 1e-9) {
    const o = latLng(other);
    return Math.abs(this.lat - o.lat) <= margin && Math.abs(this.lng - o.lng) <= margin;
  }

  // Distance de haversine en mètres.
  distanceTo(other) {
    return EARTH_RADIUS_M * centralAngle(this, latLng(other));
  }

  // Ordre GeoJSON : longitude, latitude.
  toArray() {
    return [this.lng, this.lat];
  }
}

export class Point {
  constructor(x, y) {
    this.x = toNum(x);
    this.y = toNum(y);
  }

  add(other) {
    const o = screenPoint(other);
    return new Point(this.x + o.x, this.y + o.y);
  }

  subtract(other) {
    const o = screenPoint(other);
    return new Point(this.x - o.x, this.y - o.y);
  }

  multiplyBy(k) {
    return new Point(this.x * k, this.y * k);
  }

  divideBy(k) {
    return new Point(this.x / k, this.y / k);
  }

  round() {
    return new Point(Math.round(this.x), Math.round(this.y));
  }

  distanceTo(other) {
    const o = screenPoint(other);
    return Math.hypot(this.x - o.x, this.y - o.y);
  }
}

// Une liste de points : son premier élément est une paire ou porte « lat ».
const isPointList = (v) =>
  Array.isArray(v) && v.length > 0 && (Array.isArray(v[0]) || (v[0] !== null && typeof v[0] === 'object' && 'lat' in v[0]));

export class LatLngBounds {
  constructor(a, b) {
    this._south = Infinity;
    this._west = Infinity;
    this._north = -Infinity;
    this._east = -Infinity;
    if (a !== undefined && a !== null) this.extend(a);
    if (b !== undefined && b !== null) this.extend(b);
  }

  extend(value) {
    if (value instanceof LatLngBounds) {
      if (value.isValid()) {
        this.extend(value.getSouthWest());
        this.extend(value.getNorthEast());
      }
      return this;
    }
    if (isPointList(value)) {
      for (const p of value) this.extend(p);
      return this;
    }
    const p = latLng(value);
    this._south = Math.min(this._south, p.lat);
    this._north = Math.max(this._north, p.lat);
    this._west = Math.min(this._west, p.lng);
    this._east = Math.max(this._east, p.lng);
    return this;
  }

  isValid() {
    return Number.isFinite(this._south) && Number.isFinite(this._west);
  }

  getSouth() { return this._south; }
  getNorth() { return this._north; }
  getWest() { return this._west; }
  getEast() { return this._east; }
  getSouthWest() { return new LatLng(this._south, this._west); }
  getSouthEast() { return new LatLng(this._south, this._east); }
  getNorthWest() { return new LatLng(this._north, this._west); }
  getNorthEast() { return new LatLng(this._north, this._east); }

  getCenter() {
    return new LatLng((this._south + this._north) / 2, (this._west + this._east) / 2);
  }

  contains(value) {
    const p = latLng(value);
    return p.lat >= this._south && p.lat <= this._north && p.lng >= this._west && p.lng <= this._east;
  }

  pad(ratio) {
    const dLat = (this._north - this._south) * ratio;
    const dLng = (this._east - this._west) * ratio;
    return new LatLngBounds([
      [this._south - dLat, this._west - dLng],
      [this._north + dLat, this._east + dLng],
    ]);
  }

  toBBoxString() {
    return [this._west, this._south, this._east, this._north].join(',');
  }
}

export function latLng(a, b) {
  if (a instanceof LatLng) return a;
  if (Array.isArray(a)) return new LatLng(a[0], a[1]);
  if (a !== null && typeof a === 'object') {
    const lat = a.lat ?? a.latitude;
    const lng = a.lng ?? a.lon ?? a.longitude;
    return new LatLng(lat, lng);
  }
  return new LatLng(a, b);
}

export function screenPoint(x, y) {
  if (x instanceof Point) return x;
  if (Array.isArray(x)) return new Point(x[0], x[1]);
  if (x !== null && typeof x === 'object') return new Point(x.x, x.y);
  return new Point(x, y);
}

export function latLngBounds(a, b) {
  if (a instanceof LatLngBounds) return a;
  return new LatLngBounds(a, b);
}

export function clampLat(lat) {
  const v = toNum(lat);
  return Math.max(-MAX_MERCATOR_LAT, Math.min(MAX_MERCATOR_LAT, v));
}
