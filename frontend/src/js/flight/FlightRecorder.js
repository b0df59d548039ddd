// Enregistreur de vol : automate pur (roulage, décollage, en vol, atterrissage, parking) qui
// échantillonne les positions brutes en colonnes compactes. Ni page, ni stockage, ni source.
import { appendTrackPoint, emptyTrackPoints, thinTrack } from '../model/trackCodec.js';

export const START_GS_KT = 3;
export const TAKEOFF_GS_KT = 30;
export const TAKEOFF_HEIGHT_FT = 50;
export const TAKEOFF_HOLD_MS = 5000;
export const LANDING_HOLD_MS = 15000;
export const LANDING_ALT_BAND_FT = 50;
export const PARKED_HOLD_MS = 180000;
// Un avion lent n'est posé que près du sol : au plus 300 ft au-dessus du relief sous lui, ou à
// 300 ft de l'altitude du terrain le plus proche (erreurs de l'altitude GPS et d'un relief grossier
// sous un aérodrome de montagne). Sans référence du sol, la vitesse seule en juge.
export const LANDING_HEIGHT_FT = 300;
// Mode vol ouvert en vol (tablette réveillée en croisière, simulateur lancé en l'air) : au-dessus
// de 30 kt et loin du sol dès le premier point pendant 5 s, ou, sans référence du sol, au-dessus
// de 60 kt (aucun roulage) ; le décollage est alors noté « en vol au départ ».
export const AIRBORNE_START_GS_KT = 60;

const SAMPLE_MIN_MS = 1000;
const SIMILAR_HOLD_MS = 5000;
const STOPPED_HOLD_MS = 30000;
const SIMILAR_GS_KT = 3;
const SIMILAR_ALT_FT = 30;
const SIMILAR_TRK_DEG = 3;

const finite = Number.isFinite;
const angleDiff = (a, b) => {
  const d = Math.abs(a - b) % 360;
  return d > 180 ? 360 - d : d;
};

function normaliseFix(fix) {
  const altFt = Number.isFinite(fix?.altFt) ? fix.altFt : null;
  const gsKt = Number.isFinite(fix?.gsKt) && fix.gsKt >= 0 ? fix.gsKt : 0;
  const trackDeg = Number.isFinite(fix?.trackDeg) && fix.trackDeg >= 0 ? fix.trackDeg % 360 : null;
  // références du sol (facultatives) : relief sous l'avion, altitude du terrain le plus proche
  const groundFt = Number.isFinite(fix?.groundFt) ? fix.groundFt : null;
  const airfieldFt = Number.isFinite(fix?.airfieldFt) ? fix.airfieldFt : null;
  return { tMs: fix?.tMs, lat: fix?.lat, lon: fix?.lon, altFt, gsKt, trackDeg, groundFt, airfieldFt };
}

// Près du sol : true, false, ou null quand rien ne permet d'en juger.
export function nearGround(fix) {
  if (fix.altFt === null || (fix.groundFt === null && fix.airfieldFt === null)) return null;
  if (fix.groundFt !== null && fix.altFt - fix.groundFt <= LANDING_HEIGHT_FT) return true;
  if (fix.airfieldFt !== null && Math.abs(fix.altFt - fix.airfieldFt) <= LANDING_HEIGHT_FT) return true;
  return false;
}

const eventAt = (type, fix) => ({ type, tMs: fix.tMs, lat: fix.lat, lon: fix.lon, altFt: fix.altFt });
// le point gardé de la trace n'emporte pas les références du sol
const pointOf = ({ groundFt: _g, airfieldFt: _a, ...fix }) => fix;

export class FlightRecorder {
  constructor() {
    this.source = 'flight';
    this.reset();
  }

  reset() {
    this.phase = 'idle';
    this.track = null;
    this.taxiAltSum = 0;
    this.taxiAltCount = 0;
    this.takeoffCandidate = null;
    this.inFlightCandidate = null;
    this.landingCandidate = null;
    this.parkingCandidate = null;
    this.last = null;
  }

  begin(source = 'flight') {
    this.source = source;
    this.reset();
  }

  get recording() {
    return this.track !== null;
  }

  // Alerte du vol (espace, relief) datée et placée, rangée à part des phases dans `alerts` ;
  // sans trace ouverte, rien. Jamais éclaircie par thinTrack.
  onAlert(alert) {
    if (!this.track || !alert || !finite(alert.tMs) || !finite(alert.lat) || !finite(alert.lon)) return false;
    if (!Array.isArray(this.track.alerts)) this.track.alerts = [];
    this.track.alerts.push({
      tMs: Math.round(alert.tMs), lat: alert.lat, lon: alert.lon, altFt: finite(alert.altFt) ? Math.round(alert.altFt) : null,
      kind: String(alert.kind ?? ''), level: String(alert.level ?? ''), text: String(alert.text ?? '').slice(0, 120),
    });
    return true;
  }

  get hasTakeoff() {
    return Boolean(this.track?.events.some((e) => e.type === 'takeoff'));
  }

  addTaxiAltitude(fix) {
    if (fix.altFt === null) return;
    this.taxiAltSum += fix.altFt;
    this.taxiAltCount += 1;
  }

  onFix(raw) {
    const fix = normaliseFix(raw);
    if (!Number.isFinite(fix.tMs) || !Number.isFinite(fix.lat) || !Number.isFinite(fix.lon)) return null;
    if (this.track && this.last && fix.tMs <= this.last.tMs) return null;
    if (this.phase === 'idle') {
      if (fix.gsKt <= START_GS_KT) return null;
      this.track = {
        startedAt: fix.tMs, endedAt: fix.tMs, source: this.source, events: [],
        points: emptyTrackPoints(),
      };
      this.phase = 'taxi';
      this.track.events.push(eventAt('offBlock', fix));
      this.keep(fix, true);
      this.addTaxiAltitude(fix);
      return null;
    }
    return this.phase === 'taxi' ? this.onTaxiFix(fix) : this.onAirborneFix(fix);
  }

  // Trace ouverte en vol : ouverte au-dessus de 30 kt et encore sans décollage ni atterrissage.
  get openedFast() {
    const t = this.track;
    return Boolean(t && (t.points.gs[0] ?? 0) > TAKEOFF_GS_KT && !t.events.some((e) => e.type === 'takeoff' || e.type === 'landing'));
  }

  onTaxiFix(fix) {
    if (this.openedFast) {
      const near = nearGround(fix);
      const airborne = fix.gsKt > TAKEOFF_GS_KT && (near === false || (near === null && fix.gsKt > AIRBORNE_START_GS_KT));
      if (airborne) {
        if (!this.inFlightCandidate) this.inFlightCandidate = fix;
        if (fix.tMs - this.inFlightCandidate.tMs >= TAKEOFF_HOLD_MS) {
          const start = this.track.events[0];
          this.track.events.push({ type: 'takeoff', tMs: start.tMs, lat: start.lat, lon: start.lon, altFt: start.altFt, inFlight: true });
          this.inFlightCandidate = null;
          this.takeoffCandidate = null;
          this.phase = 'airborne';
          this.keep(fix, true);
          return null;
        }
      } else {
        this.inFlightCandidate = null;
      }
    }
    if (fix.gsKt <= TAKEOFF_GS_KT) this.addTaxiAltitude(fix);
    const average = this.taxiAltCount > 0 ? this.taxiAltSum / this.taxiAltCount : null;
    const climbed = fix.altFt === null || average === null || fix.altFt > average + TAKEOFF_HEIGHT_FT;
    if (fix.gsKt > TAKEOFF_GS_KT && climbed) {
      if (!this.takeoffCandidate) this.takeoffCandidate = fix;
      if (fix.tMs - this.takeoffCandidate.tMs >= TAKEOFF_HOLD_MS) {
        this.track.events.push(eventAt('takeoff', this.takeoffCandidate));
        this.takeoffCandidate = null;
        this.landingCandidate = null;
        this.parkingCandidate = null;
        this.phase = 'airborne';
        this.keep(fix, true);
        return null;
      }
    } else {
      this.takeoffCandidate = null;
    }
    this.keep(fix, false);
    if (!this.track.events.some((e) => e.type === 'landing')) return null;
    if (fix.gsKt < START_GS_KT) {
      if (!this.parkingCandidate) this.parkingCandidate = fix;
      if (fix.tMs - this.parkingCandidate.tMs >= PARKED_HOLD_MS) return this.close();
    } else {
      this.parkingCandidate = null;
    }
    return null;
  }

  onAirborneFix(fix) {
    this.keep(fix, false);
    if (fix.gsKt >= TAKEOFF_GS_KT) {
      this.landingCandidate = null;
      return null;
    }
    // lent loin du sol (ULM en palier, simulateur en pause en croisière) : pas un atterrissage
    if (nearGround(fix) === false) {
      this.landingCandidate = null;
      return null;
    }
    const c = this.landingCandidate;
    if (!c) {
      this.landingCandidate = { fix, minAlt: fix.altFt, maxAlt: fix.altFt };
      return null;
    }
    if (fix.altFt !== null) {
      c.minAlt = c.minAlt === null ? fix.altFt : Math.min(c.minAlt, fix.altFt);
      c.maxAlt = c.maxAlt === null ? fix.altFt : Math.max(c.maxAlt, fix.altFt);
      if (c.maxAlt - c.minAlt >= LANDING_ALT_BAND_FT) {
        this.landingCandidate = { fix, minAlt: fix.altFt, maxAlt: fix.altFt };
        return null;
      }
    }
    if (fix.tMs - c.fix.tMs >= LANDING_HOLD_MS) {
      this.track.events.push(eventAt('landing', c.fix));
      this.landingCandidate = null;
      this.phase = 'taxi';
      this.taxiAltSum = 0;
      this.taxiAltCount = 0;
      this.takeoffCandidate = null;
      this.parkingCandidate = null;
    }
    return null;
  }

  keep(fix, forced) {
    const last = this.last;
    if (!forced && last) {
      const elapsed = fix.tMs - last.tMs;
      if (elapsed < SAMPLE_MIN_MS) return;
      const stopped = fix.gsKt < START_GS_KT && last.gsKt < START_GS_KT;
      if (stopped && elapsed < STOPPED_HOLD_MS) return;
      if (!stopped && elapsed < SIMILAR_HOLD_MS && similar(fix, last)) return;
    }
    appendTrackPoint(this.track, fix);
    this.track.endedAt = fix.tMs;
    this.last = pointOf(fix);
  }

  close() {
    const track = this.track;
    if (!track) return null;
    if (this.parkingCandidate) {
      track.events.push(eventAt('onBlock', this.parkingCandidate));
      track.endedAt = this.parkingCandidate.tMs;
    } else {
      if (this.last) track.endedAt = this.last.tMs;
      if (this.phase === 'taxi' && this.hasTakeoff && this.last) track.events.push(eventAt('onBlock', this.last));
    }
    const flown = this.hasTakeoff;
    this.reset();
    return flown ? thinTrack(track) : null;
  }

  finish() {
    return this.close();
  }

  snapshot() {
    if (!this.track) return null;
    return {
      v: 1, source: this.source, phase: this.phase, track: this.track,
      taxiAltSum: this.taxiAltSum, taxiAltCount: this.taxiAltCount, last: this.last,
    };
  }

  static restore(snapshot) {
    const rec = new FlightRecorder();
    const track = snapshot?.track;
    if (!track || typeof track !== 'object' || !track.points || !Array.isArray(track.events)) return rec;
    rec.source = snapshot.source || track.source || 'flight';
    rec.phase = snapshot.phase === 'airborne' ? 'airborne' : 'taxi';
    rec.track = track;
    rec.taxiAltSum = typeof snapshot.taxiAltSum === 'number' ? snapshot.taxiAltSum : 0;
    rec.taxiAltCount = typeof snapshot.taxiAltCount === 'number' ? snapshot.taxiAltCount : 0;
    rec.last = snapshot.last && typeof snapshot.last === 'object' ? normaliseFix(snapshot.last) : null;
    return rec;
  }
}

function similar(a, b) {
  if (Math.abs(a.gsKt - b.gsKt) > SIMILAR_GS_KT) return false;
  if (a.altFt !== null && b.altFt !== null && Math.abs(a.altFt - b.altFt) > SIMILAR_ALT_FT) return false;
  if (a.trackDeg !== null && b.trackDeg !== null && angleDiff(a.trackDeg, b.trackDeg) > SIMILAR_TRK_DEG) return false;
  return true;
}
