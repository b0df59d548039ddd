// Onglets DEP, ARR, ALT près du bouton des couches : aérodromes aux extrémités de la route et au
// dégagement, ouverture de leur fiche.
import { state } from '../state.js';
import { t } from '../i18n.js';
import { loadNeighbour, NEIGHBOURS } from './neighbours.js';
import { distNM } from '../utils/geo.js';

const S = { found: { departure: null, arrival: null, alternate: null }, open: null, signature: null, seq: 0, busy: false };

const fmt = (p) => (p && Number.isFinite(Number(p.lat)) && Number.isFinite(Number(p.lng)) ? `${Number(p.lat).toFixed(6)},${Number(p.lng).toFixed(6)}` : '-');

export function routeRoleSignature(ctx = state) {
  const pts = Array.isArray(ctx.routePoints) ? ctx.routePoints : [];
  return [fmt(pts[0]), pts.length >= 2 ? fmt(pts[pts.length - 1]) : '-', fmt(ctx.alternateAirport),
    ctx.departureIsAirport ? '1' : '0', ctx.arrivalIsAirport ? '1' : '0'].join('|');
}

function identity(f) {
  const p = f?._sourceProperties ?? f?.properties ?? {};
  const n = f?.properties ?? {};
  return p._id ?? n._id ?? p.icaoCode ?? n.icaoCode ?? n.icao ?? p.iataCode ?? f?.id ?? null;
}

export function sameAirportFeature(a, b) {
  if (!a || !b) return false;
  const ia = identity(a);
  const ib = identity(b);
  if (ia !== null && ia !== undefined && ib !== null && ib !== undefined) return String(ia) === String(ib);
  const ca = a.geometry?.coordinates;
  const cb = b.geometry?.coordinates;
  return Array.isArray(ca) && Array.isArray(cb) && Math.abs(ca[0] - cb[0]) <= 1e-6 && Math.abs(ca[1] - cb[1]) <= 1e-6;
}

function label(f) {
  const p = f?._sourceProperties ?? f?.properties ?? {};
  return String(p.icaoCode ?? f?.properties?.icao ?? p.name ?? '').trim();
}

// Recherche de l'aérodrome le plus proche : celle des couches, sinon sur les données chargées.
async function nearestAirport(pos, nm) {
  if (!pos) return null;
  const overlay = await loadNeighbour(NEIGHBOURS.overlay);
  if (typeof overlay?.findNearestAirportFeature === 'function') return overlay.findNearestAirportFeature(pos, nm);
  const fc = await overlay?.getDataset?.('apt');
  let best = null;
  let bestD = nm;
  for (const f of fc?.features ?? []) {
    const c = f?.geometry?.coordinates;
    if (!Array.isArray(c)) continue;
    const d = distNM(pos, { lat: c[1], lng: c[0] });
    if (d <= bestD) { bestD = d; best = f; }
  }
  return best;
}

const tabs = () => [...document.querySelectorAll('.skarvel-airfield-role-tabs [data-airfield-route-role]')];

function drawTabs() {
  for (const tab of tabs()) {
    const role = tab.dataset.airfieldRouteRole;
    const f = S.found[role];
    const code = f ? label(f) : '';
    const text = `${t(f ? `overlay.airfieldRoles.${role}` : `overlay.airfieldRoles.${role}Unavailable`)}${code ? ` — ${code}` : ''}`;
    tab.disabled = !f || S.busy;
    tab.title = text;
    tab.setAttribute('aria-label', text);
    tab.setAttribute('aria-pressed', f && sameAirportFeature(f, S.open) ? 'true' : 'false');
    tab.classList.toggle('is-busy', S.busy);
  }
}

const safe = (p) => Promise.resolve(p).catch(() => null);

export async function refreshAirfieldRoleTabs({ force = false } = {}) {
  const signature = routeRoleSignature();
  if (!force && signature === S.signature) return;
  const seq = ++S.seq;
  S.busy = true;
  drawTabs();
  const pts = Array.isArray(state.routePoints) ? state.routePoints : [];
  const dep = pts[0] ?? null;
  const arr = pts.length >= 2 ? pts[pts.length - 1] : null;
  const [departure, arrival, alternate] = await Promise.all([
    safe(nearestAirport(dep, state.departureIsAirport ? 1.5 : 0.12)),
    safe(nearestAirport(arr, state.arrivalIsAirport ? 1.5 : 0.12)),
    safe(nearestAirport(state.alternateAirport, 2.5)),
  ]);
  if (seq !== S.seq) return;
  if (routeRoleSignature() !== signature) {
    S.busy = false;
    S.signature = null;
    refreshAirfieldRoleTabs();
    return;
  }
  S.busy = false;
  S.found = { departure, arrival, alternate };
  if (pts.length) {
    state.departureIsAirport = Boolean(departure);
    state.arrivalIsAirport = Boolean(arrival);
  }
  S.signature = routeRoleSignature();
  drawTabs();
  document.dispatchEvent(new CustomEvent('skarvel:airport-roles-resolved', { detail: { departure, arrival, alternate } }));
}

async function onTabClick(e) {
  const tab = e.currentTarget;
  const f = S.found[tab.dataset.airfieldRouteRole];
  if (!f || tab.disabled) return;
  e.stopPropagation();
  document.getElementById('overlayPanel')?.classList.remove('open');
  const btn = document.getElementById('overlayBtn');
  btn?.classList.remove('active');
  btn?.setAttribute('aria-expanded', 'false');
  const panel = await loadNeighbour(NEIGHBOURS.airportPanel);
  panel?.openAirportInfoPanel?.(f);
}

export function initAirfieldRoleTabs() {
  for (const tab of tabs()) {
    tab.textContent = t(`overlay.airfieldRoles.${tab.dataset.airfieldRouteRole}`);
    tab.addEventListener('click', onTabClick);
  }
  document.addEventListener('skarvel:route-redrawn', () => refreshAirfieldRoleTabs());
  document.addEventListener('skarvel:airport-panel-opened', (e) => { S.open = e.detail?.feature ?? null; drawTabs(); });
  document.addEventListener('skarvel:airport-panel-closed', () => { S.open = null; drawTabs(); });
  document.addEventListener('skarvel:language-changed', () => {
    for (const tab of tabs()) tab.textContent = t(`overlay.airfieldRoles.${tab.dataset.airfieldRouteRole}`);
    drawTabs();
  });
  return refreshAirfieldRoleTabs({ force: true });
}
