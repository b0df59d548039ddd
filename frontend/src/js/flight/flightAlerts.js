// Alertes du mode vol, partie page : évaluation à chaque réponse du terrain devant (espaces et
// relief), cartes d'alerte (rejet d'un toucher ou par Échap, acquittement d'une zone), son d'une
// alarme, calage QNH (par le pilote, sinon celui du METAR le plus proche) et inscription de
// chaque alerte levée dans la trace du vol. Les calculs sont dans flightAlertsModel, flightZoneAlerts et flightTerrainAlerts.
import { t } from '../i18n.js';
import { state } from '../state.js';
import { loadPrefs, savePrefsInBackground } from '../storage/PrefsManager.js';
import { recordFlightAlert } from '../storage/TrackRecorderManager.js';
import { pushEscape } from '../ui/EscapeStack.js';
import { escapeHtml } from '../utils/html.js';
import { distNM } from '../utils/geo.js';
import { zoneActivityAt } from '../data/ZoneActivityInputs.js';
import { loadOptionalModule } from '../utils/optionalModule.js';
import {
  FlightAlerts, formatMinSec, nearestMetarQnh, placeAlertStack, pressureAltitudeFt, verticalSpeedFpm,
} from './flightAlertsModel.js';
import { ON_GROUND_KT, predictTerrainConflict, shiftPredictions } from './flightTerrainAlerts.js';
import { predictZoneEntries } from './flightZoneAlerts.js';
import { $, MPS_TO_KT, S, overlay } from './flightState.js';
import { flightNow, flightNowSec, flightSetInterval } from './flightClock.js';

export const ALERT_SOUND_URL = 'data/sons/alerte.wav';
export const QNH_MIN_HPA = 900;
export const QNH_MAX_HPA = 1100;
const METAR_RADIUS_NM = 60;
const METAR_STATIONS = 8;
const GAP_PX = 10;
const TICK_MS = 500;

const A = {
  model: null, qnh: null, view: null, releaseEscape: null, soundPlays: 0, soundErrors: 0,
  metarAsked: false, circuitCache: new Map(), lastAlerts: [], raisedLog: [], updates: [],
};

const finite = Number.isFinite;
const ft = (v) => `${Math.round(v / 10) * 10} ft`;
const nm = (v) => `${v.toFixed(1).replace('.', ',')} NM`;

export const soundEnabled = () => loadPrefs()?.flightAlertSound !== false;

// --- Cycle ---

let languageWired = false;

// Langue changée en vol : cartes et calage réécrits dans la nouvelle langue.
function onLanguageChanged() {
  $('flightQnh')?.setAttribute('aria-label', t('flight.qnh.button'));
  drawQnh();
  if (A.view) A.view.dataset.ids = '';
  if (A.model) renderAlerts(A.lastAlerts);
}

export function beginFlightAlerts() {
  if (!languageWired) {
    document.addEventListener('skarvel:language-changed', onLanguageChanged);
    languageWired = true;
  }
  A.model = new FlightAlerts({ clock: flightNow });
  A.qnh = null;
  A.metarAsked = false;
  A.circuitCache = new Map();
  A.lastAlerts = [];
  A.raisedLog = [];
  A.firstUpdateAt = null;
  clearInterval(A.timer);
  A.timer = flightSetInterval(onTick, TICK_MS);
  ensureQnhControl();
  drawQnh();
}

export function endFlightAlerts() {
  clearInterval(A.timer);
  A.timer = null;
  A.model = null;
  A.lastAlerts = [];
  removeView();
  $('flightQnh')?.remove();
  document.querySelector('.flight-qnh-dialog')?.remove();
}

// Flux perdu : rien de ce qui était montré ne reste vrai.
export function clearFlightAlerts() {
  A.updates.push({ t: flightNow(), cleared: true });
  A.firstUpdateAt = null;
  A.model?.clear();
  A.lastAlerts = [];
  renderAlerts([]);
}

export function setPilotQnh(qnh) {
  if (!(finite(qnh) && qnh >= QNH_MIN_HPA && qnh <= QNH_MAX_HPA)) return false;
  A.qnh = { qnh, source: 'pilot', station: null, timeMs: null };
  drawQnh();
  return true;
}

// --- Évaluation ---

// Une réponse du terrain devant : échantillons, terrain (ft, null sans relief), espaces touchés,
// et la ligne du relief lue au pas de sa maille (relief : {samples, terrainFt}) pour le relief.
export async function evaluateFlightAlerts({ samples, terrainFt, hits, speedMps, requestedAtS, relief = null }) {
  if (!A.model || !S.active || !S.lastPosition) return;
  requestMetarQnh();
  // vitesse sol du dernier point reçu (mesurée par la source), sinon celle du filtre
  const gsKt = (finite(S.fixSpeedMps) && S.fixSpeedMps > 0 ? S.fixSpeedMps : (finite(speedMps) ? speedMps : 0)) * MPS_TO_KT;
  const aircraft = {
    lat: S.lastPosition.lat, lng: S.lastPosition.lng, altFt: S.smoothedAltFt, gsKt, trackDeg: S.displayTrack,
    vsFpm: verticalSpeedFpm(gsKt, S.slope),
  };
  let zones = [];
  let terrain = null;
  if (gsKt >= ON_GROUND_KT) {
    const m = await overlay().catch(() => null);
    const insideAt = typeof m?.pointInFeature === 'function' ? (f, lat, lng) => m.pointInFeature(lng, lat, f) : null;
    const extraZones = await supAipZones();
    if (!A.model || !S.active) return;
    zones = predictZoneEntries({ samples, terrainFt: terrainFt ?? [], hits, extraZones, insideAt }, aircraft, A.qnh, flightNow(), { translate: t, activityOf: (f) => zoneActivityAt(f, flightNow()) });
    const line = Array.isArray(relief?.terrainFt) ? relief : (Array.isArray(terrainFt) ? { samples, terrainFt } : null);
    if (line) terrain = predictTerrainConflict(line, aircraft, await circuits(line.samples, line.terrainFt));
    ({ zones, terrain } = shiftPredictions(zones, terrain, flightNowSec() - requestedAtS, gsKt));
  }
  if (!A.model || !S.active) return;
  const result = A.model.update({ zones, terrain, gsKt, aircraft: { ...aircraft, ...S.lastPosition, altFt: S.smoothedAltFt, trackDeg: S.displayTrack } });
  A.firstUpdateAt ??= flightNow();
  A.updates.push({ t: flightNow(), gsKt: Math.round(gsKt), terrain: terrain && [terrain.level, Math.round(terrain.timeS), Math.round(terrain.distanceNm * 100) / 100], zones: zones.map((z) => [Math.round(z.entryS), z.inside, z.unjudged]), shown: result.alerts.map((a) => a.stage ?? a.kind) });
  if (A.updates.length > 30) A.updates.shift();
  A.aircraft = aircraft;
  handle(result);
}

// Entre deux réponses, deux fois par seconde : décomptes et étapes à l'estime.
function onTick() {
  if (!A.model || !S.active || !S.lastPosition) return;
  handle(A.model.tick());
}

// Alertes levées : inscrites dans la trace (position et altitude du moment), son d'une alarme.
function handle({ raised, alerts }) {
  const at = S.lastPosition;
  if (raised.some((a) => a.level === 'warning')) playAlertSound();
  for (const a of raised) {
    A.raisedLog.push({
      id: a.id, kind: a.kind, stage: a.stage ?? null, level: a.level, tMs: flightNow(), lat: at?.lat, lng: at?.lng,
      entryS: a.entryS ?? a.timeS ?? null, key: a.key ?? null, soundPlays: A.soundPlays,
    });
    if (at) recordFlightAlert({ tMs: flightNow(), lat: at.lat, lon: at.lng, altFt: S.smoothedAltFt, kind: a.kind, level: a.level, text: alertHead(a) });
  }
  A.lastAlerts = alerts;
  renderAlerts(alerts);
}

// Zones des SUP AIP chargées par le panneau NOTAM de la route, quand il l'a été.
async function supAipZones() {
  try {
    const m = await loadOptionalModule('ui/NotamRoutePanel.js');
    return typeof m?.loadedSupAipZones === 'function' ? m.loadedSupAipZones() : [];
  } catch {
    return [];
  }
}

// Départ (premier point) et destination (en cours, dernier point) avec leur altitude : celle de
// l'aérodrome sous le point, sinon le terrain le plus bas des échantillons à 2 NM d'eux.
async function circuits(samples, terrainFt) {
  const pts = state.routePoints ?? [];
  const list = [pts[0], pts[pts.length - 1], S.directTarget ?? pts[S.destIndex]].filter((p) => p && finite(p.lat) && finite(p.lng));
  const out = [];
  for (const p of new Set(list)) {
    let elev = A.circuitCache.get(p);
    if (elev === undefined) {
      elev = airportElevationFt(p.airport) ?? airportElevationFt(await nearestAirport(p));
      A.circuitCache.set(p, elev);
    }
    if (elev === null) {
      const near = samples.map((s, i) => (distNM(s, p) <= 2 && finite(terrainFt[i]) ? terrainFt[i] : null)).filter((v) => v !== null);
      if (near.length) elev = Math.min(...near);
    }
    out.push({ lat: p.lat, lng: p.lng, elevationFt: elev });
  }
  return out;
}

async function nearestAirport(p) {
  try {
    const m = await overlay();
    return typeof m?.findNearestAirportFeature === 'function' ? await m.findNearestAirportFeature(p, 1.5) : null;
  } catch {
    return null;
  }
}

export function airportElevationFt(feature) {
  const p = feature?.properties;
  const v = Number(p?.elevation);
  if (!p || p.elevation === null || p.elevation === undefined || !finite(v)) return null;
  return p.elevationUnit === 'm' ? v * 3.28084 : v;
}

// QNH du METAR le plus proche, demandé une fois par vol tant que le pilote n'en a pas posé.
function requestMetarQnh() {
  if (A.metarAsked || A.qnh || !S.lastPosition) return;
  A.metarAsked = true;
  const at = { ...S.lastPosition };
  (async () => {
    const [weather, m] = await Promise.all([loadOptionalModule('weather/MetarTafLayer.js'), overlay()]);
    const fc = await m.getDataset('apt');
    const airports = weather.airportsFromFeatures(fc?.features)
      .map((a) => ({ ...a, d: distNM(at, { lat: a.latlng[0], lng: a.latlng[1] }) }))
      .filter((a) => a.d <= METAR_RADIUS_NM)
      .sort((a, b) => a.d - b.d)
      .slice(0, METAR_STATIONS);
    if (!airports.length) return;
    const res = await weather.loadMetarTafForAirports(airports);
    const stations = airports.map((a) => ({
      icao: a.icao, lat: a.latlng[0], lng: a.latlng[1], raw: res.metars?.[a.icao]?.raw ?? '',
      timeMs: Date.parse(res.metars?.[a.icao]?.reportTime ?? ''),
    }));
    const best = nearestMetarQnh(at, stations);
    if (best && !A.qnh && A.model) {
      A.qnh = { qnh: best.qnh, source: 'metar', station: best.station, timeMs: best.timeMs };
      drawQnh();
    }
  })().catch((err) => console.warn('[vol] QNH du METAR indisponible', err));
}

// --- Textes ---

function qnhText(q, now = Date.now()) {
  if (!q) return t('flight.qnh.none');
  const qnh = Math.round(q.qnh);
  if (q.source === 'metar') {
    if (!finite(q.timeMs)) return t('flight.qnh.metar', { qnh, station: q.station });
    return t('flight.qnh.metarAge', { qnh, station: q.station, minutes: Math.max(0, Math.round((now - q.timeMs) / 60000)) });
  }
  return t('flight.qnh.pilot', { qnh });
}

export function alertHead(a) {
  if (a.kind === 'terrain') return t(a.level === 'warning' ? 'flight.alert.terrainWarning' : 'flight.alert.terrainCaution');
  if (a.stage === 'inside') return t('flight.alert.inside', { name: a.name });
  return a.name;
}

const UNJUDGED_KEYS = { qnh: 'flight.alert.why.qnh', terrain: 'flight.alert.why.terrain', altitude: 'flight.alert.why.altitude' };

// Lignes d'une alerte, dans l'ordre : nature, entrée, limites, fréquence, altitude, conduite.
export function alertLines(a, qnh) {
  if (a.kind === 'terrain') {
    const margin = ft(Math.max(0, a.marginFt));
    return [
      a.distanceNm < 0.05
        ? t('flight.alert.terrainBelow', { terrain: ft(a.terrainFt), margin })
        : t('flight.alert.terrainLine', { terrain: ft(a.terrainFt), distance: nm(a.distanceNm), time: formatMinSec(a.timeS), margin }),
      t('flight.alert.gpsAltitude', { altitude: ft(finite(S.smoothedAltFt) ? S.smoothedAltFt : a.altFt) }),
      t(a.level === 'warning' ? 'flight.alert.terrainActWarning' : 'flight.alert.terrainActCaution'),
    ];
  }
  const lines = [];
  const kind = [a.zoneKind, a.limits].filter(Boolean).join(' · ');
  if (a.stage === 'unjudged') {
    const why = t(UNJUDGED_KEYS[a.unjudged] ?? 'flight.alert.why.unknown');
    lines.push(a.entryS > 0 ? t('flight.alert.unjudgedAt', { time: formatMinSec(a.entryS), why }) : t('flight.alert.unjudged', { why }));
  } else if (a.stage !== 'inside') {
    lines.push(t('flight.alert.entry', { time: formatMinSec(a.entryS), distance: nm(a.entryNm) }));
  }
  if (kind) lines.push(kind);
  if (a.frequency) lines.push(t('flight.alert.frequency', { frequency: a.frequency }));
  const alt = S.smoothedAltFt;
  if (finite(alt)) {
    const usesFl = /\bFL\b/i.test(a.limits ?? '');
    const pa = pressureAltitudeFt(alt, qnh?.qnh);
    lines.push(usesFl && pa !== null
      ? t('flight.alert.pressureAltitude', { altitude: ft(pa), qnh: qnhText(qnh) })
      : t('flight.alert.gpsAltitude', { altitude: ft(alt) }));
  }
  if (a.level === 'warning') lines.push(t(a.stage === 'inside' ? 'flight.alert.leaveZone' : 'flight.alert.avoidZone'));
  else if (a.stage !== 'unjudged') lines.push(a.frequency ? t('flight.alert.contact', { frequency: a.frequency }) : t('flight.alert.radioRequired'));
  return lines;
}

// --- Vue ---

function removeView() {
  A.releaseEscape?.();
  A.releaseEscape = null;
  A.view?.remove();
  A.view = null;
}

function renderAlerts(alerts) {
  if (!alerts.length) {
    removeView();
    return;
  }
  if (!A.view) {
    A.view = document.createElement('div');
    A.view.id = 'flightAlerts';
    A.view.className = 'flight-alerts';
    document.body.append(A.view);
    A.view.addEventListener('click', onViewClick);
  }
  if (!A.releaseEscape) A.releaseEscape = pushEscape(() => { A.releaseEscape = null; dismissTop(); });
  // une alerte qui change de niveau (prudence puis alarme) est redessinée : titre, couleur, rôle
  const ids = alerts.map((a) => `${a.id}:${a.level}`).join('\n');
  if (A.view.dataset.ids === ids) {
    // mêmes alertes : seules les lignes changent, les boutons restent sous le doigt
    alerts.forEach((a, i) => {
      const card = A.view.children[i];
      const lines = alertLines(a, A.qnh);
      const els = card.querySelectorAll('.flight-alert-line');
      if (els.length !== lines.length) return;
      lines.forEach((l, k) => { if (els[k].textContent !== l) els[k].textContent = l; });
    });
    return;
  }
  A.view.dataset.ids = ids;
  A.view.innerHTML = alerts.map((a) => {
    const lines = alertLines(a, A.qnh).map((l) => `<div class="flight-alert-line">${escapeHtml(l)}</div>`).join('');
    const acks = a.kind === 'airspace'
      ? `<div class="flight-alert-actions"><button type="button" data-ack="clearance">${escapeHtml(t('flight.alert.clearance'))}</button>`
        + `<button type="button" data-ack="flight">${escapeHtml(t('flight.alert.ignore'))}</button></div>`
      : '';
    return `<div class="flight-alert level-${escapeHtml(a.level)}" role="${a.level === 'warning' ? 'alert' : 'status'}" data-id="${escapeHtml(a.id)}" data-key="${escapeHtml(a.key ?? '')}">`
      + `<button type="button" class="flight-alert-close" aria-label="${escapeHtml(t('flight.alert.close'))}">×</button>`
      + `<div class="flight-alert-head">${escapeHtml(alertHead(a))}</div>${lines}${acks}</div>`;
  }).join('');
  placeView();
}

function onViewClick(e) {
  const card = e.target instanceof Element ? e.target.closest('.flight-alert') : null;
  if (!card || !A.model) return;
  e.stopPropagation();
  const ack = e.target.closest('[data-ack]')?.dataset.ack;
  A.lastAlerts = ack ? A.model.acknowledge(card.dataset.key, ack) : A.model.dismiss(card.dataset.id);
  renderAlerts(A.lastAlerts);
}

function dismissTop() {
  if (!A.model || !A.lastAlerts.length) return;
  A.lastAlerts = A.model.dismiss(A.lastAlerts[0].id);
  renderAlerts(A.lastAlerts);
}

// Rectangles que les alertes ne couvrent jamais : l'avion et les commandes du mode vol.
function avoidRects() {
  const els = [
    S.marker?.getElement?.(), $('flightHud'), $('flightBtn'), $('mobileFlightBtn'), $('flightSimulationStatus'), $('flightQnh'),
    document.querySelector('body > header'),
  ];
  return els.filter(Boolean).map((el) => el.getBoundingClientRect()).filter((r) => r.width > 0 && r.height > 0)
    .map((r) => ({ left: r.left, top: r.top, right: r.right, bottom: r.bottom }));
}

export function placeView() {
  drawQnh();
  const v = A.view;
  if (!v) return;
  const width = Math.min(380, window.innerWidth - 2 * GAP_PX);
  v.style.width = `${width}px`;
  const rect = v.getBoundingClientRect();
  const pos = placeAlertStack({ width: window.innerWidth, height: window.innerHeight }, { width, height: rect.height }, avoidRects(), GAP_PX);
  v.style.left = `${pos.left}px`;
  v.style.top = `${pos.top}px`;
}

// --- Son ---

export function playAlertSound() {
  if (!soundEnabled()) return;
  A.soundPlays += 1;
  try {
    const audio = new Audio(ALERT_SOUND_URL);
    const p = audio.play();
    p?.catch?.((err) => {
      A.soundErrors += 1;
      console.warn('[vol] son d’alerte', err);
    });
  } catch (err) {
    A.soundErrors += 1;
    console.warn('[vol] son d’alerte', err);
  }
}

// --- Calage QNH et son ---

function ensureQnhControl() {
  if ($('flightQnh')) return;
  const b = document.createElement('button');
  b.type = 'button';
  b.id = 'flightQnh';
  b.className = 'flight-qnh';
  b.setAttribute('aria-label', t('flight.qnh.button'));
  b.addEventListener('click', openQnhDialog);
  document.body.append(b);
}

// Le calage se pose au-dessus des instruments, à leur gauche.
function drawQnh() {
  const b = $('flightQnh');
  if (!b) return;
  b.textContent = qnhText(A.qnh);
  const hud = $('flightHud')?.getBoundingClientRect();
  if (hud && hud.height > 0) {
    b.style.left = `${Math.round(hud.left)}px`;
    b.style.bottom = `${Math.round(window.innerHeight - hud.top + 8)}px`;
  }
}

function openQnhDialog() {
  if (document.querySelector('.flight-qnh-dialog')) return;
  const d = document.createElement('dialog');
  d.className = 'flight-qnh-dialog';
  d.setAttribute('aria-label', t('flight.qnh.title'));
  d.innerHTML = `<form method="dialog"><label>${escapeHtml(t('flight.qnh.input'))} <input id="flightQnhInput" type="number" inputmode="decimal" min="900" max="1100" step="1"></label>`
    + '<p class="flight-qnh-hint"></p>'
    + `<label class="flight-qnh-sound"><input id="flightAlertSound" type="checkbox"> ${escapeHtml(t('flight.qnh.sound'))}</label>`
    + `<div class="flight-qnh-actions"><button type="submit" value="ok">${escapeHtml(t('flight.qnh.ok'))}</button>`
    + `<button type="submit" value="cancel">${escapeHtml(t('flight.qnh.cancel'))}</button></div></form>`;
  document.body.append(d);
  const input = d.querySelector('#flightQnhInput');
  input.value = A.qnh ? String(Math.round(A.qnh.qnh)) : '';
  d.querySelector('.flight-qnh-hint').textContent = t('flight.qnh.hint', { qnh: qnhText(A.qnh) });
  d.querySelector('#flightAlertSound').checked = soundEnabled();
  d.addEventListener('close', () => {
    if (d.returnValue === 'ok') {
      const v = Number(String(input.value).replace(',', '.'));
      if (input.value !== '') setPilotQnh(v);
      savePrefsInBackground({ flightAlertSound: d.querySelector('#flightAlertSound').checked });
      if (A.view) A.view.dataset.ids = '';
      renderAlerts(A.lastAlerts);
    }
    d.remove();
  });
  if (typeof d.showModal === 'function') d.showModal();
  else d.setAttribute('open', '');
}

// Points d'entrée des bancs d'essai.
export function flightAlertsDebugState() {
  return {
    alerts: A.lastAlerts.map((a) => ({ id: a.id, kind: a.kind, stage: a.stage ?? null, level: a.level, entryS: a.entryS ?? a.timeS ?? null })),
    firstUpdateAt: A.firstUpdateAt ?? null, raised: A.raisedLog.slice(), updates: A.updates.slice(), soundPlays: A.soundPlays, soundErrors: A.soundErrors, qnh: A.qnh,
  };
}
