// Panneau de signalement : type, titre, description, capture facultative et contexte
// automatique ; envoi par submit_issue_report. Chargé au premier usage ; les journaux des
// dernières actions et des dernières erreurs qu'il porte sont tenus dès le démarrage (issueActivity).
// Aucune valeur saisie n'est journalisée : seulement libellés, noms et identifiants.
import { getBridge } from '../bridge.js';
import { state } from '../state.js';
import { t } from '../i18n.js';
import { loadPrefs } from '../storage/PrefsManager.js';
import { hasNativeDb } from '../storage/DbClient.js';
import { getAccountStatus } from '../account/AccountManager.js';
import { airacCycleId } from '../data/airac.js';
import {
  initIssueActivityLog, loadedAt, nowIso, onActivity, recentActions, recentErrors,
} from './issueActivity.js';

export {
  MAX_ACTIONS, MAX_ERRORS, elementLabel, recordAction, recordError, watchMap,
} from './issueActivity.js';

const MIN_DESCRIPTION = 8;
let initialised = false;

function round6(v) {
  return Number.isFinite(v) ? Math.round(v * 1e6) / 1e6 : v;
}

function mapView(map) {
  if (!map || typeof map.getCenter !== 'function') return null;
  const c = map.getCenter();
  let bounds = null;
  try {
    const b = map.getBounds();
    bounds = [b.getWest(), b.getSouth(), b.getEast(), b.getNorth()].join(',');
  } catch {
    bounds = null;
  }
  return { center: { lat: round6(c.lat), lng: round6(c.lng) }, zoom: map.getZoom(), bounds };
}

function accountContext() {
  const s = getAccountStatus();
  if (!s) return { known: false };
  const last = s.lastOnlineMs;
  return {
    known: true,
    signedIn: Boolean(s.signedIn),
    configured: Boolean(s.configured),
    lastOnline: Number.isFinite(last) ? new Date(last).toISOString() : null,
  };
}

// Barre flottante du placement des pages d'impression (print/PrintManager).
const PRINT_TOOLBAR_ID = 'printToolbar';

function currentMode(doc) {
  if (state.drawingMode) return 'trace_route';
  if (doc?.getElementById(PRINT_TOOLBAR_ID)) return 'impression';
  if (state.weather?.enabled) return 'meteo_ecmwf';
  return 'navigation';
}

function safePrefs() {
  try {
    return loadPrefs() || {};
  } catch {
    return {};
  }
}

export function buildContext() {
  const doc = globalThis.document;
  const win = globalThis.window;
  const nav = globalThis.navigator || {};
  const mem = globalThis.performance?.memory;
  const prefs = safePrefs();
  let airac = null;
  try {
    airac = airacCycleId();
  } catch {
    airac = null;
  }
  const openPanels = doc ? [...doc.querySelectorAll('.panel.open')].map((p) => p.id).filter(Boolean) : [];
  const overlays = doc
    ? [...doc.querySelectorAll('#overlayPanel input[data-overlay]:checked')].map((i) => i.dataset.overlay)
    : [];
  const points = state.routePoints || [];
  const recent = recentActions();
  return {
    app: {
      version: doc?.querySelector('meta[name="skarvel-version"]')?.content || 'inconnue',
      href: globalThis.location?.href ?? null,
      userAgent: nav.userAgent ?? null,
      language: nav.language ?? null,
      time: nowIso(),
      uptimeSec: Math.round((Date.now() - loadedAt) / 1000),
      online: nav.onLine ?? null,
      memory: mem ? { usedMb: Math.round(mem.usedJSHeapSize / 1048576), limitMb: Math.round(mem.jsHeapSizeLimit / 1048576) } : null,
    },
    mode: currentMode(doc),
    account: accountContext(),
    lastAction: recent.at(-1) ?? null,
    recentActions: recent,
    errors: recentErrors(),
    map: { source: state.mapSource ?? null, view: mapView(state.map), overlays, openPanels },
    route: {
      pointCount: points.length,
      drawingMode: Boolean(state.drawingMode),
      routeSnapEnabled: Boolean(state.routeSnapEnabled),
      drawingsVisible: Boolean(state.drawingsVisible),
      routeVisible: Boolean(state.routeVisible),
      tickInterval: state.tickInterval,
      headingMode: state.routeHeadingMode,
      points: points.map((p, index) => ({ index, lat: round6(p.lat), lng: round6(p.lng) })),
    },
    weather: {
      gridVisible: Boolean(state.weather?.pointLayer),
      gridPointCount: state.weather?.pointMarkers?.length ?? 0,
      activeLayers: [...(state.weather?.activeLayers ?? [])],
      forecastHour: state.weather?.forecastHour ?? null,
      forecastTimestamp: state.weather?.forecastTimestamp ?? null,
      viewActive: Boolean(state.weather?.viewActive),
      metarTafEnabled: Boolean(state.weather?.metarTafEnabled),
    },
    data: { airacCycle: airac },
    storage: {
      backend: hasNativeDb() ? 'sqlite' : 'localStorage',
      lastNavName: prefs.lastNavName ?? null,
      lastNavDate: prefs.lastNavDate ?? null,
      currentNavId: state.currentNavId ?? null,
    },
    viewport: {
      width: win?.innerWidth ?? null,
      height: win?.innerHeight ?? null,
      devicePixelRatio: win?.devicePixelRatio ?? null,
      screenWidth: win?.screen?.width ?? null,
      screenHeight: win?.screen?.height ?? null,
    },
  };
}

// Adresse d'issue ouverte seulement en https.
export function isHttpsUrl(text) {
  try {
    return new URL(String(text)).protocol === 'https:';
  } catch {
    return false;
  }
}

const $ = (id) => globalThis.document?.getElementById(id) ?? null;

function setMessage(text, tone) {
  const el = $('issueReportMsg');
  if (!el) return;
  el.textContent = text;
  el.className = `issue-report-msg ${tone}`;
}

function panelOpen() {
  return $('issueReportPanel')?.classList.contains('open');
}

function refreshPreview() {
  if (!panelOpen()) return;
  const c = buildContext();
  const view = c.map.view;
  const last = c.lastAction;
  $('issueContextPreview').textContent = [
    `Mode: ${c.mode}`,
    `Carte: ${c.map.source} / z ${view ? view.zoom.toFixed(2) : '--'}`,
    `Route: ${c.route.pointCount} point(s), snap ${c.route.routeSnapEnabled ? 'ON' : 'OFF'}`,
    `Dernière action: ${last ? `${last.type} - ${last.target}` : '--'}`,
    `Erreurs relevées: ${c.errors.length}`,
    `Version: ${c.app.version}`,
  ].join('\n');
}

async function refreshStatus() {
  const bridge = getBridge();
  if (!bridge) {
    setMessage('Interface native indisponible : lancer Skarvel en application native pour signaler.', 'bad');
    return;
  }
  setMessage(t('issue.loading'), 'warn');
  try {
    const s = await bridge.invoke('github_issue_report_status', {});
    if (s?.mode === 'github') setMessage(t('issue.status.local', { repo: s.repo, branch: s.asset_branch }), 'ok');
    else setMessage(t('issue.status.relay'), 'ok');
  } catch (e) {
    setMessage(`Statut GitHub impossible: ${errorText(e)}`, 'bad');
  }
}

function errorText(e) {
  if (typeof e === 'string') return e;
  return e?.message ?? String(e);
}

function resetSendButton() {
  const btn = $('issueReportSendBtn');
  btn.textContent = 'SEND';
  btn.dataset.mode = 'send';
  btn.disabled = false;
}

function closePanel() {
  $('issueReportPanel').classList.remove('open');
  $('issueReportBtn')?.classList.remove('active');
  $('issueReportTitle').value = '';
  $('issueReportDescription').value = '';
  $('issueReportKind').value = 'bug';
  $('issueReportScreenshot').checked = false;
  resetSendButton();
  refreshPreview();
  refreshStatus();
}

function nextFrame() {
  return new Promise((resolve) => globalThis.requestAnimationFrame(() => resolve()));
}

async function send() {
  const btn = $('issueReportSendBtn');
  if (btn.dataset.mode === 'close') {
    closePanel();
    return;
  }
  const bridge = getBridge();
  if (!bridge) {
    setMessage('Interface native indisponible : envoi impossible hors de l’application native.', 'bad');
    return;
  }
  const kind = $('issueReportKind').value || 'bug';
  const title = $('issueReportTitle').value.trim();
  const description = $('issueReportDescription').value.trim();
  const includeScreenshot = $('issueReportScreenshot').checked;
  if (description.length < MIN_DESCRIPTION) {
    setMessage('Ajoute une description exploitable avant envoi.', 'warn');
    $('issueReportDescription').focus();
    return;
  }
  btn.disabled = true;
  setMessage(includeScreenshot ? 'Capture puis envoi GitHub...' : 'Envoi GitHub...', 'warn');
  const panel = $('issueReportPanel');
  try {
    if (includeScreenshot) {
      panel.style.visibility = 'hidden';
      await nextFrame();
      await nextFrame();
    }
    const report = { kind, title, description, include_screenshot: includeScreenshot, context: buildContext() };
    const answer = await bridge.invoke('submit_issue_report', { report });
    if (answer?.screenshot_error) setMessage(`Issue créée sans screenshot: ${answer.screenshot_error}`, 'warn');
    else setMessage(`Issue créée: ${answer?.issue_url ?? ''}`, 'ok');
    btn.textContent = 'FERMER';
    btn.dataset.mode = 'close';
    if (answer?.issue_url && isHttpsUrl(answer.issue_url)) globalThis.window.open(answer.issue_url, '_blank', 'noopener');
  } catch (e) {
    setMessage(errorText(e), 'bad');
    resetSendButton();
  } finally {
    panel.style.visibility = '';
    btn.disabled = false;
  }
}

function clampPanel(panel, left, top) {
  const win = globalThis.window;
  const maxLeft = Math.max(8, win.innerWidth - panel.offsetWidth - 8);
  const maxTop = Math.max(8, win.innerHeight - panel.offsetHeight - 8);
  panel.style.left = `${Math.min(Math.max(8, left), maxLeft)}px`;
  panel.style.top = `${Math.min(Math.max(8, top), maxTop)}px`;
  panel.style.right = 'auto';
  panel.style.transform = 'none';
}

function installDrag() {
  const panel = $('issueReportPanel');
  const handle = $('issueReportDragHandle');
  if (!panel || !handle) return;
  let offset = null;
  handle.addEventListener('pointerdown', (ev) => {
    if (ev.button !== 0) return;
    const r = panel.getBoundingClientRect();
    offset = { x: ev.clientX - r.left, y: ev.clientY - r.top };
    panel.classList.add('dragging');
    handle.setPointerCapture?.(ev.pointerId);
  });
  handle.addEventListener('pointermove', (ev) => {
    if (offset) clampPanel(panel, ev.clientX - offset.x, ev.clientY - offset.y);
  });
  const end = () => {
    offset = null;
    panel.classList.remove('dragging');
  };
  handle.addEventListener('pointerup', end);
  handle.addEventListener('pointercancel', end);
  globalThis.window.addEventListener('resize', () => {
    if (!panelOpen()) return;
    const r = panel.getBoundingClientRect();
    clampPanel(panel, r.left, r.top);
  });
}

export function initIssueReporter() {
  if (initialised) return;
  initialised = true;
  $('issueReportBtn')?.addEventListener('click', () => globalThis.requestAnimationFrame(refreshPreview));
  $('issueReportSendBtn')?.addEventListener('click', send);
  $('issueReportRefreshBtn')?.addEventListener('click', refreshPreview);
  $('issueReportKind')?.addEventListener('change', refreshPreview);
  $('issueReportScreenshot')?.addEventListener('change', refreshPreview);
  $('issueReportTitle')?.addEventListener('input', resetSendButton);
  $('issueReportDescription')?.addEventListener('input', resetSendButton);
  installDrag();
  initIssueActivityLog();
  onActivity(refreshPreview);
  refreshPreview();
  refreshStatus();
}
