// Rappel des mises à jour des données : une fois par nouveau cycle AIRAC, et une fois par
// publication faite en cours de cycle (paquet republié, nouvelle carte). Une proposition a une
// signature (quoi, en quelle version) ; une signature déjà traitée (lancée ou remise à plus tard)
// n'est plus proposée. Savoir si le cycle a changé ne demande pas le réseau.
import { t } from '../i18n.js';
import { loadPrefs, savePrefs } from '../storage/PrefsManager.js';
import { airacCycleId } from './airac.js';
import { countryName, formatDownloadBytes } from './dataPanelModel.js';
import { inspectInstalledUpdates, startPendingUpdates } from './DataPanel.js';

export const HOURLY_RECHECK_MS = 60 * 60 * 1000;
export const MID_CYCLE_RECHECK_MS = 6 * 60 * 60 * 1000;
export const START_DELAY_MS = 4000;

let _now = () => Date.now();
let _shownCycle = null;
let _shownSignature = null;
let _lastMidCycleCheck = -Infinity;
let _checking = false;
// Points d'appel remplaçables (essais) : question posée au panneau, lancement des mises à jour.
let _inspect = inspectInstalledUpdates;
let _startUpdates = startPendingUpdates;

const $ = (id) => (typeof document === 'undefined' ? null : document.getElementById(id));
const hasCountries = (v) => Array.isArray(v) && v.length > 0;

export function updateMessage(cycle, summary) {
  const data = hasCountries(summary?.data);
  const map = hasCountries(summary?.map);
  const what = t(data && map ? 'update.toast.both' : map ? 'update.toast.map' : 'update.toast.data');
  const countries = (Array.isArray(summary?.countries) ? summary.countries : []).map(countryName).join(', ');
  const size = summary?.size ? ` (${formatDownloadBytes(summary.size)})` : '';
  return t('update.toast.body', { cycle, what, countries, size });
}

async function markHandled(cycle, signature = '') {
  try {
    await savePrefs({ airacUpdateCycle: cycle, dataUpdateSignature: signature });
  } catch (err) {
    console.warn('[DATA] cycle AIRAC non mémorisé:', err);
  }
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
    showToast(cycle, summary);
    return summary;
  } catch (err) {
    console.warn('[DATA] vérification de cycle AIRAC impossible:', err);
    return null;
  } finally {
    _checking = false;
  }
}

export function initDataUpdateNotifier({ now, startDelayMs = START_DELAY_MS, inspect, startUpdates } = {}) {
  if (typeof now === 'function') _now = now;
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
