// Filtre de Kalman à vitesse constante : lisse les positions GPS (~1 Hz) et donne à chaque image
// la pose extrapolée. Arithmétique scalaire, aucune dépendance au DOM.
import { clamp } from '../utils/math.js';

export const kProcessNoise = 2.0;
export const kMaxExtrapSeconds = 3.0;
export const kMinSpeedMps = 1.0;
export const kHeadingProcessNoise = 6.0;
// Écart entre la position prédite et le point reçu au-delà duquel le filtre repart du point :
// aucun avion ne s'écarte ainsi d'une trajectoire rectiligne en 5 s au plus (simulateur replacé,
// reprise après une longue coupure).
const kJumpResetM = 2000;

const DEG = Math.PI / 180;
const norm360 = (deg) => ((deg % 360) + 360) % 360;
// Écart de longitude ramené dans [−180, 180) : le plan local ne traverse pas le globe à l'antiméridien.
const wrap180 = (deg) => ((((deg + 180) % 360) + 360) % 360) - 180;

// Filtre à une dimension : position p, dérivée v, covariance 2 × 2.
export class Kalman1D {
  constructor() {
    this.p = 0; this.v = 0;
    this.p00 = 0; this.p01 = 0; this.p10 = 0; this.p11 = 0;
  }

  init(pos, vel, posVar, velVar) {
    this.p = pos; this.v = vel;
    this.p00 = posVar; this.p11 = velVar;
    this.p01 = 0; this.p10 = 0;
  }

  predict(dt, q) {
    this.p += this.v * dt;
    const a = this.p00 + dt * this.p10;
    const b = this.p01 + dt * this.p11;
    const dt2 = dt * dt;
    const dt3 = dt2 * dt;
    this.p00 = a + b * dt + (q * dt2 * dt2) / 4;
    this.p01 = b + (q * dt3) / 2;
    this.p10 = this.p10 + dt * this.p11 + (q * dt3) / 2;
    this.p11 = this.p11 + q * dt2;
  }

  updatePosition(z, r) {
    const y = z - this.p;
    const s = this.p00 + r;
    const k0 = this.p00 / s;
    const k1 = this.p10 / s;
    this.p += k0 * y;
    this.v += k1 * y;
    const { p00, p01 } = this;
    this.p00 = (1 - k0) * p00;
    this.p01 = (1 - k0) * p01;
    this.p10 -= k1 * p00;
    this.p11 -= k1 * p01;
  }

  updateRate(z, r) {
    const y = z - this.v;
    const s = this.p11 + r;
    const k0 = this.p01 / s;
    const k1 = this.p11 / s;
    this.p += k0 * y;
    this.v += k1 * y;
    const { p10, p11 } = this;
    this.p00 -= k0 * p10;
    this.p01 -= k0 * p11;
    this.p10 -= k1 * p10;
    this.p11 -= k1 * p11;
  }
}

export class CvTracker {
  static EARTH_RADIUS_M = 6378137.0;

  constructor({ q = kProcessNoise, qHeading = kHeadingProcessNoise } = {}) {
    this.q = q;
    this.qHeading = qHeading;
    this.east = new Kalman1D();
    this.north = new Kalman1D();
    this.track = new Kalman1D();
    this.lat0 = 0; this.lon0 = 0;
    this.mPerDegLat = 0; this.mPerDegLon = 0;
    this.lastFixSec = 0;
    this._initialized = false;
    this.trackInitialized = false;
    this.trackLastSec = 0;
  }

  get initialized() {
    return this._initialized;
  }

  setOrigin(lat, lon) {
    this.lat0 = lat;
    this.lon0 = lon;
    const r = CvTracker.EARTH_RADIUS_M;
    this.mPerDegLat = r * DEG;
    this.mPerDegLon = r * Math.cos(lat * DEG) * DEG;
  }

  toLatLon(east, north) {
    return {
      lat: this.lat0 + north / this.mPerDegLat,
      lon: wrap180(this.lon0 + (this.mPerDegLon ? east / this.mPerDegLon : 0)),
    };
  }

  // Nombre de fois où le filtre est reparti d'un point (saut inexplicable).
  get resets() {
    return this._resets ?? 0;
  }

  onGps({ lat, lon, accM, speed, speedAccM, headingDeg, headingAccDeg, hasVel: hasVelIn, tSec }) {
    // aucune valeur non finie n'entre dans le filtre
    if (![lat, lon, tSec].every(Number.isFinite) || Math.abs(lat) > 90) return;
    const hasVel = hasVelIn && Number.isFinite(speed) && Number.isFinite(headingDeg) && headingDeg >= 0;
    const rPos = clamp(Number.isFinite(accM) ? accM : 10, 3, 100) ** 2;
    const velVar = hasVel ? clamp(Number.isFinite(speedAccM) ? speedAccM : 2, 0.5, 50) ** 2 : 30 ** 2;
    const ve = hasVel ? speed * Math.sin(headingDeg * DEG) : 0;
    const vn = hasVel ? speed * Math.cos(headingDeg * DEG) : 0;
    const start = () => {
      this.setOrigin(lat, lon);
      this.east.init(0, ve, rPos, velVar);
      this.north.init(0, vn, rPos, velVar);
      this.lastFixSec = tSec;
      this._initialized = true;
      this.trackInitialized = false;
      this.updateTrack(headingDeg, headingAccDeg, hasVel, tSec);
    };
    if (!this._initialized) {
      start();
      return;
    }
    let dt = tSec - this.lastFixSec;
    if (!(dt > 0)) dt = 0.001;
    if (dt > 5) dt = 5;
    this.east.predict(dt, this.q);
    this.north.predict(dt, this.q);
    const e = wrap180(lon - this.lon0) * this.mPerDegLon;
    const n = (lat - this.lat0) * this.mPerDegLat;
    if (!(Math.hypot(e - this.east.p, n - this.north.p) <= kJumpResetM)) {
      this._resets = this.resets + 1;
      start();
      return;
    }
    this.east.updatePosition(e, rPos);
    this.north.updatePosition(n, rPos);
    if (hasVel) {
      this.east.updateRate(ve, velVar);
      this.north.updateRate(vn, velVar);
    }
    this.lastFixSec = tSec;
    const origin = this.toLatLon(this.east.p, this.north.p);
    this.setOrigin(origin.lat, origin.lon);
    this.east.p = 0;
    this.north.p = 0;
    this.updateTrack(headingDeg, headingAccDeg, hasVel, tSec);
  }

  updateTrack(headingDeg, headingAccDeg, hasVel, tSec) {
    if (!hasVel || !(headingDeg >= 0)) return;
    const r = clamp(Number.isFinite(headingAccDeg) ? headingAccDeg : 10, 2, 45) ** 2;
    const dth = tSec - this.trackLastSec;
    if (!this.trackInitialized || dth > 3) {
      this.track.init(headingDeg, 0, r, 30 ** 2);
    } else {
      this.track.predict(dth, this.qHeading);
      let z = headingDeg;
      while (z - this.track.p > 180) z -= 360;
      while (z - this.track.p < -180) z += 360;
      this.track.updatePosition(z, r);
    }
    this.trackInitialized = true;
    this.trackLastSec = tSec;
  }

  project(nowSec) {
    const dt = clamp(nowSec - this.lastFixSec, 0, kMaxExtrapSeconds);
    const pos = this.toLatLon(this.east.p + this.east.v * dt, this.north.p + this.north.v * dt);
    const speed = Math.hypot(this.east.v, this.north.v);
    const trackDeg = this.trackInitialized
      ? norm360(this.track.p)
      : norm360(Math.atan2(this.east.v, this.north.v) / DEG);
    return { lat: pos.lat, lon: pos.lon, speed, trackDeg, moving: speed > kMinSpeedMps };
  }
}
