// Visionneuse du manuel utilisateur : la page du manuel dans un cadre, par-dessus la carte.
import { getLanguage, t } from '../i18n.js';
import { escapeHtml } from '../utils/html.js';
import { pushEscape, handleEscape } from './EscapeStack.js';

const HELP_OVERLAY_ID = 'helpViewerOverlay';

// « help/<langue>/index.html », suivi de « #ancre » ; langue fr ou en (fr sinon), ancre réduite
// aux lettres ASCII, chiffres et « - ».
export function helpUrl(language = getLanguage(), section = '') {
  const lang = language === 'fr' || language === 'en' ? language : 'fr';
  const anchor = String(section ?? '').replace(/[^A-Za-z0-9-]/g, '');
  return `help/${lang}/index.html${anchor ? `#${anchor}` : ''}`;
}

let overlay = null;
let releaseEscape = null;
let frameDocument = null;

export function closeHelpViewer() {
  releaseEscape?.();
  releaseEscape = null;
  try {
    frameDocument?.removeEventListener('keydown', handleEscape, true);
  } catch {
    // document du cadre déjà parti
  }
  frameDocument = null;
  overlay?.remove();
  overlay = null;
}

export function openHelpViewer(section) {
  closeHelpViewer();
  const title = escapeHtml(t('help.title'));
  const close = escapeHtml(t('help.close'));
  const src = escapeHtml(helpUrl(getLanguage(), typeof section === 'string' ? section : ''));
  const el = document.createElement('div');
  el.id = HELP_OVERLAY_ID;
  el.className = 'vac-viewer-overlay help-viewer-overlay';
  el.innerHTML =
    `<div class="vac-viewer-box help-viewer-box" role="dialog" aria-modal="true" aria-label="${title}">` +
    `<div class="vac-viewer-head help-viewer-head"><span class="vac-viewer-title">${title}</span>` +
    `<button type="button" class="vac-viewer-close help-viewer-close" title="${close}" aria-label="${close}">×</button></div>` +
    `<div class="vac-viewer-body help-viewer-body"><iframe class="help-viewer-frame" src="${src}" title="${title}"></iframe></div>` +
    '</div>';
  overlay = el;

  const box = el.querySelector('.help-viewer-box');
  el.addEventListener('click', (ev) => {
    if (!box.contains(ev.target)) closeHelpViewer();
  });
  el.querySelector('.help-viewer-close').addEventListener('click', () => closeHelpViewer());
  releaseEscape = pushEscape(() => closeHelpViewer());

  // Le manuel est de la même origine : Échap y ferme aussi la visionneuse quand son document
  // est accessible ; sinon il reste le bouton de fermeture.
  const frame = el.querySelector('iframe');
  frame.addEventListener('load', () => {
    if (overlay !== el) return;
    try {
      frameDocument = frame.contentDocument;
      frameDocument?.addEventListener('keydown', handleEscape, true);
    } catch {
      frameDocument = null;
    }
  });

  document.body.appendChild(el);
  el.querySelector('.help-viewer-close').focus();
  return el;
}
