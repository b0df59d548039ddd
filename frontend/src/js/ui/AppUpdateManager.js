// Gestionnaire des mises à jour de l'application : vérification automatique et à la demande,
// badge et bouton quand une version attend, panneau (versions, notes, progression, erreurs),
// téléchargement, installation puis redémarrage ; au démarrage suivant, le bilan.
// Règles : silence des vérifications automatiques, rien pendant le vol, navigation enregistrée
// avant l'installation. La logique (contrôleur) ne touche pas la page.

import { t } from '../i18n.js';
import { getBridge } from '../bridge.js';
import { loadPrefs, savePrefs } from '../storage/PrefsManager.js';
import { closePanel } from './PanelManager.js';
import {
  el, formatDate, formatMebibytes, isFlightModeActive, pageVersion, progressPercent, renderNotes, setText, show,
} from './appUpdatePage.js';

export const APP_UPDATE_STATUS = Object.freeze({
  IDLE: 'idle',
  AVAILABLE: 'available',
  DOWNLOADING: 'downloading',
  READY: 'ready',
  INSTALLING: 'installing',
  ERROR: 'error',
});
export const APP_UPDATE_PROGRESS_EVENT = 'app-update://progress';
export const INSTALL_RECORD_PREF = 'appUpdateInstall';
export const FIRST_CHECK_DELAY_MS = 8000;
export const CHECK_INTERVAL_MS = 6 * 60 * 60 * 1000;
export const OUTCOME_DELAY_MS = 1500;

const S = APP_UPDATE_STATUS;
const LOG = '[mise à jour]';

// --- Logique pure --------------------------------------------------------------------------

function rawErrorText(error) {
  if (typeof error === 'string') return error;
  if (error && typeof error.message === 'string') return error.message;
  return String(error);
}

// Traduit le texte technique (anglais) de l'updater : seules les familles qui appellent une
// autre action sont reconnues, le reste garde son texte dans le message de la phase.
export function describeUpdateError(phase, error) {
  const raw = rawErrorText(error);
  if (/signature|minisign|public key|pubkey/i.test(raw)) return t('appUpdate.error.signature');
  if (/sha-?256/i.test(raw)) return t('appUpdate.error.integrity');
  if (/sending request|dns|connect|network|offline|valid release JSON|status code|time(d)? ?out/i.test(raw)) {
    return t('appUpdate.error.network');
  }
  switch (phase) {
    case 'save': return t('appUpdate.error.save');
    case 'restart': return t('appUpdate.error.restart');
    case 'install': return t('appUpdate.error.install', { reason: raw });
    case 'check': return t('appUpdate.error.check', { reason: raw });
    default: return t('appUpdate.error.download', { reason: raw });
  }
}

// Découpe les notes (Markdown simple) en blocs : titres, éléments de liste, paragraphes.
export function parseReleaseNotes(text) {
  const blocks = [];
  let current = null;
  for (const rawLine of String(text ?? '').split(/\r?\n/)) {
    const line = rawLine.trim();
    if (!line) { current = null; continue; }
    const heading = /^#{1,6} (.+)$/.exec(line);
    if (heading) {
      blocks.push({ type: 'heading', text: heading[1] });
      current = null;
      continue;
    }
    const item = /^[-*] (.*)$/.exec(line);
    if (item) {
      current = { type: 'item', text: item[1] };
      blocks.push(current);
      continue;
    }
    if (current) current.text += ` ${line}`;
    else {
      current = { type: 'paragraph', text: line };
      blocks.push(current);
    }
  }
  return blocks.map((b) => ({ ...b, text: b.text.replace(/\*\*|`/g, '') }));
}

// Bilan d'une installation d'après la trace et la version qui tourne maintenant.
export function resolveInstallOutcome(record, currentVersion) {
  if (!record || !record.to || !currentVersion) return null;
  if (record.to === currentVersion) return { kind: 'success', ...record };
  if (record.from === currentVersion && !record.handoff) return { kind: 'failed', ...record };
  return null;
}

// Machine d'états des mises à jour, sans page : commandes et événements injectés.
export function createAppUpdateController(options = {}) {
  const {
    invoke,
    listen = null,
    isFlightActive = () => false,
    flushNavigation = async () => {},
    restart = () => invoke('plugin:process|restart', {}),
    handoff = false,
    rememberInstall = async () => {},
    onChange = () => {},
  } = options;

  const state = {
    status: S.IDLE,
    currentVersion: null,
    version: null,
    notes: '',
    date: null,
    progress: { downloaded: 0, total: null },
    error: null,
    checking: false,
    checkResult: null,
    checkError: null,
    hasPackage: false,
    installed: false,
    handoff: Boolean(handoff),
    handedOff: false,
  };

  const getState = () => ({
    ...state,
    progress: { ...state.progress },
    error: state.error ? { ...state.error } : null,
    flightLocked: Boolean(isFlightActive()),
  });
  const notify = () => {
    const snap = getState();
    try { onChange(snap); } catch (err) { console.error(`${LOG} affichage:`, err); }
    return snap;
  };
  const fail = (phase, error) => {
    state.status = S.ERROR;
    state.error = { phase, message: describeUpdateError(phase, error) };
    console.error(`${LOG} ${phase}:`, error);
    notify();
  };

  async function check({ manual = false } = {}) {
    if (state.checking || state.status === S.DOWNLOADING || state.status === S.INSTALLING) return getState();
    state.checking = true;
    if (manual) { state.checkResult = null; state.checkError = null; }
    notify();
    try {
      const info = await invoke('app_update_check', {});
      if (info && typeof info.currentVersion === 'string') state.currentVersion = info.currentVersion;
      if (info && info.available) {
        const same = info.version === state.version;
        state.version = info.version ?? null;
        state.notes = info.notes ?? '';
        state.date = info.date ?? null;
        if (!(same && state.status === S.READY)) {
          if (!same) { state.hasPackage = false; state.installed = false; state.handedOff = false; }
          state.status = S.AVAILABLE;
          state.error = null;
        }
        if (manual) state.checkResult = 'available';
      } else {
        Object.assign(state, {
          status: S.IDLE, version: null, notes: '', date: null, error: null,
          hasPackage: false, installed: false, handedOff: false,
        });
        if (manual) state.checkResult = 'upToDate';
      }
    } catch (err) {
      console.warn(`${LOG} vérification impossible:`, err);
      if (manual) {
        state.checkResult = 'failed';
        state.checkError = describeUpdateError('check', err);
      }
    } finally {
      state.checking = false;
    }
    return notify();
  }

  async function download() {
    state.status = S.DOWNLOADING;
    state.progress = { downloaded: 0, total: null };
    state.error = null;
    notify();
    let unlisten = null;
    if (listen) {
      try {
        unlisten = await listen(APP_UPDATE_PROGRESS_EVENT, (event) => {
          const p = event?.payload ?? event ?? {};
          state.progress = { downloaded: p.downloaded ?? 0, total: p.total ?? null };
          notify();
        });
      } catch {
        unlisten = null;  // progression facultative
      }
    }
    try {
      await invoke('app_update_download', {});
    } catch (err) {
      fail('download', err);
      return false;
    } finally {
      if (typeof unlisten === 'function') unlisten();
    }
    state.hasPackage = true;
    state.status = S.READY;
    notify();
    return true;
  }

  async function install() {
    if (isFlightActive()) { notify(); return; }
    state.status = S.INSTALLING;
    state.error = null;
    notify();
    if (!state.installed) {
      try {
        await flushNavigation();
      } catch (err) {
        fail('save', err);
        return;
      }
      if (isFlightActive()) { state.status = S.READY; notify(); return; }
      try {
        await rememberInstall({
          from: state.currentVersion, to: state.version, notes: state.notes, date: state.date, handoff: state.handoff,
        });
      } catch (err) {
        console.warn(`${LOG} trace d’installation non écrite:`, err);
      }
      try {
        await invoke('app_update_install', {});
      } catch (err) {
        fail('install', err);
        return;
      }
      if (state.handoff) {
        state.handedOff = true;
        state.status = S.READY;
        notify();
        return;
      }
      state.installed = true;
    }
    if (isFlightActive()) { state.status = S.READY; notify(); return; }
    try {
      await restart();
    } catch (err) {
      fail('restart', err);
    }
  }

  async function update() {
    if (isFlightActive()) { notify(); return; }
    if (![S.AVAILABLE, S.READY, S.ERROR].includes(state.status) || !state.version) return;
    if (!state.hasPackage && !(await download())) return;
    await install();
  }

  return { check, update, getState, refresh: notify };
}

// --- Page ----------------------------------------------------------------------------------

export function isOffered(s) {
  return [S.AVAILABLE, S.DOWNLOADING, S.READY, S.INSTALLING].includes(s.status) || (s.status === S.ERROR && Boolean(s.version));
}

export function actionLabel(s) {
  switch (s.status) {
    case S.DOWNLOADING: return t('appUpdate.action.downloading');
    case S.INSTALLING: return t('appUpdate.action.installing');
    case S.ERROR: return t('appUpdate.action.retry');
    case S.READY: return t(s.handoff ? 'appUpdate.action.handoff' : 'appUpdate.action.install');
    default: return t('appUpdate.action.update');
  }
}

// Ligne de message : { text, kind } ou null.
export function messageOf(s) {
  if (s.status === S.ERROR && s.error) return { text: s.error.message, kind: 'error' };
  if (s.flightLocked && (s.status === S.AVAILABLE || s.status === S.READY)) return { text: t('appUpdate.message.flight'), kind: 'warning' };
  if (s.status === S.AVAILABLE || s.status === S.READY) {
    return { text: t(s.handoff ? 'appUpdate.message.handoff' : 'appUpdate.message.ready'), kind: 'info' };
  }
  return null;
}

export function renderAppUpdate(s) {
  const offered = isOffered(s);
  const busy = s.status === S.DOWNLOADING || s.status === S.INSTALLING;
  const root = document.documentElement;
  root.classList.toggle('has-app-update', offered);
  const settingsBtn = el('settingsBtn');
  if (settingsBtn) {
    settingsBtn.classList.toggle('has-app-update', offered);
    const label = offered ? `${t('appUpdate.settingsButton')} — ${t('appUpdate.badge')}` : t('appUpdate.settingsButton');
    settingsBtn.setAttribute('aria-label', label);
  }
  show('settingsUpdateDot', offered);
  show('settingsUpdateRow', offered);
  const updateBtn = el('appUpdateBtn');
  if (updateBtn) {
    updateBtn.textContent = t('appUpdate.button', { version: s.version ?? '' });
    updateBtn.title = t('appUpdate.badge');
  }

  // Ligne des paramètres.
  setText('settingsAppLabel', t('appUpdate.settings.label'));
  setText('settingsAppVersion', t('appUpdate.settings.version', { version: s.currentVersion ?? pageVersion() ?? '' }));
  const checkBtn = el('appUpdateCheckBtn');
  if (checkBtn) {
    checkBtn.textContent = t(s.checking ? 'appUpdate.settings.checking' : 'appUpdate.settings.check');
    checkBtn.disabled = s.checking || busy;
  }
  const note = el('settingsAppUpdateNote');
  if (note) {
    let text = '';
    if (s.checkResult === 'upToDate') text = t('appUpdate.settings.upToDate');
    else if (s.checkResult === 'available') text = t('appUpdate.settings.available', { version: s.version ?? '' });
    else if (s.checkResult === 'failed') text = s.checkError ?? '';
    note.textContent = text;
    note.hidden = !text;
    note.classList.toggle('is-warning', s.checkResult === 'failed');
  }

  // Panneau.
  setText('appUpdateTitle', t('appUpdate.panel.title'));
  setText('appUpdateCurrentLabel', t('appUpdate.panel.current'));
  setText('appUpdateNewLabel', t('appUpdate.panel.new'));
  setText('appUpdateCurrentVersion', s.currentVersion ?? pageVersion() ?? '—');
  setText('appUpdateNewVersion', s.version ?? '—');
  const date = formatDate(s.date);
  setText('appUpdateDate', date ? t('appUpdate.panel.date', { date }) : '');
  setText('appUpdateNotesLabel', t('appUpdate.panel.notes'));
  renderNotes(el('appUpdateNotes'), parseReleaseNotes(s.notes));

  show('appUpdateProgress', s.status === S.DOWNLOADING);
  const pct = progressPercent(s.progress);
  const fill = el('appUpdateProgressFill');
  if (fill) fill.style.width = `${pct}%`;
  el('appUpdateProgress')?.setAttribute('aria-valuenow', String(pct));
  let detail = '';
  if (s.status === S.DOWNLOADING) {
    const done = formatMebibytes(s.progress.downloaded);
    detail = s.progress.total
      ? t('appUpdate.progress.of', { downloaded: done, total: formatMebibytes(s.progress.total) })
      : t('appUpdate.progress.done', { downloaded: done });
  } else if (s.status === S.INSTALLING) {
    detail = t('appUpdate.progress.installing');
  }
  setText('appUpdateProgressDetail', detail);

  const message = el('appUpdateMessage');
  if (message) {
    const m = messageOf(s);
    message.textContent = m?.text ?? '';
    message.hidden = !m;
    message.classList.toggle('is-error', m?.kind === 'error');
    message.classList.toggle('is-warning', m?.kind === 'warning');
  }
  setText('appUpdateLaterBtn', t('appUpdate.action.later'));
  const action = el('appUpdateActionBtn');
  if (action) {
    action.textContent = actionLabel(s);
    action.disabled = busy || s.flightLocked || !offered;
    action.classList.toggle('is-flight-locked', Boolean(s.flightLocked));
  }
  const panel = el('appUpdatePanel');
  if (panel) {
    if (busy) panel.setAttribute('data-busy', '');
    else panel.removeAttribute('data-busy');
  }
}

export function renderInstallOutcome(outcome) {
  if (!outcome) return;
  const success = outcome.kind === 'success';
  setText('appUpdateDoneTitle', t(success ? 'appUpdate.done.success' : 'appUpdate.done.failed'));
  setText('appUpdateDonePreviousLabel', t('appUpdate.done.previous'));
  setText('appUpdateDoneCurrentLabel', t('appUpdate.done.current'));
  setText('appUpdateDonePreviousVersion', outcome.from ?? '—');
  setText('appUpdateDoneCurrentVersion', (success ? outcome.to : outcome.from) ?? '—');
  const date = success ? formatDate(outcome.date) : '';
  setText('appUpdateDoneDate', date ? t('appUpdate.panel.date', { date }) : '');
  show('appUpdateDoneNotesLabel', success);
  setText('appUpdateDoneNotesLabel', t('appUpdate.panel.notes'));
  const notes = el('appUpdateDoneNotes');
  if (notes) {
    if (success) renderNotes(notes, parseReleaseNotes(outcome.notes));
    else notes.replaceChildren();
  }
  const message = el('appUpdateDoneMessage');
  if (message) {
    message.textContent = success
      ? t('appUpdate.done.successMessage', { version: outcome.to })
      : t('appUpdate.done.failedMessage', { version: outcome.to, current: outcome.from });
    message.classList.toggle('is-error', !success);
  }
  setText('appUpdateDoneOkBtn', t('appUpdate.done.ok'));
}

export function selfUpdatePlatform() {
  if (!getBridge()) return null;
  const root = document.documentElement.classList;
  if (!root.contains('is-mobile')) return 'desktop';
  if (root.contains('platform-android')) return 'android';
  return null;
}

async function showInstallOutcome(delayMs) {
  const record = loadPrefs()?.[INSTALL_RECORD_PREF];
  if (!record) return;
  try {
    await savePrefs({ [INSTALL_RECORD_PREF]: null });
  } catch (err) {
    console.warn(`${LOG} trace d’installation non effacée:`, err);
  }
  const outcome = resolveInstallOutcome(record, pageVersion());
  const panel = el('appUpdateDonePanel');
  if (!outcome || !panel) return;
  let opened = false;
  const open = () => {
    if (opened) return;
    opened = true;
    renderInstallOutcome(outcome);
    panel.classList.add('open');
  };
  el('appUpdateDoneOkBtn')?.addEventListener('click', () => panel.classList.remove('open'));
  document.addEventListener('skarvel:language-changed', () => { if (opened) renderInstallOutcome(outcome); });
  setTimeout(() => {
    if (!isFlightModeActive()) { open(); return; }
    const onFlight = () => {
      if (isFlightModeActive()) return;
      document.removeEventListener('skarvel:flight-mode-changed', onFlight);
      open();
    };
    document.addEventListener('skarvel:flight-mode-changed', onFlight);
  }, delayMs);
}

export function initAppUpdates({
  flushNavigation = async () => {},
  startDelayMs = FIRST_CHECK_DELAY_MS,
  intervalMs = CHECK_INTERVAL_MS,
  outcomeDelayMs = OUTCOME_DELAY_MS,
} = {}) {
  const platform = selfUpdatePlatform();
  if (!platform) return null;
  const bridge = getBridge();
  showInstallOutcome(outcomeDelayMs).catch((err) => console.warn(`${LOG} bilan:`, err));

  const controller = createAppUpdateController({
    invoke: (cmd, args) => bridge.invoke(cmd, args),
    listen: typeof bridge.listen === 'function' ? (name, handler) => bridge.listen(name, handler) : null,
    isFlightActive: isFlightModeActive,
    flushNavigation,
    handoff: platform === 'android',
    rememberInstall: (record) => savePrefs({
      [INSTALL_RECORD_PREF]: { ...record, from: record.from ?? pageVersion(), at: new Date().toISOString() },
    }),
    onChange: renderAppUpdate,
  });

  show('settingsAppRow', true);
  el('appUpdateCheckBtn')?.addEventListener('click', async () => {
    const s = await controller.check({ manual: true });
    if (s.checkResult === 'available' && !el('appUpdatePanel')?.classList.contains('open')) el('appUpdateBtn')?.click();
  });
  el('appUpdateActionBtn')?.addEventListener('click', () => { controller.update(); });
  el('appUpdateLaterBtn')?.addEventListener('click', () => closePanel('appUpdatePanel'));
  document.addEventListener('skarvel:flight-mode-changed', () => controller.refresh());
  document.addEventListener('skarvel:language-changed', () => controller.refresh());

  controller.refresh();
  setTimeout(() => { controller.check(); }, startDelayMs);
  setInterval(() => { controller.check(); }, intervalMs);
  return controller;
}
