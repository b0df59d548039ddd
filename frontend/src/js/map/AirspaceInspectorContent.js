// Contenu du panneau Z-RAY : fiches des aérodromes et des espaces au point, panneau de détail et
// colonne du profil compact. Tout texte issu des données passe par escapeHtml.
import { state } from '../state.js';
import { t } from '../i18n.js';
import { escapeHtml as esc } from '../utils/html.js';
import { getFilterCategory } from './OaciTheme.js';
import { FT_PER_M, parseAirspaceLimit } from '../model/airspaceLimits.js';
import { airspaceProfileRole, layoutCompactProfile } from './AirspaceProfileLayout.js';
import { frequencyDecimalComma } from '../utils/frequencyText.js';

export const PROFILE_DEFAULT_TOP_FT = 8500;
export const PROFILE_CAP_FT = 60000;
const MIN_BAND_FT = 100;

const str = (v) => (v === undefined || v === null ? '' : String(v));
const props = (f) => f?.properties ?? {};

// --- Clé, couleur, symbole, titre ---

export function airspaceKey(feature) {
  const p = props(feature);
  const id = p._id ?? feature?.id ?? '';
  return [id, p.name, p.type, p.class, p.lowerLimit, p.upperLimit].map(str).join('|');
}

const RED_TYPES = new Set(['RESTRICTED', 'DANGER', 'PROHIBITED', 'TRA', 'TSA', 'ALERT', 'WARNING', 'ADIZ']);
const BLUE_TYPES = new Set(['CTR', 'ATZ', 'MATZ', 'TMA', 'CTA', 'TMZ', 'RMZ']);
const BLACK_TYPES = new Set(['FIR', 'UIR', 'ACC']);

export function airspaceColor(feature) {
  const p = props(feature);
  if (p._lc) return p._lc;
  if (p._fc) return p._fc;
  const type = str(p.type).toUpperCase();
  if (RED_TYPES.has(type)) return '#b32614';
  if (BLUE_TYPES.has(type)) return '#1040b0';
  if (BLACK_TYPES.has(type)) return '#000000';
  if (type === 'AWY') return '#555555';
  const cls = str(p.class).toUpperCase();
  if (cls === 'A' || cls === 'B') return '#b32614';
  if (cls === 'D') return '#00008b';
  if (cls === 'C' || cls === 'E' || cls === 'F') return '#1040b0';
  return '#aaaaaa';
}

export function colorWithAlpha(color, alpha) {
  const c = str(color);
  if (c.startsWith('rgb(')) return `rgba(${c.slice(4, -1)},${alpha})`;
  if (/^#[0-9a-f]{6}$/i.test(c)) {
    const n = (i) => parseInt(c.slice(i, i + 2), 16);
    return `rgba(${n(1)},${n(3)},${n(5)},${alpha})`;
  }
  return c;
}

export function airspaceColorVars(feature) {
  const c = airspaceColor(feature);
  return `--airspace-color:${c};--airspace-color-soft:${colorWithAlpha(c, 0.12)};--airspace-color-mid:${colorWithAlpha(c, 0.32)};--airspace-color-strong:${colorWithAlpha(c, 0.58)}`;
}

export function airspaceSymbol(feature) {
  const p = props(feature);
  const cls = str(p.class).trim().toUpperCase();
  if (cls) return cls.slice(0, 3);
  const type = str(p.type).replace(/[^A-Za-z0-9]/g, '').slice(0, 3).toUpperCase();
  return type || 'ASP';
}

export const airspaceTitle = (feature) => str(props(feature).name) || str(props(feature).type) || 'Espace aérien';

// --- Limites ---

const comma = (n) => String(n).replace('.', ',');

export function inspectorLimitText(value) {
  const raw = str(value).trim();
  if (!raw) return '';
  if (/^sfc$/i.test(raw)) return 'Surface';
  let m = /^FL\s*0*(\d+)$/i.exec(raw);
  if (m) return `FL${m[1]}`;
  m = /^(-?\d+(?:[.,]\d+)?)\s*(?:FT\s*)?ASFC$/i.exec(raw);
  if (m) return `${comma(m[1].replace(',', '.'))} ft AGL`;
  m = /^(-?\d+(?:[.,]\d+)?)\s*(?:FT\s*)?AMSL$/i.exec(raw);
  if (m) return `${comma(m[1].replace(',', '.'))} ft`;
  m = /^(-?\d+(?:[.,]\d+)?)$/.exec(raw);
  if (m) return `${comma(m[1].replace(',', '.'))} ft`;
  return raw;
}

export function airspaceLimitsText(feature) {
  const p = props(feature);
  const lo = inspectorLimitText(p.lowerLimit);
  const hi = inspectorLimitText(p.upperLimit);
  if (!lo && !hi) return '';
  return `${lo || '?'} - ${hi || '?'}`;
}

export function profileLimitFeet(value, fallback, { lower = false } = {}) {
  const limit = parseAirspaceLimit(value);
  if (!limit) return fallback;
  if (limit.kind === 'sfc') return 0;
  if (limit.kind === 'unl') return PROFILE_CAP_FT;
  if (lower && limit.kind === 'agl' && limit.ft <= 1) return 0;
  return limit.ft;
}

// --- Fréquences ---

const FREQ_TYPES = { 0: 'Approche', 4: 'CTAF', 5: 'Départ', 7: 'FIS', 9: 'Sol / pré-vol', 11: 'Info', 12: 'Auto-info', 13: 'Radio', 14: 'Tour', 15: 'ATIS' };
const APT_TYPES = { 0: 'Aérodrome militaire', 1: 'Aérodrome', 2: 'Aérodrome civil', 3: 'Civil / militaire', 4: 'Héliport', 5: 'Aérodrome militaire', 6: 'Terrain ULM', 7: 'Hélipad', 8: 'Base militaire', 9: 'Aéroport', 10: 'Hydrosurface', 13: 'Fermé / inactif' };

const frequencyName = (f, last = 'Fréquence') => str(f?.name) || FREQ_TYPES[Number(f?.type)] || last;
const primaryFirst = (list) => [...(Array.isArray(list) ? list : [])].sort((a, b) => Number(Boolean(b?.primary)) - Number(Boolean(a?.primary)));

const freqRow = (name, value) => `<div class="airspace-inspector-frequency"><span>${esc(name)}</span><i></i><strong>${esc(value)}</strong></div>`;

function mhz(value) {
  const n = Number(str(value).replace(',', '.'));
  return n >= 118 && n < 137;
}

export function airspaceFrequencyRows(feature, max) {
  const p = props(feature);
  let rows = [];
  if (p.frequency !== undefined && p.frequency !== null && p.frequency !== '' && !Array.isArray(p.frequencies)) {
    rows.push({ name: 'Fréquence', value: frequencyDecimalComma(p.frequency) });
  }
  for (const f of primaryFirst(p.frequencies)) rows.push({ name: frequencyName(f), value: frequencyDecimalComma(f) });
  const seen = new Set();
  rows = rows.filter((r) => r.value && !seen.has(r.value) && seen.add(r.value));
  if (rows.some((r) => mhz(r.value))) rows = rows.filter((r) => mhz(r.value));
  return rows.slice(0, max);
}

// --- Corps du panneau ---

const section = (title, inner) => `<section class="airspace-inspector-section">${title ? `<h3>${esc(title)}</h3>` : ''}<div class="airspace-inspector-list">${inner}</div></section>`;

function airportCodes(feature) {
  const src = feature?._sourceProperties ?? props(feature);
  const p = props(feature);
  return [src.icaoCode || p.icao, src.iataCode, src.altIdentifier].map(str).filter(Boolean).join(' · ');
}

function airportElevation(feature) {
  const src = feature?._sourceProperties ?? props(feature);
  const e = src.elevation;
  if (e && typeof e === 'object') {
    const v = Number(e.value);
    if (!Number.isFinite(v)) return '';
    return `ÉLÉVATION ${Math.round(Number(e.unit) === 1 ? v : v * FT_PER_M)} ft`;
  }
  const p = props(feature);
  const v = Number(p.elevation);
  if (p.elevation === undefined || p.elevation === null || p.elevation === '' || !Number.isFinite(v)) return '';
  return `ÉLÉVATION ${Math.round(v)} ${p.elevationUnit || 'ft'}`;
}

export function airportCardHtml(feature, index) {
  const src = feature?._sourceProperties ?? props(feature);
  const codes = airportCodes(feature);
  const symbol = (codes || 'AD').slice(0, 4).toUpperCase();
  const title = str(src.name) || str(props(feature).name) || 'Aéroport';
  const meta = [codes ? `IDENT ${codes}` : '', airportElevation(feature), APT_TYPES[Number(src.type)] ?? ''].filter(Boolean).join(' · ');
  const freqs = primaryFirst(src.frequencies).slice(0, 4)
    .map((f) => ({ name: frequencyName(f), value: frequencyDecimalComma(f) })).filter((r) => r.value);
  const notes = [src.private ? 'Privé' : '', src.ppr ? 'PPR' : '', src.skydiveActivity ? 'Parachutage' : '', src.winchOnly ? 'Treuil' : ''].filter(Boolean).join(' · ');
  return `<article class="airspace-inspector-card airspace-inspector-airport">`
    + `<div class="airspace-inspector-symbol airspace-inspector-symbol-airport">${esc(symbol)}</div>`
    + `<div class="airspace-inspector-airspace-main"><div class="airspace-inspector-card-title">${esc(title)}</div>`
    + (meta ? `<div class="airspace-inspector-meta">${esc(meta)}</div>` : '')
    + (freqs.length ? `<div class="airspace-inspector-frequencies">${freqs.map((r) => freqRow(r.name, r.value)).join('')}</div>` : '')
    + (notes ? `<div class="airspace-inspector-note">${esc(notes)}</div>` : '')
    + `<button type="button" class="airspace-inspector-action" data-inspector-airport="${index}">${esc(t('zray.airportInfo'))}</button></div></article>`;
}

function airspaceCardHtml(feature, index, maxFreq, view) {
  const key = airspaceKey(feature);
  const selected = view.selection?.has(key);
  const detailed = view.detailKey === key;
  const limits = airspaceLimitsText(feature);
  const rows = airspaceFrequencyRows(feature, maxFreq);
  const cls = ['airspace-inspector-card', 'airspace-inspector-airspace', selected ? 'selected' : '', detailed ? 'detailed' : ''].filter(Boolean).join(' ');
  return `<article class="${cls}" style="${esc(airspaceColorVars(feature))}" data-inspector-airspace="${index}" role="button" tabindex="0" aria-pressed="${selected ? 'true' : 'false'}" aria-expanded="${detailed ? 'true' : 'false'}">`
    + `<div class="airspace-inspector-symbol">${esc(airspaceSymbol(feature))}</div>`
    + `<div class="airspace-inspector-airspace-main"><div class="airspace-inspector-card-title">${esc(airspaceTitle(feature))}</div>`
    + (limits ? `<div class="airspace-inspector-vertical"><strong>${esc(limits)}</strong></div>` : '')
    + (rows.length ? `<div class="airspace-inspector-frequencies airspace-inspector-airspace-frequencies">${rows.map((r) => freqRow(r.name, r.value)).join('')}</div>` : '')
    + `</div><span class="airspace-inspector-chevron">›</span></article>`;
}

// Zones (rôle base puis spécial, plancher, plafond croissants) et régions d'information à part.
export function orderAirspaceLists(airspaces) {
  const items = (airspaces ?? []).map((f, index) => {
    const p = props(f);
    return { f, index, role: airspaceProfileRole(p.class, p.type), lo: profileLimitFeet(p.lowerLimit, 0, { lower: true }), hi: profileLimitFeet(p.upperLimit, PROFILE_DEFAULT_TOP_FT) };
  });
  const rank = { base: 0, special: 1 };
  const zones = items.filter((i) => i.role !== 'info').sort((a, b) => rank[a.role] - rank[b.role] || a.lo - b.lo || a.hi - b.hi);
  const info = items.filter((i) => i.role === 'info');
  return { zones, info };
}

export function inspectorBodyHtml({ airspaces = [], airports = [], errors = [] } = {}, view = {}) {
  const parts = [];
  if (errors.length) parts.push(`<div class="airspace-inspector-alert">${esc(errors.join(' · '))}</div>`);
  if (airports.length) parts.push(section(t('airport.inspector.points'), airports.map((a, i) => airportCardHtml(a.feature ?? a, i)).join('')));
  const { zones, info } = orderAirspaceLists(airspaces);
  if (zones.length) parts.push(section('', zones.map((z) => airspaceCardHtml(z.f, z.index, 2, view)).join('')));
  if (info.length) parts.push(section(t('airport.inspector.flightInfo'), info.map((z) => airspaceCardHtml(z.f, z.index, 3, view)).join('')));
  if (!airspaces.length && !airports.length) parts.push(`<div class="airspace-inspector-empty">${esc(t('airport.inspector.empty'))}</div>`);
  return parts.join('');
}

// --- Colonne du profil ---

const BADGES = { PROHIBITED: 'P', RESTRICTED: 'R', DANGER: 'D', ALERT: 'A', WARNING: 'W', TRA: 'T', TSA: 'T', TMZ: 'T', RMZ: 'R', CTR: 'C', TMA: 'T', CTA: 'C', SIV: 'SIV', LTA: 'LTA', ATZ: 'A', MATZ: 'M', FIR: 'F', UIR: 'U', AWY: 'A' };

export function profileBadge(feature) {
  const p = props(feature);
  const cls = str(p.class).trim().toUpperCase();
  if (cls) return cls.slice(0, 2);
  const type = str(p.type).trim().toUpperCase();
  return BADGES[type] ?? airspaceSymbol(feature).charAt(0);
}

export function compactLimitLabel(text, feet) {
  if (text === 'Surface') return 'SFC';
  if (/^FL\d+$/.test(text)) return text;
  const m = /^(-?\d+(?:,\d+)?) ft/.exec(text);
  if (m) return m[1];
  if (text) return text;
  if (!Number.isFinite(feet)) return '--';
  if (feet <= 0) return 'SFC';
  if (feet >= 5000 && feet % 100 === 0) return `FL${feet / 100}`;
  return String(Math.round(feet));
}

export function profileSlices(airspaces, selection = new Set()) {
  return (airspaces ?? []).map((f) => {
    const p = props(f);
    let lo = profileLimitFeet(p.lowerLimit, 0, { lower: true });
    let hi = profileLimitFeet(p.upperLimit, PROFILE_DEFAULT_TOP_FT);
    if (!Number.isFinite(lo)) lo = 0;
    if (!Number.isFinite(hi)) hi = PROFILE_DEFAULT_TOP_FT;
    lo = Math.min(PROFILE_CAP_FT, Math.max(0, lo));
    hi = Math.min(PROFILE_CAP_FT, Math.max(0, hi));
    if (hi < lo) [lo, hi] = [hi, lo];
    if (hi <= lo) hi = Math.min(PROFILE_CAP_FT, lo + MIN_BAND_FT);
    const key = airspaceKey(f);
    return {
      lowerFt: lo, upperFt: hi, key, title: airspaceTitle(f), limits: airspaceLimitsText(f),
      lowerLabel: compactLimitLabel(inspectorLimitText(p.lowerLimit), lo), upperLabel: compactLimitLabel(inspectorLimitText(p.upperLimit), hi),
      colorVars: airspaceColorVars(f), badge: profileBadge(f), role: airspaceProfileRole(p.class, p.type), selected: selection.has(key),
    };
  });
}

export function inspectorProfileHtml(airspaces, view = {}) {
  const selection = view.selection ?? new Set();
  const drawn = view.selectedOnly && selection.size ? airspaces.filter((f) => selection.has(airspaceKey(f))) : airspaces;
  const { bands } = layoutCompactProfile(profileSlices(drawn, selection));
  const html = bands.map((b) => {
    const cls = ['airspace-cursor-profile-band', `role-${b.role}`, b.selected ? 'selected' : '', b.depth > 0 ? 'nested' : '', b.overflow ? 'overflow' : '', b.heightPct < 7 ? 'thin' : ''].filter(Boolean).join(' ');
    const style = `--profile-bottom:${b.bottomPct.toFixed(2)}%;--profile-height:${b.heightPct.toFixed(2)}%;--profile-depth:${b.depth};${b.colorVars}`;
    return `<div class="${cls}" style="${esc(style)}" title="${esc(`${b.title} · ${b.limits}`)}" data-inspector-airspace-key="${esc(b.key)}" role="button" aria-pressed="${b.selected ? 'true' : 'false'}">`
      + (b.showUpper ? `<span class="airspace-cursor-profile-limit airspace-cursor-profile-limit-top">${esc(b.upperLabel)}</span>` : '')
      + (b.role === 'base' ? `<b${b.badge.length > 1 ? ' class="wide"' : ''}>${esc(b.badge)}</b>` : '')
      + (b.showLower ? `<span class="airspace-cursor-profile-limit airspace-cursor-profile-limit-bottom">${esc(b.lowerLabel)}</span>` : '')
      + '</div>';
  }).join('');
  return `<div class="airspace-cursor-profile${bands.length ? '' : ' airspace-cursor-profile-empty'}"><div class="airspace-cursor-profile-col">${html}</div><div class="airspace-cursor-profile-ground">SFC</div></div>`;
}

// --- Panneau de détail ---

export function detailPlacement(rect, width, windowWidth) {
  const w = width > 0 ? width : 340;
  const left = rect.right + 8 + w <= windowWidth - 8 ? rect.right + 8 : Math.max(8, rect.left - 8 - w);
  return { left: Math.round(left), top: Math.round(rect.top), maxHeight: Math.round(rect.height) };
}

export function hoursText(hours) {
  if (!hours || typeof hours !== 'object') return '';
  const remarks = str(hours.remarks).trim();
  const slots = Array.isArray(hours.operatingHours) ? hours.operatingHours : null;
  if (!slots) return remarks;
  if (slots.length >= 7 && slots.every((s) => s?.sunrise && s?.sunset)) return 'HJ';
  if (slots.length >= 7 && slots.every((s) => s?.startTime === '00:00' && s?.endTime === '00:00')) return 'H24';
  const days = t('airport.inspector.days').split(',');
  const text = slots.map((s) => `${days[Number(s?.dayOfWeek)] ?? ''} ${s?.sunrise ? 'SR' : str(s?.startTime)}–${s?.sunset ? 'SS' : str(s?.endTime)}`).join(', ');
  return remarks ? `${text} · ${remarks}` : text;
}

function shortDate(v) {
  const d = new Date(v);
  if (!str(v) || Number.isNaN(d.getTime())) return str(v);
  return d.toLocaleDateString('fr-FR', { day: '2-digit', month: '2-digit', year: 'numeric' });
}

export function validityText(p) {
  const parts = [];
  if (p.activeFrom) parts.push(`du ${shortDate(p.activeFrom)}`);
  if (p.activeUntil) parts.push(`au ${shortDate(p.activeUntil)}`);
  return parts.join(' ');
}

const ACTIVATION = [['byNotam', 'NOTAM'], ['onDemand', 'Sur demande'], ['onRequest', 'Sur requête'], ['specialAgreement', 'Accord spécial'], ['requestCompliance', 'Contact requis']];

const infoRow = (label, value) => (str(value) ? `<div class="airport-info-row"><span>${esc(label)}</span><strong>${esc(value)}</strong></div>` : '');
const detailSection = (title, inner) => (inner ? `<section class="airport-section zray-section"><h3>${esc(title)}</h3>${inner}</section>` : '');

function detailFrequencies(p) {
  const rows = primaryFirst(p.frequencies).map((f) => {
    const value = frequencyDecimalComma(f);
    if (!value) return '';
    const small = [f?.primary ? t('airport.inspector.primary') : '', str(f?.remarks).replaceAll('#', ' · ')].filter(Boolean).join(' · ');
    return `<div class="airport-frequency-row"><span>${esc(frequencyName(f, t('airport.inspector.frequency')))}${small ? `<small>${esc(small)}</small>` : ''}</span><strong>${esc(value)}</strong></div>`;
  }).filter(Boolean);
  if (rows.length) return `<div class="zray-frequency-list">${rows.join('')}</div>`;
  return p.frequency ? infoRow(t('airport.inspector.frequency'), frequencyDecimalComma(p.frequency)) : '';
}

export function inspectorDetailHtml(feature) {
  const p = props(feature);
  const type = str(p.type);
  const kicker = [type && type !== 'OTHER' ? type : '', p.class ? `${t('airport.inspector.class')} ${p.class}` : ''].filter(Boolean).join(' · ') || t('airport.inspector.airspace');
  const hidden = state.aspFilters && !state.aspFilters[getFilterCategory(feature)];
  const remarks = str(p.remarks).split('#').map((s) => s.trim()).filter(Boolean);
  const activation = ACTIVATION.filter(([k]) => p[k] === true).map(([, label]) => label).join(' · ');
  return `<div class="zray-head"><div class="airspace-inspector-symbol">${esc(airspaceSymbol(feature))}</div>`
    + `<div class="zray-titleblock"><div class="airport-panel-kicker">${esc(kicker)}</div><div class="zray-title">${esc(airspaceTitle(feature))}</div></div>`
    + `<button type="button" class="airport-panel-close zray-close" title="${esc(t('airport.close'))}" aria-label="${esc(t('airport.close'))}">×</button></div>`
    + '<div class="zray-detail-body">'
    + (hidden ? `<p class="zray-detail-warning">${esc(t('airport.inspector.hiddenByFilter'))}</p>` : '')
    + detailSection(t('airport.inspector.limits'), infoRow(t('airport.inspector.ceiling'), inspectorLimitText(p.upperLimit)) + infoRow(t('airport.inspector.floor'), inspectorLimitText(p.lowerLimit)) + infoRow(t('airport.inspector.floorAlt'), p.sia?.lowerLimitAlternative))
    + detailSection(t('airport.frequencies'), detailFrequencies(p))
    + detailSection(t('airport.inspector.status'), infoRow(t('airport.inspector.type'), type === 'OTHER' ? '' : type) + infoRow(t('airport.inspector.class'), p.class)
      + infoRow(t('airport.inspector.activation'), activation) + infoRow(t('airport.inspector.hours'), hoursText(p.hoursOfOperation))
      + infoRow(t('airport.inspector.validity'), validityText(p)) + infoRow(t('airport.inspector.country'), p.country) + infoRow(t('airport.inspector.source'), p.source || 'openAIP'))
    + (remarks.length ? detailSection(t('airport.inspector.remarks'), `<div class="zray-remarks">${remarks.map((r) => `<p>${esc(r)}</p>`).join('')}</div>`) : '')
    + '</div>';
}
