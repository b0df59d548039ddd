// Indicateur de synchronisation : pastille colorée de la barre du haut, avec infobulle ; un clic
// lance un cycle. Sans pont de commandes ou sans service de compte, il reste caché.
import { getDateLocale, t } from '../i18n.js';
import { getSyncState, syncAvailable, syncNow } from './SyncManager.js';

const SYNC_INDICATOR_STATES = Object.freeze(['synced', 'syncing', 'pending', 'offlinePending', 'offline', 'error']);

// État affiché, première règle vérifiée.
export function resolveSyncState(sync, online = true) {
  if (!sync) return 'offline';
  if (sync.running) return 'syncing';
  if (sync.lastError && sync.lastError !== 'offline') return 'error';
  const offline = sync.lastError === 'offline' || online === false;
  if (Number(sync.pending ?? 0) > 0) return offline ? 'offlinePending' : 'pending';
  return offline ? 'offline' : 'synced';
}

// Infobulle d'un état ; la date du dernier échange suit quand elle est connue.
export function syncIndicatorLabel(name, sync, { translate = t, locale = getDateLocale() } = {}) {
  const params = name === 'pending' || name === 'offlinePending' ? { count: sync?.pending ?? 0 } : undefined;
  let label = translate(`sync.state.${name}`, params);
  const ms = sync?.lastOnlineMs;
  if (ms) {
    const date = new Date(ms);
    if (!Number.isNaN(date.getTime())) {
      const text = date.toLocaleString(locale, { dateStyle: 'short', timeStyle: 'short' });
      label += ` — ${translate('sync.lastOnline', { date: text })}`;
    }
  }
  return label;
}

export function renderSyncIndicator() {
  const elements = document.querySelectorAll('.sync-indicator');
  if (elements.length === 0) return null;
  const sync = getSyncState();
  const name = resolveSyncState(sync, navigator.onLine !== false);
  for (const node of elements) {
    for (const other of SYNC_INDICATOR_STATES) node.classList.toggle(`is-${other}`, other === name);
  }
  const button = document.getElementById('syncIndicator');
  if (button) {
    const label = syncIndicatorLabel(name, sync);
    button.setAttribute('title', label);
    button.setAttribute('aria-label', label);
    button.hidden = false;
  }
  return name;
}

export function initSyncIndicator() {
  const button = document.getElementById('syncIndicator');
  if (!button) return;
  if (!syncAvailable()) {
    button.hidden = true;
    return;
  }
  const render = () => renderSyncIndicator();
  document.addEventListener('skarvel:sync-changed', render);
  window.addEventListener('online', render);
  window.addEventListener('offline', render);
  document.addEventListener('skarvel:language-changed', render);
  button.addEventListener('click', () => { syncNow(); });
  render();
}
