// Menu développeur (élément `devMenu`) : montré par défaut en local ou quand le programme est en
// mode développement, sinon révélé par son code tapé au clavier ; Échap le cache.
import { getBridge } from '../bridge.js';
import { closePanel } from '../ui/PanelManager.js';
import { createDevCodeMatcher, isIgnoredDevKey } from './devMenuCode.js';

const $ = (id) => document.getElementById(id);

export function showDevMenu() {
  const menu = $('devMenu');
  if (!menu) return;
  menu.hidden = false;
  menu.classList.remove('dev-menu-hidden');
  document.documentElement.classList.add('dev-mode');
}

export function hideDevMenu() {
  const menu = $('devMenu');
  if (!menu) return;
  menu.hidden = true;
  menu.classList.add('dev-menu-hidden');
  document.documentElement.classList.remove('dev-mode');
  closePanel('zoomTuningPanel');
  closePanel('issueReportPanel');
  for (const id of ['zoomTuningBtn', 'issueReportBtn']) $(id)?.classList.remove('active');
}

const isDevMenuVisible = () => {
  const menu = $('devMenu');
  return Boolean(menu) && !menu.hidden && !menu.classList.contains('dev-menu-hidden');
};

async function devMenuVisibleByDefault() {
  const api = getBridge();
  if (!api) {
    const host = globalThis.location?.hostname ?? '';
    return host === 'localhost' || host === '127.0.0.1';
  }
  try {
    return (await api.invoke('is_dev_mode')) === true;
  } catch {
    return false;
  }
}

export async function initDevMenu() {
  const matcher = createDevCodeMatcher();
  document.addEventListener('keydown', (ev) => {
    if (ev.key === 'Escape') {
      if (isDevMenuVisible()) {
        ev.preventDefault();
        hideDevMenu();
        matcher.reset();
      }
      return;
    }
    if (isIgnoredDevKey(ev)) return;
    if (matcher.press(ev.key, performance.now())) showDevMenu();
  });
  if (await devMenuVisibleByDefault()) showDevMenu();
}
