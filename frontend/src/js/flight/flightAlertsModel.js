// Alertes du vol, partie pure : altitude de référence (GPS ou pression depuis un QNH), puis l'état
// des alertes (levées, rappel à 1 min, « dans la zone », rejet, acquittement), et leur place dans
// la fenêtre. Horloge injectée ; ni DOM, ni réseau. Les zones devant sont dans flightZoneAlerts,
// le relief devant dans flightTerrainAlerts.
import { distNM } from '../utils/geo.js';
import { TERRAIN_HOLD_CROSS_NM, holdTerrainConflict, shiftPredictions } from './flightTerrainAlerts.js';

export const STANDARD_HPA = 1013.25;
export const FT_PER_HPA = 27;
export const ALERT_AHEAD_S = 180;
export const ALERT_FINAL_S = 60;
// Sortie de zone reconnue après 10 s hors d'elle (une position qui hésite sur la limite ne
// relève pas l'alerte à chaque mise à jour) ; mémoire d'une zone oubliée après 60 s sans elle.
export const LEAVE_CONFIRM_MS = 10000;
export const FORGET_MS = 60000;
export const DEAD_RECKONING_MS = 12000;
const FT_PER_NM = 6076.12;

const finite = Number.isFinite;
const lngOf = (p) => p?.lng ?? p?.lon;

// --- Altitude de référence ---

export function pressureAltitudeFt(altitudeFt, qnhHpa) {
  if (!finite(altitudeFt) || !finite(qnhHpa)) return null;
  return altitudeFt + (STANDARD_HPA - qnhHpa) * FT_PER_HPA;
}

// Vitesse verticale (ft/min) de la pente sol (degrés) et de la vitesse sol (kt).
export function verticalSpeedFpm(groundSpeedKt, slopeDeg) {
  if (!finite(groundSpeedKt) || !finite(slopeDeg)) return 0;
  return ((groundSpeedKt * FT_PER_NM) / 60) * Math.tan((slopeDeg * Math.PI) / 180);
}

// QNH d'un METAR brut (hPa) : groupe Qnnnn, sinon Annnn (pouces de mercure) ; null sinon.
export function metarQnhHpa(raw) {
  const tokens = String(raw ?? '').toUpperCase().split(/\s+/);
  const end = tokens.indexOf('RMK');
  for (const tk of end >= 0 ? tokens.slice(0, end) : tokens) {
    let m = /^Q(\d{4})$/.exec(tk);
    if (m) return Number(m[1]);
    m = /^A(\d{4})$/.exec(tk);
    if (m) return Math.round((Number(m[1]) / 100) * 33.8639 * 10) / 10;
  }
  return null;
}

// Référence du METAR le plus proche ayant un QNH : stations [{icao, lat, lng, raw, timeMs}].
export function nearestMetarQnh(position, stations) {
  let best = null;
  for (const s of Array.isArray(stations) ? stations : []) {
    const qnh = metarQnhHpa(s?.raw);
    if (!finite(qnh) || !finite(s?.lat) || !finite(lngOf(s))) continue;
    const d = distNM({ lat: position.lat, lng: lngOf(position) }, { lat: s.lat, lng: lngOf(s) });
    if (!best || d < best.distanceNm) best = { qnh, station: s.icao, timeMs: finite(s.timeMs) ? s.timeMs : null, distanceNm: d };
  }
  return best;
}

export function formatMinSec(seconds) {
  const s = Math.max(0, Math.round(seconds));
  return `${String(Math.floor(s / 60)).padStart(2, '0')}:${String(s % 60).padStart(2, '0')}`;
}

// --- État des alertes ---

const RANK = { info: 0, caution: 1, warning: 2 };

// Même relief : crêtes connues à moins de 1 NM l'une de l'autre.
const sameCrest = (a, b) => finite(a?.lat) && finite(lngOf(a)) && finite(b?.lat) && finite(lngOf(b))
  && distNM({ lat: a.lat, lng: lngOf(a) }, { lat: b.lat, lng: lngOf(b) }) <= TERRAIN_HOLD_CROSS_NM;

// Alertes d'un vol. update() reçoit à chaque réponse du terrain devant les zones prévues et le
// conflit de relief, et rend les alertes visibles et celles levées à cette mise à jour.
export class FlightAlerts {
  constructor({ clock = () => Date.now() } = {}) {
    this.clock = clock;
    this.reset();
  }

  reset() {
    this.zones = new Map();
    this.terrain = { raised: null, dismissed: false, lastSeen: 0, held: null };
    this.current = { zones: [], terrain: null };
    this.base = null;
    this.seq = 0;
  }

  zoneMemory(key) {
    let m = this.zones.get(key);
    if (!m) {
      m = { stages: new Set(), dismissed: new Set(), ack: null, wasInside: false, outsideSince: null, lastSeen: 0 };
      this.zones.set(key, m);
    }
    return m;
  }

  // Flux perdu ou position absente : plus rien n'est vrai de ce qui était montré. Comme pour les
  // zones, le relief garde sa mémoire (levée, rejet) avec sa crête : le même relief revu après la
  // perte n'est ni relevé ni remontré s'il avait été rejeté ; un autre relief l'est.
  clear() {
    this.base = null;
    this.current = { zones: [], terrain: null };
    const T = this.terrain;
    if (T.raised) T.lostCrest = T.held?.crest ?? T.lostCrest ?? null;
    T.held = null;
  }

  // Nouvelle prévision (réponse du terrain devant) ; gsKt sert à l'estime entre deux réponses.
  // aircraft (position, route, altitude, vitesses) sert à tenir l'alerte de relief jusqu'à sa crête.
  update({ zones = [], terrain: predicted = null, gsKt = 0, aircraft = null } = {}) {
    const now = this.clock();
    let terrain = predicted;
    if (!terrain && this.terrain.held && this.terrain.raised) terrain = holdTerrainConflict(this.terrain.held, aircraft);
    this.terrain.held = terrain?.crest ? terrain : null;
    this.base = { zones, terrain, gsKt, at: now };
    return this.apply(zones, terrain, now);
  }

  // Entre deux réponses : la dernière prévision avancée du temps écoulé (au plus 12 s), pour que
  // le rappel à 1 min et l'entrée tombent à l'heure et que les décomptes défilent.
  tick() {
    const now = this.clock();
    const b = this.base;
    if (!b || now - b.at > DEAD_RECKONING_MS) return { raised: [], alerts: this.visible() };
    const shifted = shiftPredictions(b.zones, b.terrain, (now - b.at) / 1000, b.gsKt);
    return this.apply(shifted.zones, shifted.terrain, now);
  }

  apply(zones, terrain, now) {
    const raised = [];
    const seen = new Set();
    for (const z of zones) {
      seen.add(z.key);
      const m = this.zoneMemory(z.key);
      m.lastSeen = now;
      m.last = z;
      if (z.inside) {
        m.wasInside = true;
        m.outsideSince = null;
      } else if (m.wasInside) {
        this.noteOutside(m, z.key, now);
      }
      if (m.ack) continue;
      let stage = null;
      if (z.unjudged && z.entryS <= ALERT_AHEAD_S) stage = 'unjudged';
      else if (z.inside) stage = 'inside';
      else if (z.level === 'warning' && z.entryS <= ALERT_FINAL_S) stage = 'final';
      else if (z.entryS <= ALERT_AHEAD_S) stage = 'ahead';
      if (stage && !m.stages.has(stage)) {
        // le rappel à 1 min suppose l'annonce à 3 min : une entrée vue d'emblée à 40 s n'en lève qu'une
        if (stage === 'final') m.stages.add('ahead');
        m.stages.add(stage);
        raised.push(this.alertOf(z, stage, now));
      }
      m.stage = stage;
    }
    for (const [key, m] of this.zones) {
      if (seen.has(key)) continue;
      m.stage = null;
      if (m.wasInside) this.noteOutside(m, key, now);
      if (now - m.lastSeen >= FORGET_MS && m.ack !== 'flight' && !m.wasInside) this.zones.delete(key);
    }
    // relief
    const T = this.terrain;
    if (terrain && T.raised && T.lostCrest !== undefined) {
      if (!sameCrest(T.lostCrest, terrain.crest)) {
        T.raised = null;
        T.dismissed = false;
      }
      delete T.lostCrest;
    }
    if (terrain) {
      T.lastSeen = now;
      if (!T.raised || RANK[terrain.level] > RANK[T.raised]) {
        T.raised = terrain.level;
        T.dismissed = false;
        raised.push(this.terrainAlertOf(terrain, now));
      }
    } else if (T.raised && now - T.lastSeen >= LEAVE_CONFIRM_MS) {
      T.raised = null;
      T.dismissed = false;
      delete T.lostCrest;
    }
    this.current = { zones, terrain };
    return { raised, alerts: this.visible() };
  }

  noteOutside(m, key, now) {
    if (m.outsideSince === null) m.outsideSince = now;
    if (now - m.outsideSince < LEAVE_CONFIRM_MS) return;
    // sortie : la clairance et les étapes tombent, l'abandon pour le vol reste
    m.wasInside = false;
    m.outsideSince = null;
    m.stages.clear();
    m.dismissed.clear();
    if (m.ack === 'clearance') m.ack = null;
  }

  alertOf(z, stage, now) {
    this.seq += 1;
    return {
      id: `${z.key}#${stage}`, kind: 'airspace', key: z.key, stage, level: stage === 'unjudged' && z.level === 'info' ? 'info' : z.level,
      name: z.name, zoneKind: z.kind, limits: z.limits, frequency: z.frequency, entryS: z.entryS, entryNm: z.entryNm,
      unjudged: z.unjudged ?? null, raisedAt: now,
    };
  }

  terrainAlertOf(t, now) {
    return { id: 'terrain', kind: 'terrain', level: t.level, ...t, raisedAt: now };
  }

  // Alertes montrées, les plus graves d'abord : par zone l'étape en cours non rejetée.
  visible() {
    const out = [];
    for (const z of this.current.zones) {
      const m = this.zones.get(z.key);
      if (!m || m.ack || !m.stage || m.dismissed.has(m.stage)) continue;
      out.push(this.alertOf(z, m.stage, this.clock()));
    }
    const t = this.current.terrain;
    if (t && this.terrain.raised && !this.terrain.dismissed) out.push(this.terrainAlertOf(t, this.clock()));
    out.sort((a, b) => RANK[b.level] - RANK[a.level] || (a.entryS ?? a.timeS ?? 0) - (b.entryS ?? b.timeS ?? 0));
    return out;
  }

  dismiss(id) {
    if (id === 'terrain') {
      this.terrain.dismissed = true;
      return this.visible();
    }
    const [key, stage] = String(id).split('#');
    this.zones.get(key)?.dismissed.add(stage);
    return this.visible();
  }

  // « clearance » : jusqu'à la sortie de la zone ; « flight » : jusqu'à la fin du vol.
  acknowledge(key, mode) {
    this.zoneMemory(key).ack = mode === 'flight' ? 'flight' : 'clearance';
    return this.visible();
  }
}

// --- Place des alertes ---

// Coin haut-gauche de la pile d'alertes (largeur et hauteur données) dans la fenêtre, hors des
// rectangles à laisser libres (avion, commandes du vol) élargis de `gap` : du haut vers le bas,
// au centre d'abord, puis à gauche et à droite. fits faux quand aucune place n'est libre.
export function placeAlertStack(viewport, size, avoid = [], gap = 10) {
  const W = viewport.width;
  const H = viewport.height;
  const w = Math.min(size.width, W - 2 * gap);
  const h = size.height;
  const rects = avoid.map((r) => ({ left: r.left - gap, top: r.top - gap, right: r.right + gap, bottom: r.bottom + gap }));
  const free = (x, y) => rects.every((r) => x + w <= r.left || x >= r.right || y + h <= r.top || y >= r.bottom);
  const xs = [(W - w) / 2, gap, W - w - gap];
  for (let y = gap; y + h <= H - gap; y += 8) {
    for (const x of xs) if (free(x, y)) return { left: Math.round(x), top: Math.round(y), fits: true };
  }
  return { left: Math.round(xs[1]), top: gap, fits: false };
}
