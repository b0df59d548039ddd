// Rappel des mises à jour des données : une fois par nouveau cycle AIRAC, et une fois par
// publication faite en cours de cycle (paquet republié, nouvelle carte). Une proposition a une
// signature (quoi, en quelle version) ; une signature déjà traitée (lancée ou remise à plus tard)
// n'est plus proposée. Savoir si le cycle a changé ne demande pas le réseau.
import { t } from '../i18n.js';
import { loadPrefs, savePrefs } from '../storage/PrefsManager.js';
import { airacCycleId } from './airac.js';
import { countryName, formatDownloadBytes } from './dataPanelModel.js';
import { inspectInstalledUpdates, startPendingUpdates } from './DataPanel.js';

const HOURLY_RECHECK_MS = 60 * 60 * 1000;
const MID_CYCLE_RECHECK_MS = 6 * 60 * 60 * 1000;
const START_DELAY_MS = 4000;

let _now = () => Date.now();
let _shownCycle = null;
let _shownSignature = null;
let _lastMidCycleCheck = -Infinity;
let _checking = false;
// Points d'appel remplaçables (essais) : question posée au panneau, lancement des mises à jour.
let _inspect = inspectInstalledUpdates;
let _startUpdates = startPendingUpdates;
let _startupShown = startupScreenShown;
let _pollMs = 250;

const $ = (id) => (typeof document === 'undefined' ? null : document.getElementById(id));
const hasCountries = (v) => Array.isArray(v) && v.length > 0;

// « les aérodromes, les balises et la carte du pays »
function missingText(parts) {
  const labels = [...parts.layers.map((k) => t(`update.toast.layer.${k}`)), ...(parts.map ? [t('outside.missing.map')] : [])];
  return labels.length > 1 ? `${labels.slice(0, -1).join(', ')}${t('outside.and')}${labels[labels.length - 1]}` : labels[0] ?? '';
}

// Texte du rappel. Un pays à qui il ne manque que des couches (ou sa carte) au cycle installé
// a sa phrase de ce qui manque ; les autres, celle des données nouvelles du cycle. La taille
// suit la dernière phrase.
export function updateMessage(cycle, summary) {
  const all = Array.isArray(summary?.countries) ? summary.countries : [];
  const missing = (Array.isArray(summary?.missing) ? summary.missing : []).filter((m) => m && all.includes(m.country));
  const onlyMissing = new Set(missing.map((m) => m.country));
  const fresh = all.filter((c) => !onlyMissing.has(c));
  const freshIn = (v) => (Array.isArray(v) ? v : []).some((c) => !onlyMissing.has(c));
  const size = summary?.size ? ` (${formatDownloadBytes(summary.size)})` : '';
  const sentences = [];
  if (fresh.length || !missing.length) {
    const data = freshIn(summary?.data);
    const map = freshIn(summary?.map);
    const what = t(data && map ? 'update.toast.both' : map ? 'update.toast.map' : 'update.toast.data');
    sentences.push((last) => t('update.toast.body', { cycle, what, countries: fresh.map(countryName).join(', '), size: last ? size : '' }));
  }
  for (const m of missing) {
    sentences.push((last) => t('update.toast.missing', { country: countryName(m.country), parts: missingText(m), size: last ? size : '' }));
  }
  return sentences.map((make, i) => make(i === sentences.length - 1)).join(' ');
}

async function markHandled(cycle, signature = '') {
  try {
    await savePrefs({ airacUpdateCycle: cycle, dataUpdateSignature: signature });
  } catch (err) {
    console.warn('[DATA] cycle AIRAC non mémorisé:', err);
  }
}

// Écran de démarrage (conditions d'utilisation, progression) encore là : le rappel attend
// qu'il soit fermé, jamais par-dessus.
export function startupScreenShown(doc = typeof document === 'undefined' ? null : document) {
  const screen = doc?.getElementById?.('startupScreen');
  return Boolean(screen && screen.isConnected !== false && !screen.classList.contains('is-closing'));
}

function afterStartupScreen() {
  if (!_startupShown()) return Promise.resolve();
  return new Promise((resolve) => {
    const timer = setInterval(() => {
      if (_startupShown()) return;
      clearInterval(timer);
      resolve();
    }, _pollMs);
  });
}

function showToast(cycle, summary) {
  _shownCycle = cycle;
  _shownSignature = summary?.signature ?? '';
  const toast = $('dataUpdateToast');
  if (!toast) return;
  const text = $('dataUpdateToastText');
  if (text) text.textContent = updateMessage(cycle, summary);
  toast.hidden = false;
  const raf = typeof requestAnimationFrame === 'function' ? requestAnimationFrame : (fn) => setTimeout(fn, 16);
  raf(() => toast.classList.add('is-visible'));
}

function hideToast() {
  const toast = $('dataUpdateToast');
  if (!toast) return;
  toast.hidden = true;
  toast.classList.remove('is-visible');
}

// Proposition à l'écran : son cycle et sa signature sont mémorisés comme traités.
async function settleShown() {
  hideToast();
  if (_shownCycle === null) return;
  const cycle = _shownCycle;
  const signature = _shownSignature ?? '';
  _shownCycle = null;
  _shownSignature = null;
  await markHandled(cycle, signature);
}

export async function checkForCycleUpdates({ force = false } = {}) {
  if (_checking) return null;
  try {
    const now = _now();
    const cycle = airacCycleId(now);
    const prefs = loadPrefs() ?? {};
    const handled = prefs.airacUpdateCycle === cycle;
    if (!force && handled && now - _lastMidCycleCheck < MID_CYCLE_RECHECK_MS) return null;
    _checking = true;
    if (handled) _lastMidCycleCheck = now;
    const summary = await _inspect();
    if (!summary) return null;
    if (!hasCountries(summary.countries)) {
      await markHandled(cycle, '');
      return summary;
    }
    const stored = prefs.dataUpdateSignature ?? '';
    if (!force && handled && (summary.signature ?? '') === stored) return null;
    await afterStartupScreen();
    showToast(cycle, summary);
    return summary;
  } catch (err) {
    console.warn('[DATA] vérification de cycle AIRAC impossible:', err);
    return null;
  } finally {
    _checking = false;
  }
}

export function initDataUpdateNotifier({ now, startDelayMs = START_DELAY_MS, inspect, startUpdates, startupShown, pollMs } = {}) {
  if (typeof now === 'function') _now = now;
  if (typeof startupShown === 'function') _startupShown = startupShown;
  if (Number.isFinite(pollMs) && pollMs > 0) _pollMs = pollMs;
  if (typeof inspect === 'function') _inspect = inspect;
  if (typeof startUpdates === 'function') _startUpdates = startUpdates;
  $('dataUpdateToastLater')?.addEventListener('click', () => { settleShown(); });
  $('dataUpdateToastApply')?.addEventListener('click', async () => {
    await settleShown();
    try {
      await _startUpdates();
    } catch (err) {
      console.warn('[DATA] mise à jour impossible:', err);
    }
  });
  setTimeout(() => {
    checkForCycleUpdates();
    setInterval(() => { checkForCycleUpdates(); }, HOURLY_RECHECK_MS);
  }, startDelayMs);
}
