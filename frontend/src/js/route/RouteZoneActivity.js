// Activité des zones traversées par la route active : calcul (route, dégagement, altitude du plan
// vertical, heures de passage du minutage, marge des réglages, NOTAM et SUP AIP du briefing),
// résultat gardé dans state.routeZoneActivity, liste par branche du panneau de la route.
// Recalculé quand la route, l'heure de départ, le briefing ou les SUP AIP changent.
import { state } from '../state.js';
import { t } from '../i18n.js';
import { el } from '../utils/dom.js';
import { two } from '../utils/format.js';
import { loadPrefs, savePrefsInBackground } from '../storage/PrefsManager.js';
import { getDataset, getLoadedDataset } from '../map/VectorOverlayManager.js';
import { zoneActivityInputs, persistZoneActivityInputs, restoreZoneActivityInputs, routeKeyOf } from '../data/ZoneActivityInputs.js';
import { routeZoneVerdicts, DEFAULT_MARGIN_MIN } from '../model/zoneVerdicts.js';
import { formatUtcPeriod } from '../model/supAipActivity.js';
import { createRouteTiming, routeLengthNm } from './RouteTiming.js';
import { distNM } from '../utils/geo.js';

export const ZONE_ACTIVITY_EVENT = 'skarvel:route-zone-activity';
const finite = Number.isFinite;

export function zoneActivityMarginMin() {
  const v = Number(loadPrefs()?.zoneActivityMarginMin);
  return finite(v) && v >= 0 && v <= 120 ? v : DEFAULT_MARGIN_MIN;
}

// Minutes depuis le départ à une distance de la route : temps cumulés des branches du minutage.
function minutesAlong(points, timing) {
  const marks = [{ nm: 0, min: 0 }];
  let nm = 0;
  let min = 0;
  for (let i = 1; i < points.length; i++) {
    const len = distNM(points[i - 1], points[i]);
    const seg = timing.segment(nm, len);
    nm += len;
    min += finite(seg?.segMin) ? seg.segMin : 0;
    marks.push({ nm, min });
  }
  return (d) => {
    if (!(marks.length > 1)) return NaN;
    for (let i = 1; i < marks.length; i++) {
      const a = marks[i - 1];
      const b = marks[i];
      if (d <= b.nm + 1e-9) return a.min + (b.min - a.min) * Math.max(0, Math.min(1, (d - a.nm) / Math.max(1e-9, b.nm - a.nm)));
    }
    // Dégagement : à la vitesse de la dernière branche.
    const last = marks[marks.length - 1];
    const prev = marks[marks.length - 2];
    const rate = (last.min - prev.min) / Math.max(1e-9, last.nm - prev.nm);
    return last.min + (d - last.nm) * rate;
  };
}

function altitudeAlong(plan, fallbackFt) {
  const segs = Array.isArray(plan?.segments) ? plan.segments : [];
  return (d) => {
    const s = segs.find((x) => x.fromNm <= d && d <= x.toNm);
    if (!s) return fallbackFt;
    const r = (d - s.fromNm) / Math.max(1e-9, s.toNm - s.fromNm);
    return s.fromAltitudeFt + (s.toAltitudeFt - s.fromAltitudeFt) * r;
  };
}

function routeZones(inputs) {
  const asp = getLoadedDataset('asp');
  const features = Array.isArray(asp?.features) ? asp.features : [];
  return [...features, ...(Array.isArray(inputs.supZones) ? inputs.supZones : [])];
}

// Calcul complet ; rend le résultat avec ses entrées (gardées avec le briefing de la navigation).
// Entités des zones du dernier calcul (géométries pour la carte), par clé.
export const zoneFeatures = new Map();

export function computeRouteZoneActivity({ nowMs = Date.now(), atMs = null } = {}) {
  const points = (Array.isArray(state.routePoints) ? state.routePoints : []).filter((p) => finite(p?.lat) && finite(p?.lng));
  if (points.length < 2) return null;
  const inputs = zoneActivityInputs();
  if (!Number.isFinite(atMs)) zoneFeatures.clear();
  let timing = null;
  try {
    timing = createRouteTiming();
  } catch (err) {
    console.warn('[zones] minutage indisponible:', err);
  }
  const cruise = Number(timing?.aircraft?.defaultAltitudeFt);
  const fallbackFt = finite(cruise) && cruise > 0 ? cruise : 3000;
  const departureMs = finite(state.plannedDepartureAt) && state.plannedDepartureAt > 0 ? state.plannedDepartureAt : null;
  const marginMin = zoneActivityMarginMin();
  const altAlt = Number(state.verticalPlan?.alternateConstraint?.altitudeFt);
  const result = routeZoneVerdicts({
    zones: routeZones(inputs),
    notams: inputs.notams,
    supTexts: inputs.supTexts,
    // Une zone « activée par NOTAM » n'est dite inactive que par le briefing de cette route.
    briefing: inputs.routeKey === routeKeyOf(state) ? inputs.briefing : null,
    route: points,
    alternate: state.alternateAirport ?? null,
    altitudeAtNm: altitudeAlong(timing?.plan, fallbackFt),
    alternateAltitudeFt: finite(altAlt) ? altAlt : fallbackFt,
    minutesAtNm: timing ? minutesAlong(points, timing) : null,
    departureMs,
    marginMin,
    nowMs,
    atMs,
  });
  for (const z of result.zones) zoneFeatures.set(z.key, z.feature);
  return {
    ...result,
    zones: result.zones.map(({ feature, ...z }) => z),
    inputs: { departureMs, marginMin, routeNm: routeLengthNm(points), briefing: inputs.briefing, notams: inputs.notams.length, supAip: Object.keys(inputs.supTexts) },
    computedAt: nowMs,
  };
}

let pending = 0;
export function refreshRouteZoneActivity() {
  if (pending) return;
  pending = setTimeout(async () => {
    pending = 0;
    // Navigation rouverte : son briefing gardé, quand aucun n'est chargé pour cette route.
    const routeKey = routeKeyOf(state);
    if (state.currentNavId != null && zoneActivityInputs().routeKey !== routeKey) {
      if (await restoreZoneActivityInputs(state.currentNavId, routeKey)) return;
    }
    // Espaces aériens lus même quand leur couche n'est pas affichée.
    if (!getLoadedDataset('asp') && (state.routePoints?.length ?? 0) >= 2) {
      try {
        await getDataset('asp');
      } catch (err) {
        console.warn('[zones] espaces aériens indisponibles:', err?.message ?? err);
      }
    }
    try {
      state.routeZoneActivity = computeRouteZoneActivity();
      const at = state.zoneActivityMapAtMs;
      state.routeZoneActivityMap = Number.isFinite(at) ? computeRouteZoneActivity({ atMs: at }) : state.routeZoneActivity;
    } catch (err) {
      console.warn('[zones] verdicts d\'activité:', err);
      state.routeZoneActivity = null;
    }
    if (typeof document !== 'undefined') document.dispatchEvent(new CustomEvent(ZONE_ACTIVITY_EVENT));
    const inputs = zoneActivityInputs();
    if (state.currentNavId != null && inputs.routeKey === routeKey) persistZoneActivityInputs(state.currentNavId).catch(() => {});
  }, 50);
}

// ---------------------------------------------------------------------------
// Textes

const hhmm = (ms) => {
  const d = new Date(ms);
  return `${two(d.getUTCHours())}:${two(d.getUTCMinutes())}`;
};

export function verdictLabel(z) {
  if (z.verdict === 'active') return z.etaVerdict === 'inactive' ? t('zoneActivity.activeMargin') : t('zoneActivity.active');
  if (z.verdict === 'inactive') return t('zoneActivity.inactive');
  return t('zoneActivity.unknown');
}

// « active 08:00–16:00 UTC · NOTAM D1234/26 », « inactive · prochaine 27/04 08:00–16:00 UTC », « inconnue : raison ».
export function verdictDetail(z) {
  if (z.verdict === 'active') return [z.period && finite(z.period[0]) ? formatUtcPeriod(z.period) : t('zoneActivity.permanent'), z.source].filter(Boolean).join(' · ');
  if (z.verdict === 'inactive') return [z.next ? `${t('zoneActivity.next')} ${formatUtcPeriod(z.next)}` : t('zoneActivity.noNext'), z.source].filter(Boolean).join(' · ');
  return [z.reason, z.source].filter(Boolean).join(' · ');
}

export function timeOverText(z) {
  return finite(z.entryMs) ? `${hhmm(z.entryMs)}–${hhmm(z.exitMs)} UTC` : '--:--';
}

export function judgedAtText(result) {
  if (!result?.judgedAt) return '';
  if (!result.timesKnown) {
    const d = new Date(result.judgedAt[0]);
    return t('zoneActivity.judgedDay', { day: `${two(d.getUTCDate())}/${two(d.getUTCMonth() + 1)}/${d.getUTCFullYear()}` });
  }
  return t('zoneActivity.judgedAt', { from: formatUtcPeriod(result.judgedAt).replace(/ UTC$/, ''), margin: result.inputs?.marginMin ?? DEFAULT_MARGIN_MIN });
}

// ---------------------------------------------------------------------------
// Bloc du panneau de la route

// controls : la commande de l'heure de la carte (absente de l'aperçu du kneeboard).
export function routeZoneActivityElement(result = state.routeZoneActivity, { controls = true } = {}) {
  const box = el('section', 'route-zone-activity');
  box.dataset.zoneActivity = '';
  box.append(el('h4', 'route-zone-activity-title', t('zoneActivity.title')));
  if (!result || result.zones.length === 0) {
    box.append(el('p', 'route-zone-activity-empty', t('zoneActivity.none')));
    return box;
  }
  if (!result.timesKnown) box.append(el('p', 'route-zone-activity-note', t('zoneActivity.noTimes')));
  const byLeg = new Map();
  for (const z of result.zones) {
    const k = z.alternate ? 'alt' : String(z.leg);
    if (!byLeg.has(k)) byLeg.set(k, []);
    byLeg.get(k).push(z);
  }
  for (const [leg, zones] of byLeg) {
    const names = state.routePoints ?? [];
    const from = names[Number(leg)]?.name ?? '';
    const to = names[Number(leg) + 1]?.name ?? '';
    const title = leg === 'alt' ? t('zoneActivity.alternate') : `${t('zoneActivity.leg')} ${Number(leg) + 1}${from || to ? ` · ${from} → ${to}` : ''}`;
    box.append(el('div', 'route-zone-activity-leg', title));
    for (const z of zones) {
      const row = el('div', `route-zone-activity-row is-${z.verdict}`);
      row.dataset.verdict = z.verdict;
      row.append(el('span', 'route-zone-activity-name', z.name), el('span', 'route-zone-activity-time', timeOverText(z)),
        el('strong', 'route-zone-activity-verdict', verdictLabel(z)), el('small', 'route-zone-activity-detail', verdictDetail(z)));
      box.append(row);
    }
  }
  box.append(el('p', 'route-zone-activity-note', judgedAtText(result)));
  if (controls) box.append(mapTimeControl(result));
  return box;
}

// Heure jugée sur la carte : vide = horaire de la route ; une heure UTC du jour du départ (ou du jour).
export function mapTimeMs(value, result, nowMs = Date.now()) {
  const m = /^(\d{2}):(\d{2})$/.exec(String(value ?? ''));
  if (!m) return null;
  const ref = Number.isFinite(result?.inputs?.departureMs) ? result.inputs.departureMs : nowMs;
  return Math.floor(ref / 86400000) * 86400000 + (Number(m[1]) * 60 + Number(m[2])) * 60000;
}

function mapTimeControl(result) {
  const row = el('label', 'route-zone-activity-map');
  row.append(el('span', '', t('zoneActivity.mapAt')));
  const input = el('input');
  input.type = 'time';
  input.dataset.zoneActivityMapTime = '';
  const at = state.zoneActivityMapAtMs;
  input.value = Number.isFinite(at) ? hhmm(at) : '';
  input.setAttribute('aria-label', t('zoneActivity.mapAt'));
  const mode = el('span', 'route-zone-activity-map-mode', Number.isFinite(at) ? 'UTC' : t('zoneActivity.mapTimetable'));
  const reset = el('button', 'btn route-zone-activity-map-reset', t('zoneActivity.mapReset'));
  reset.type = 'button';
  reset.disabled = !Number.isFinite(at);
  input.addEventListener('change', () => {
    state.zoneActivityMapAtMs = mapTimeMs(input.value, result);
    refreshRouteZoneActivity();
  });
  reset.addEventListener('click', () => {
    state.zoneActivityMapAtMs = null;
    refreshRouteZoneActivity();
  });
  row.append(input, mode, reset);
  return row;
}

// Réglage de la marge (paramètres, écran Route) : minutes avant l'entrée et après la sortie.
function installMarginSetting() {
  const input = document.getElementById('zoneActivityMarginInput');
  const label = document.getElementById('zoneActivityMarginLabel');
  if (!input || input.dataset.wired) return;
  input.dataset.wired = '1';
  const sync = () => {
    input.value = String(zoneActivityMarginMin());
    if (label) label.textContent = t('zoneActivity.marginSetting');
    input.setAttribute('aria-label', t('zoneActivity.marginSetting'));
  };
  sync();
  input.addEventListener('change', () => {
    const v = Math.round(Number(input.value));
    if (!(Number.isFinite(v) && v >= 0 && v <= 120)) {
      input.value = String(zoneActivityMarginMin());
      return;
    }
    savePrefsInBackground({ zoneActivityMarginMin: v });
    refreshRouteZoneActivity();
  });
  document.addEventListener('skarvel:language-changed', sync);
}

// Écoutes : une fois, au premier chargement du module.
if (typeof document !== 'undefined') {
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', installMarginSetting, { once: true });
  else installMarginSetting();
  for (const ev of ['skarvel:route-redrawn', 'skarvel:zone-activity-inputs', 'skarvel:oaci-data-changed', 'skarvel:route-wind-changed', 'skarvel:vertical-plan-changed']) {
    document.addEventListener(ev, refreshRouteZoneActivity);
  }
}
