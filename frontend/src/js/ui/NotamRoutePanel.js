// Panneau « NOTAM · SUP AIP » de la navigation en cours : PIB de la route (ou des aérodromes
// français), SUP AIP cités par les NOTAM, zones extraites et tracées sur la carte, sélection et
// cadrage d'un SUP, d'une zone ou d'un NOTAM, ouverture du document officiel. La logique sans
// page (requête, titres, sélection, données de la carte) est dans notamPanelModel.
import { state } from '../state.js';
import { t } from '../i18n.js';
import { escapeHtml } from '../utils/html.js';
import { loadNeighbour } from '../map/neighbours.js';
import {
  fetchRouteNotams, fetchAeroNotams, fetchSupAipDocument, sectionsFromRoutePib, aerodromesFromAeroPib,
  notamsOfSections, collectSupAipRefs,
} from '../data/SiaFranceManager.js';
import { parseSupAipZones, featuresBounds } from '../data/SupAipGeometry.js';
import { notamCategoriesHtml, pibHeaderHtml } from './NotamRender.js';
import { openSupAipViewer } from './VacViewer.js';
import { failureReasonOrOwn } from '../utils/outsideFailure.js';
import { setZoneActivityInputs, addSupAipText, routeKeyOf } from '../data/ZoneActivityInputs.js';
import {
  MAX_DRAWN_RADIUS_NM, chooseQuery, firstNotam, fitPadding, mapData, selectedFeatures, triggerTitle,
} from './notamPanelModel.js';

export const SOURCE_ID = 'notam-panel-areas';
export const FILL_LAYER = 'notam-panel-fill';
export const SUP_LINE_LAYER = 'notam-panel-sup-line';
export const NOTAM_LINE_LAYER = 'notam-panel-notam-line';
export const SUP_COLOR = '#ff4fa3';
export const NOTAM_COLOR = '#00c8ff';

let panel = null;
let run = 0;
let glMap = null;
let onStyleLoad = null;
let onMapClick = null;
let view = idleView();

function idleView() {
  return { status: 'idle', error: '', pib: null, sections: [], sups: [], selected: '', routeKey: '', stale: false };
}

// ---------------------------------------------------------------------------
// Logique sans page

// Clé de la route (points, terrains, dégagement) : partagée avec les entrées du verdict d'activité.
export { routeKeyOf };

const codeOf = (f) => String(f?.properties?.icaoCode || f?.properties?.icao || '').trim().toUpperCase();

async function routeQuery() {
  const points = Array.isArray(state.routePoints) ? state.routePoints : [];
  if (points.length < 2) throw new Error(t('notamPanel.noRoute'));
  const overlay = await loadNeighbour('map/VectorOverlayManager.js');
  const find = overlay?.findNearestAirportFeature;
  const lookup = async (pos, nm) => {
    if (!pos || typeof find !== 'function') return '';
    try {
      return codeOf(await find(pos, nm));
    } catch {
      return '';
    }
  };
  const [dep, arr, alt] = await Promise.all([
    state.departureIsAirport ? lookup(points[0], 1.5) : '',
    state.arrivalIsAirport ? lookup(points[points.length - 1], 1.5) : '',
    state.alternateAirport ? lookup(state.alternateAirport, 2.5) : '',
  ]);
  return chooseQuery(points, { dep, arr, alt });
}

// Zones des SUP AIP lues pour la route en cours (alertes du mode vol), gardées après la
// fermeture du panneau tant que la route ne change pas.
let supZones = { routeKey: '', features: [] };
export function loadedSupAipZones() {
  return supZones.routeKey === routeKeyOf(state) ? supZones.features : [];
}


// ---------------------------------------------------------------------------
// Chargement

// NOTAM du briefing et sa validité, pour les verdicts d'activité des zones.
function publishActivityInputs(pib, sections) {
  const from = Date.parse(String(pib?.validFrom ?? ''));
  const to = Date.parse(String(pib?.validTo ?? ''));
  setZoneActivityInputs({
    notams: notamsOfSections(sections),
    briefing: Number.isFinite(from) && Number.isFinite(to) ? { validFromMs: from, validToMs: to } : null,
    routeKey: view.routeKey,
  });
}

async function load() {
  run += 1;
  const mine = run;
  view = { ...idleView(), status: 'loading', routeKey: routeKeyOf(state) };
  render();
  syncMap();
  try {
    const q = await routeQuery();
    const pib = q.kind === 'route' ? await fetchRouteNotams(q.items, { alternates: q.alternates }) : await fetchAeroNotams(q.codes);
    if (mine !== run) return;
    const sections = q.kind === 'route'
      ? sectionsFromRoutePib(pib)
      : aerodromesFromAeroPib(pib).map((a) => ({ kind: 'AD', title: a.code, subtitle: a.name, categories: a.categories }));
    const sups = collectSupAipRefs(notamsOfSections(sections)).map((g) => ({
      ...g, status: 'loading', meta: null, features: [], warnings: [], error: '', fromCache: false,
    }));
    view = { ...view, status: 'ready', pib, sections, sups };
    publishActivityInputs(pib, sections);
  } catch (err) {
    if (mine !== run) return;
    view = { ...view, status: 'error', error: failureReasonOrOwn('notam', err) };
  }
  render();
  syncMap();
  if (view.status === 'ready') await Promise.all(view.sups.map((s) => loadSup(s, mine)));
}

async function loadSup(sup, mine) {
  try {
    const doc = await fetchSupAipDocument(sup);
    if (mine !== run) return;
    const str = (v) => (v === null || v === undefined ? '' : String(v));
    const meta = { number: sup.number, title: str(doc.title), validFrom: str(doc.validFrom), validTo: str(doc.validTo), url: str(doc.url) };
    const { features, warnings } = parseSupAipZones(doc.text, meta);
    addSupAipText(sup.number, String(doc.text ?? ''));
    const turf = globalThis.turf;
    const pts = (state.routePoints ?? []).filter((p) => Number.isFinite(p?.lat) && Number.isFinite(p?.lng));
    let line = null;
    try {
      line = pts.length >= 2 && turf ? turf.lineString(pts.map((p) => [p.lng, p.lat])) : null;
    } catch {
      line = null;
    }
    for (const f of features) {
      let crosses = false;
      try {
        crosses = line ? !!turf.booleanIntersects(f, line) : false;
      } catch {
        crosses = false;
      }
      f.properties.crossesRoute = crosses;
    }
    Object.assign(sup, { status: 'ready', meta, features, warnings, fromCache: !!doc.fromCache });
    supZones = { routeKey: view.routeKey, features: view.sups.filter((s) => s.status === 'ready').flatMap((s) => s.features ?? []) };
    setZoneActivityInputs({ supZones: supZones.features });
  } catch (err) {
    if (mine !== run) return;
    Object.assign(sup, { status: 'error', error: failureReasonOrOwn('supaip', err) });
  }
  render();
  syncMap();
}

// ---------------------------------------------------------------------------
// Sélection et carte

function select(key, { fit = true } = {}) {
  view.selected = view.selected === key ? '' : key;
  render();
  syncMap();
  if (view.selected && fit) fitSelection();
}

function fitSelection() {
  const bounds = featuresBounds(selectedFeatures(view));
  const map = state.map?.getMaplibreMap?.();
  if (!bounds || !map || !panel) return;
  const rootStyle = getComputedStyle(document.documentElement);
  const padding = fitPadding({
    panelRect: panel.getBoundingClientRect(),
    windowWidth: window.innerWidth,
    profileOpen: document.body.classList.contains('profile-open'),
    profileHeight: rootStyle.getPropertyValue('--profile-height'),
  });
  try {
    map.fitBounds(bounds, { padding, maxZoom: 11, duration: 600 });
  } catch {
    try {
      map.fitBounds(bounds, { padding: 20, maxZoom: 11, duration: 600 });
    } catch {
      // carte indisponible : le panneau continue sans cadrage
    }
  }
}

function detachMap() {
  if (glMap) {
    try {
      if (onStyleLoad) glMap.off('style.load', onStyleLoad);
      if (onMapClick) glMap.off('click', onMapClick);
    } catch {
      // carte déjà détruite
    }
  }
  glMap = null;
  onStyleLoad = null;
  onMapClick = null;
}

function removeMapLayers(map) {
  for (const id of [NOTAM_LINE_LAYER, SUP_LINE_LAYER, FILL_LAYER]) {
    try {
      if (map.getLayer(id)) map.removeLayer(id);
    } catch {
      // ignoré
    }
  }
  try {
    if (map.getSource(SOURCE_ID)) map.removeSource(SOURCE_ID);
  } catch {
    // ignoré
  }
}

function handleMapClick(e) {
  if (!panel || !glMap) return;
  try {
    if (!glMap.getLayer(FILL_LAYER)) return;
    const hit = glMap.queryRenderedFeatures(e.point, { layers: [FILL_LAYER] }).find((f) => f.properties?.kind === 'sup');
    if (!hit) return;
    const key = `zone:${hit.properties.supKey}:${hit.properties.zoneIndex}`;
    if (view.selected !== key) select(key, { fit: false });
    panel.querySelector(`[data-select="${CSS.escape(key)}"]`)?.scrollIntoView({ block: 'nearest', behavior: 'smooth' });
  } catch {
    // carte en cours de rechargement
  }
}

function syncMap() {
  if (!panel) return;
  const map = state.map?.getMaplibreMap?.();
  if (!map || typeof map.addLayer !== 'function') return;
  if (map !== glMap) {
    detachMap();
    glMap = map;
    onStyleLoad = () => {
      if (panel) syncMap();
    };
    onMapClick = handleMapClick;
    map.on('style.load', onStyleLoad);
    map.on('click', onMapClick);
  }
  try {
    const data = mapData(view);
    const src = map.getSource(SOURCE_ID);
    if (src) src.setData(data);
    else map.addSource(SOURCE_ID, { type: 'geojson', data });
    if (!map.getLayer(FILL_LAYER)) {
      map.addLayer({
        id: FILL_LAYER, type: 'fill', source: SOURCE_ID,
        paint: {
          'fill-color': ['case', ['==', ['get', 'kind'], 'notam'], NOTAM_COLOR, SUP_COLOR],
          'fill-opacity': ['case', ['boolean', ['get', 'selected'], false], 0.3, 0.08],
        },
      });
    }
    if (!map.getLayer(SUP_LINE_LAYER)) {
      map.addLayer({
        id: SUP_LINE_LAYER, type: 'line', source: SOURCE_ID, filter: ['==', ['get', 'kind'], 'sup'],
        layout: { 'line-join': 'round' },
        paint: { 'line-color': SUP_COLOR, 'line-width': ['case', ['boolean', ['get', 'selected'], false], 3, 1.2], 'line-opacity': 0.9 },
      });
    }
    if (!map.getLayer(NOTAM_LINE_LAYER)) {
      map.addLayer({
        id: NOTAM_LINE_LAYER, type: 'line', source: SOURCE_ID, filter: ['==', ['get', 'kind'], 'notam'],
        paint: { 'line-color': NOTAM_COLOR, 'line-width': 2.5, 'line-dasharray': [2, 1.5] },
      });
    }
  } catch {
    // style en cours de rechargement : le prochain « style.load » rajoute tout
  }
}

// ---------------------------------------------------------------------------
// Rendu

const e = escapeHtml;

function badge(text, extra = '') {
  return `<span class="notam-badge${extra}">${e(text)}</span>`;
}

function zoneHtml(sup, f) {
  const p = f.properties;
  const key = `zone:${sup.key}:${p.zoneIndex}`;
  const on = view.selected === key;
  const name = p.zone || `${t('notamPanel.zone')} ${p.zoneIndex + 1}`;
  const limits = [p.lowerLimit, p.upperLimit].filter((x) => x).join(' / ');
  const note = p.exclusion ? `<div class="sup-zone-note">${e(`${t('notamPanel.exclusion')} ${p.exclusion}`)}</div>` : '';
  return `<li><button type="button" class="sup-zone${on ? ' is-selected' : ''}" data-select="${e(key)}" aria-pressed="${on}">`
    + `<span class="sup-zone-name">${e(name)}</span>${p.crossesRoute ? badge(t('notamPanel.onRoute'), ' sup-badge-route') : ''}`
    + `${limits ? `<span class="notam-fl">${e(limits)}</span>` : ''}</button>${note}</li>`;
}

function supCardHtml(sup) {
  const key = `sup:${sup.key}`;
  const on = view.selected === key;
  const first = firstNotam(sup);
  const title = sup.meta?.title || (first ? triggerTitle(first) : '');
  const dates = sup.meta?.validFrom || sup.meta?.validTo
    ? [sup.meta.validFrom, sup.meta.validTo].filter((x) => x).join(' → ')
    : first ? [first.start, first.end].filter((x) => x).join(' → ') : '';
  const onRoute = (sup.features ?? []).some((f) => f.properties.crossesRoute);
  const head = `<button type="button" class="sup-card-head" data-select="${e(key)}" aria-pressed="${on}">`
    + `<span class="sup-card-number">${e(`${t('sia.notam.supAip')} ${sup.number}`)}</span>`
    + `${onRoute ? badge(t('notamPanel.onRoute'), ' sup-badge-route') : ''}${sup.fromCache ? badge(t('notamPanel.supCached')) : ''}`
    + `<span class="sup-card-title">${e(title)}</span>`
    + `${dates ? `<span class="sup-card-dates">${e(`${t('sia.notam.validity')} ${dates}`)}</span>` : ''}</button>`;
  const parts = [head];
  if (sup.status === 'loading') parts.push(`<div class="notam-loading">${e(t('notamPanel.supLoading'))}</div>`);
  else if (sup.status === 'error') parts.push(`<div class="notam-error">${e(`${t('notamPanel.supError')} ${sup.error}`)}</div>`);
  else if (!sup.features.length) parts.push(`<div class="notam-empty">${e(t('notamPanel.supNoGeometry'))}</div>`);
  const codes = new Set((sup.warnings ?? []).map((w) => w.code));
  if (codes.has('border')) parts.push(`<div class="sup-card-warning">${e(t('notamPanel.warnBorder'))}</div>`);
  if (codes.has('names')) parts.push(`<div class="sup-card-warning">${e(t('notamPanel.warnNames'))}</div>`);
  if (sup.features?.length) parts.push(`<ul class="sup-zones">${sup.features.map((f) => zoneHtml(sup, f)).join('')}</ul>`);
  for (const a of sup.activations) {
    const when = [a.start, a.end].filter((x) => x).join(' → ');
    const text = `${t('notamPanel.activation')} ${a.supAip?.zone ?? ''}`.trim() + (when ? ` · ${when} UTC` : '');
    parts.push(`<div class="sup-activation">${e(text)}</div>`);
  }
  parts.push(`<div class="sup-card-actions"><button type="button" class="btn" data-sup-pdf="${e(sup.key)}">${e(t('notamPanel.supOpen'))}</button></div>`);
  return `<article class="sup-card${on ? ' is-selected' : ''}">${parts.join('')}</article>`;
}

function bodyHtml() {
  const out = [];
  if (view.stale) out.push(`<div class="notam-panel-stale">${e(t('notamPanel.stale'))}</div>`);
  if (view.status === 'loading') out.push(`<div class="notam-loading">${e(t('sia.notam.loading'))}</div>`);
  if (view.status === 'error') out.push(`<div class="notam-error">${e(`${t('sia.notam.error')} ${view.error}`)}</div>`);
  if (view.status !== 'ready') return out.join('');
  out.push(`<p class="notam-panel-hint">${e(t('notamPanel.selectHint'))}</p>`);
  const sup = [`<h3>${e(t('notamPanel.supSection'))} <span class="notam-count">${view.sups.length}</span></h3>`];
  if (view.sups.length) {
    sup.push(`<p class="notam-panel-note">${e(t('notamPanel.geometryNote'))}</p>`, ...view.sups.map(supCardHtml));
  } else {
    sup.push(`<div class="notam-empty">${e(t('notamPanel.supNone'))}</div>`);
  }
  out.push(`<section class="notam-panel-section">${sup.join('')}</section>`);
  const selectedUid = view.selected.startsWith('notam:') ? view.selected.slice(6) : '';
  const blocks = view.sections
    .filter((s) => s.categories.length)
    .map((s) => `<div class="notam-panel-block"><h4>${e(s.title)}${s.subtitle ? ` <small>${e(s.subtitle)}</small>` : ''}</h4>`
      + `${notamCategoriesHtml(s.categories, { selectable: true, selectedUid, maxRadiusNm: MAX_DRAWN_RADIUS_NM })}</div>`);
  out.push(`<section class="notam-panel-section"><h3>${e(t('notamPanel.notamSection'))}</h3>${pibHeaderHtml(view.pib)}`
    + `${blocks.length ? blocks.join('') : `<div class="notam-empty">${e(t('sia.notam.none'))}</div>`}</section>`);
  out.push(`<p class="notam-panel-source">${e(t('sia.section.source'))}</p>`);
  return out.join('');
}

function render() {
  if (!panel) return;
  const scroll = panel.querySelector('.notam-panel-body')?.scrollTop ?? 0;
  panel.setAttribute('aria-label', t('notamPanel.aria'));
  const nav = String(state.currentNavName ?? '').trim();
  panel.innerHTML = `<div class="notam-panel-head"><div class="notam-panel-title"><strong>${e(t('notamPanel.title'))}</strong>`
    + `${nav ? `<span>${e(nav)}</span>` : ''}</div>`
    + `<button type="button" class="btn" data-notam-refresh${view.status === 'loading' ? ' disabled' : ''}>${e(t('notamPanel.refresh'))}</button>`
    + `<button type="button" class="notam-panel-close" data-notam-close title="${e(t('notamPanel.close'))}" aria-label="${e(t('notamPanel.close'))}">×</button></div>`
    + `<div class="notam-panel-body">${bodyHtml()}</div>`;
  const body = panel.querySelector('.notam-panel-body');
  if (body) body.scrollTop = scroll;
}

// ---------------------------------------------------------------------------
// Événements

function onPanelClick(ev) {
  const target = ev.target.closest?.('[data-select],[data-notam-uid],[data-sup-pdf],[data-notam-refresh],[data-notam-close]');
  if (!target || !panel?.contains(target)) return;
  if (target.hasAttribute('data-notam-close')) {
    closeNotamRoutePanel();
  } else if (target.hasAttribute('data-notam-refresh')) {
    load();
  } else if (target.hasAttribute('data-sup-pdf')) {
    const sup = view.sups.find((s) => s.key === target.dataset.supPdf);
    if (sup) openSupAipViewer({ seq: sup.seq, year: sup.year, number: sup.number, title: sup.meta?.title ?? '' });
  } else if (target.hasAttribute('data-select')) {
    select(target.dataset.select);
  } else if (String(window.getSelection?.() ?? '') === '') {
    select(`notam:${target.dataset.notamUid}`);
  }
}

function onPanelKey(ev) {
  if (ev.key !== 'Enter' && ev.key !== ' ') return;
  const item = ev.target.closest?.('[data-notam-uid]');
  if (!item || !panel?.contains(item)) return;
  ev.preventDefault();
  select(`notam:${item.dataset.notamUid}`);
}

function onRouteRedrawn() {
  if (!panel || view.status === 'idle' || view.stale) return;
  if (routeKeyOf(state) !== view.routeKey) {
    view.stale = true;
    render();
  }
}

function onLanguageChanged() {
  render();
}

export function openNotamRoutePanel() {
  if (!panel) {
    panel = document.createElement('aside');
    panel.id = 'notamRoutePanel';
    panel.addEventListener('click', onPanelClick);
    panel.addEventListener('keydown', onPanelKey);
    document.body.append(panel);
    document.addEventListener('skarvel:route-redrawn', onRouteRedrawn);
    document.addEventListener('skarvel:language-changed', onLanguageChanged);
  }
  return load();
}

export function closeNotamRoutePanel() {
  run += 1;
  panel?.remove();
  panel = null;
  view = idleView();
  document.removeEventListener('skarvel:route-redrawn', onRouteRedrawn);
  document.removeEventListener('skarvel:language-changed', onLanguageChanged);
  if (glMap) removeMapLayers(glMap);
  detachMap();
}
