// Dialogue Direct To : candidats les plus proches (terrains, radionavigation, points VFR) par
// distance, onglets, choix d'une cible. Ne connaît ni les instruments ni la route.
import { t } from '../i18n.js';
import { distNM, trueBearing } from '../utils/geo.js';
import { frequencyTrimmed } from '../utils/frequencyText.js';

export const DIRECT_TO_TABS = Object.freeze(['all', 'apt', 'nav', 'rpp']);
export const DIRECT_TO_LIMIT = 40;
const DIRECT_TO_EXCLUDED_AIRPORT_TYPES = Object.freeze([4, 7, 13]);
const DIRECT_TO_EXCLUDED_NAVAID_TYPE = 6;

const finite = Number.isFinite;
const trimmed = (v) => (v === null || v === undefined ? '' : String(v).trim());

function pointCoords(feature) {
  const g = feature?.geometry;
  if (g?.type !== 'Point' || !Array.isArray(g.coordinates)) return null;
  const [lng, lat] = g.coordinates.map(Number);
  return finite(lat) && finite(lng) ? { lat, lng } : null;
}

export function buildDirectToCandidates(datasets, position) {
  if (!position || !finite(position.lat) || !finite(position.lng ?? position.lon)) return [];
  const from = { lat: position.lat, lng: position.lng ?? position.lon };
  const out = [];
  const icaoById = new Map();
  for (const f of datasets?.apt?.features ?? []) {
    const props = f?._sourceProperties ?? f?.properties ?? {};
    const ident = trimmed(props.icaoCode ?? props.icao).toUpperCase();
    const id = props._id ?? f?.properties?._id;
    if (id !== undefined && id !== null && ident) icaoById.set(String(id), ident);
    if (DIRECT_TO_EXCLUDED_AIRPORT_TYPES.includes(Number(props.type))) continue;
    const at = pointCoords(f);
    if (!at) continue;
    out.push({
      key: 'apt', id: `apt:${id ?? (ident || `${at.lat},${at.lng}`)}`, ident, name: trimmed(props.name),
      detail: t('flight.direct.kind.apt'), lat: at.lat, lng: at.lng, feature: f,
    });
  }
  for (const f of datasets?.nav?.features ?? []) {
    const props = f?.properties ?? {};
    if (Number(props.type) === DIRECT_TO_EXCLUDED_NAVAID_TYPE) continue;
    const at = pointCoords(f);
    if (!at) continue;
    const ident = trimmed(props.identifier).toUpperCase();
    const label = trimmed(props._nav_label) || t('flight.direct.kind.nav');
    const freq = frequencyTrimmed(props.frequency);
    out.push({
      key: 'nav', id: `nav:${props._id ?? (ident || `${at.lat},${at.lng}`)}`, ident, name: trimmed(props.name),
      detail: freq ? `${label} · ${freq}` : label, lat: at.lat, lng: at.lng, feature: f,
    });
  }
  for (const f of datasets?.rpp?.features ?? []) {
    const props = f?.properties ?? {};
    const at = pointCoords(f);
    const name = trimmed(props.name);
    if (!at || !name) continue;
    const airports = Array.isArray(props.airports) ? props.airports : [];
    const codes = airports.map((id) => icaoById.get(String(id))).filter(Boolean);
    out.push({
      key: 'rpp', id: props._id !== undefined ? `rpp:${props._id}` : `rpp:${name}@${at.lat},${at.lng}`,
      ident: name.toUpperCase(), name: codes.join(' · '),
      detail: t(props.compulsory ? 'flight.direct.kind.rppCompulsory' : 'flight.direct.kind.rpp'),
      lat: at.lat, lng: at.lng, feature: f,
    });
  }
  const withDistance = [];
  for (const c of out) {
    c.distanceNm = distNM(from, c);
    c.bearingTrue = trueBearing(from, c);
    if (finite(c.distanceNm)) withDistance.push(c);
  }
  return withDistance.sort((a, b) => a.distanceNm - b.distanceNm);
}

export function filterDirectToCandidates(candidates, tab = 'all', limit = DIRECT_TO_LIMIT) {
  const list = Array.isArray(candidates) ? candidates : [];
  return (tab === 'all' ? list : list.filter((c) => c.key === tab)).slice(0, limit);
}

// --- Dialogue ---

let open = null;
let lastTab = 'all';

export function isDirectToDialogOpen() {
  return open !== null;
}

export function closeDirectToDialog() {
  const current = open;
  if (!current) return;
  open = null;
  try {
    if (current.dialog.open) current.dialog.close();
  } catch { /* déjà fermé */ }
  current.dialog.remove();
}

const el = (tag, className, text) => {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
};

export function openDirectToDialog(options = {}) {
  closeDirectToDialog();
  const {
    position, loadDatasets, activeTargetId = null, activeLabel, hasRoute = false,
    formatDistance = (nm) => String(nm), formatBearing = (deg) => String(deg), onSelect, onResume,
  } = options;
  const dialog = el('dialog', 'route-dialog flight-direct-dialog');
  dialog.setAttribute('aria-labelledby', 'flightDirectTitle');
  const head = el('div', 'p-head');
  const title = el('h2', '', t('flight.direct.title'));
  title.id = 'flightDirectTitle';
  const close = el('button', 'flight-direct-close', '×');
  close.type = 'button';
  close.setAttribute('aria-label', t('flight.direct.close'));
  close.addEventListener('click', () => closeDirectToDialog());
  head.append(title, close);
  dialog.append(head);
  if (activeTargetId) {
    const band = el('div', 'flight-direct-active');
    band.append(el('span', '', `${t('flight.direct.activeLabel')} `), el('b', '', activeLabel || '—'));
    const resume = el('button', 'flight-direct-resume', t(hasRoute ? 'flight.direct.resume' : 'flight.direct.cancel'));
    resume.type = 'button';
    resume.addEventListener('click', () => {
      closeDirectToDialog();
      onResume?.();
    });
    band.append(resume);
    dialog.append(band);
  }
  const tabs = el('div', 'flight-direct-tabs');
  tabs.setAttribute('role', 'tablist');
  const list = el('div', 'nav-list flight-direct-list');
  list.setAttribute('role', 'tabpanel');
  list.setAttribute('aria-live', 'polite');
  list.append(el('div', 'flight-direct-status', t('flight.direct.loading')));
  dialog.append(tabs, list);
  const session = { dialog, candidates: null };

  const drawTabs = () => {
    tabs.replaceChildren(...DIRECT_TO_TABS.map((tab) => {
      const b = el('button', `flight-direct-tab${tab === lastTab ? ' active' : ''}`, t(`flight.direct.tab.${tab}`));
      b.type = 'button';
      b.dataset.tab = tab;
      b.setAttribute('role', 'tab');
      b.setAttribute('aria-selected', String(tab === lastTab));
      b.addEventListener('click', () => {
        lastTab = tab;
        drawTabs();
        drawList();
      });
      return b;
    }));
  };
  const drawList = () => {
    if (!session.candidates) return;
    const rows = filterDirectToCandidates(session.candidates, lastTab);
    if (!rows.length) {
      list.replaceChildren(el('div', 'flight-direct-status', t('flight.direct.empty')));
      return;
    }
    list.replaceChildren(...rows.map((c) => {
      const row = el('button', `nav-item flight-direct-item${c.id === activeTargetId ? ' active' : ''}`);
      row.type = 'button';
      row.dataset.kind = c.key;
      const main = el('div', 'flight-direct-main');
      main.append(el('span', 'flight-direct-badge', t(`flight.direct.badge.${c.key}`)), el('b', '', c.ident || c.name || '—'));
      if (c.ident && c.name) main.append(el('span', 'flight-direct-name', ` ${c.name}`));
      const meta = el('div', 'flight-direct-meta');
      meta.append(el('span', 'flight-direct-distance', `${formatDistance(c.distanceNm)} NM`), el('span', 'flight-direct-bearing', formatBearing(c.bearingTrue)));
      row.append(main, el('div', 'flight-direct-detail', c.detail), meta);
      row.addEventListener('click', () => {
        closeDirectToDialog();
        onSelect?.(c);
      });
      return row;
    }));
    list.scrollTop = 0;
  };
  drawTabs();
  dialog.addEventListener('cancel', (e) => {
    e.preventDefault();
    closeDirectToDialog();
  });
  dialog.addEventListener('click', (e) => {
    if (e.target !== dialog) return;
    const r = dialog.getBoundingClientRect();
    if (e.clientX < r.left || e.clientX > r.right || e.clientY < r.top || e.clientY > r.bottom) closeDirectToDialog();
  });
  document.body.append(dialog);
  open = session;
  if (typeof dialog.showModal === 'function') dialog.showModal();
  else dialog.setAttribute('open', '');
  Promise.resolve()
    .then(() => (typeof loadDatasets === 'function' ? loadDatasets() : {}))
    .then((datasets) => {
      if (open !== session) return;
      session.candidates = buildDirectToCandidates(datasets, position);
      drawList();
    })
    .catch((err) => {
      if (open !== session) return;
      console.warn('Direct To : cibles indisponibles', err);
      list.replaceChildren(el('div', 'flight-direct-status', t('flight.direct.unavailable')));
    });
  return dialog;
}
