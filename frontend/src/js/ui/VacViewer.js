// Visionneuse des documents officiels du SIA (carte VAC, SUP AIP) en surimpression plein écran,
// avec téléchargement. Bureau : lecteur PDF de la vue web dans un cadre ; disposition tactile :
// pages dessinées par PDF.js (PdfCanvasViewer).
import { t } from '../i18n.js';
import { escapeHtml } from '../utils/html.js';
import { getBridge } from '../bridge.js';
import { vacPdfProxyUrl, supAipPdfProxyUrl, fetchVacInfo } from '../data/SiaFranceManager.js';
import { mountPdfCanvasViewer, loadFailureText } from './PdfCanvasViewer.js';
import { pushEscape } from './EscapeStack.js';
import { responseFailure } from '../utils/outsideFailure.js';

let overlay = null;
let canvasViewer = null;
let releaseEscape = null;
let frameUrl = null;

const isMobileLayout = () => document.documentElement.classList.contains('is-mobile');

// « eAIP_02_OCT_2026 » → « 02 OCT 2026 », sinon vide.
function eaipDateText(eaipBase) {
  const m = /eAIP_(\d{2}_[A-Za-z]{3}_\d{4})/i.exec(String(eaipBase ?? ''));
  return m ? m[1].replace(/_/g, ' ') : '';
}

// Nom de fichier : toute suite de caractères hors lettres, chiffres et « _ » devient « - ».
function pdfFileName(title) {
  return `${String(title ?? '').replace(/[^\p{L}\p{N}_]+/gu, '-')}.pdf`;
}

export function closeVacViewer() {
  const el = overlay;
  const viewer = canvasViewer;
  overlay = null;
  canvasViewer = null;
  el?.remove();
  releaseEscape?.();
  releaseEscape = null;
  if (frameUrl) {
    URL.revokeObjectURL(frameUrl);
    frameUrl = null;
  }
  try {
    viewer?.destroy();
  } catch (err) {
    console.warn('PDF viewer destroy:', err);
  }
}

// Enregistrement natif d'un PDF (module d'impression, couche des fonctions), chargé à la demande
// par la fonction que l'application pose avant d'ouvrir la visionneuse ; sans elle, le
// téléchargement du navigateur.
let pdfSaver = null;

// `loader()` → promesse de la fonction savePdfNative(octets, nom), ou null.
export function providePdfSaver(loader) {
  pdfSaver = typeof loader === 'function' ? loader : null;
}

async function downloadDocument(button, src, fileName) {
  button.disabled = true;
  button.textContent = t('sia.vac.downloading');
  try {
    const res = await fetch(src);
    if (!res.ok) throw new Error(`HTTP ${res.status}`);
    const bytes = await res.arrayBuffer();
    const save = getBridge() && pdfSaver ? await pdfSaver() : null;
    if (save) {
      const path = await save(bytes, fileName);
      if (path && isMobileLayout()) {
        const { showAppAlert } = await import('./AppAlert.js');
        showAppAlert(t('sia.vac.savedTo', { path }));
      }
    } else {
      const url = URL.createObjectURL(new Blob([bytes], { type: 'application/pdf' }));
      const a = document.createElement('a');
      a.href = url;
      a.download = fileName;
      document.body.append(a);
      a.click();
      a.remove();
      setTimeout(() => URL.revokeObjectURL(url), 1000);
    }
  } catch (err) {
    console.warn('PDF download:', err);
    button.textContent = t('sia.vac.downloadError');
  } finally {
    button.disabled = false;
    if (button.textContent === t('sia.vac.downloading')) button.textContent = t('sia.vac.download');
  }
}

// Bureau : le document est d'abord lu, puis montré dans le cadre par une adresse locale ;
// un échec devient une phrase dans le corps (jamais le corps d'erreur brut du relais).
async function loadFrame(el, src, title, service) {
  const status = el.querySelector('.vac-viewer-status');
  try {
    const res = await fetch(src);
    if (!res.ok) throw Object.assign(new Error(`HTTP ${res.status}`), { failure: await responseFailure(res) });
    const bytes = await res.arrayBuffer();
    if (overlay !== el) return;
    frameUrl = URL.createObjectURL(new Blob([bytes], { type: 'application/pdf' }));
    const frame = document.createElement('iframe');
    frame.className = 'vac-viewer-frame';
    frame.title = title;
    frame.src = frameUrl;
    status.replaceWith(frame);
    enableDownload(el);
  } catch (err) {
    if (overlay !== el) return;
    status.textContent = loadFailureText(notFoundMessage(err), t('sia.vac.loadError'), service);
    status.classList.add('is-error');
  }
}

// « Télécharger » n'est actif qu'avec un document lu : sans carte, rien à enregistrer.
function enableDownload(el) {
  const dl = el.querySelector('[data-pdf-download]');
  if (dl) dl.disabled = false;
}

// Un 404 JSON du relais garde son message français (celui de la route) ; le reste passe tel quel.
function notFoundMessage(err) {
  const body = err?.failure?.body;
  if (err?.failure?.status !== 404 || typeof body !== 'string') return err;
  try {
    const parsed = JSON.parse(body);
    if (parsed && typeof parsed.error === 'string' && parsed.error) err.message = parsed.error;
  } catch {
    // corps non JSON : le statut suffit
  }
  return err;
}

function openViewer({ src, title, subtitle, source, aria, disclaimer, fileName, service }) {
  closeVacViewer();
  const canvasMode = isMobileLayout();
  const el = document.createElement('div');
  el.id = 'vacViewerOverlay';
  const zoomButtons = canvasMode
    ? [['out', '−', 'sia.vac.zoomOut'], ['fit', '↔', 'sia.vac.zoomFit'], ['in', '+', 'sia.vac.zoomIn']]
        .map(([k, sym, key]) => `<button type="button" class="vac-viewer-zoom" data-pdf-zoom="${k}" title="${escapeHtml(t(key))}" aria-label="${escapeHtml(t(key))}">${sym}</button>`)
        .join('')
    : '';
  const body = canvasMode
    ? ''
    : `<div class="vac-viewer-status" role="status">${escapeHtml(t('sia.vac.loading'))}</div>`;
  el.innerHTML = `<div class="vac-viewer-box" role="dialog" aria-modal="true" aria-label="${escapeHtml(aria)}">
<div class="vac-viewer-head"><div class="vac-viewer-titles"><strong class="vac-viewer-title">${escapeHtml(title)}</strong>
<span class="vac-viewer-subtitle">${escapeHtml(subtitle)}</span>
<span class="vac-viewer-source" data-pdf-source>${escapeHtml(source)}</span></div>
<div class="vac-viewer-actions">${zoomButtons}<button type="button" class="vac-viewer-download" data-pdf-download disabled>${escapeHtml(t('sia.vac.download'))}</button>
<button type="button" class="vac-viewer-close" title="${escapeHtml(t('airport.close'))}" aria-label="${escapeHtml(t('airport.close'))}">×</button></div></div>
<div class="vac-viewer-body">${body}</div>
<div class="vac-viewer-foot">${escapeHtml(disclaimer)}</div></div>`;
  document.body.append(el);
  overlay = el;

  if (canvasMode) {
    const viewer = mountPdfCanvasViewer(el.querySelector('.vac-viewer-body'), src, {
      loadingText: t('sia.vac.loading'),
      errorText: t('sia.vac.loadError'),
      service,
      onLoaded: () => {
        if (overlay === el) enableDownload(el);
      },
    });
    canvasViewer = viewer;
    const actions = { out: viewer.zoomOut, fit: viewer.zoomFit, in: viewer.zoomIn };
    for (const b of el.querySelectorAll('[data-pdf-zoom]')) b.addEventListener('click', () => actions[b.dataset.pdfZoom]());
  } else {
    loadFrame(el, src, title, service);
  }
  el.addEventListener('pointerdown', (e) => {
    if (e.target === el) closeVacViewer();
  });
  el.querySelector('.vac-viewer-close').addEventListener('click', () => closeVacViewer());
  const dl = el.querySelector('[data-pdf-download]');
  dl.addEventListener('click', () => downloadDocument(dl, src, fileName));
  releaseEscape = pushEscape(() => closeVacViewer());
  return el;
}

export function openVacViewer(icao, name = '') {
  closeVacViewer();
  const code = String(icao ?? '').trim().toUpperCase();
  if (!code) return;
  const source = t('sia.vac.source');
  const el = openViewer({
    src: vacPdfProxyUrl(code),
    title: `VAC ${code}`,
    subtitle: name ?? '',
    source,
    aria: t('sia.vac.aria'),
    disclaimer: t('sia.vac.disclaimer'),
    fileName: `VAC-${code}.pdf`,
    service: 'vac',
  });
  // Date de l'eAIP en source, sans attendre ; un échec laisse la ligne telle quelle.
  fetchVacInfo()
    .then((info) => {
      const date = eaipDateText(info?.eaipBase);
      const line = el.querySelector('[data-pdf-source]');
      if (date && line) line.textContent = `${source} · eAIP ${date}`;
    })
    .catch(() => {});
}

export function openSupAipViewer(sup) {
  closeVacViewer();
  if (!sup || !sup.seq || !sup.year) return;
  const title = `${t('sia.notam.supAip')} ${sup.number ?? ''}`.trim();
  openViewer({
    src: supAipPdfProxyUrl(sup),
    title,
    subtitle: sup.title ?? '',
    source: t('sia.supaip.source'),
    aria: t('sia.supaip.aria'),
    disclaimer: t('sia.supaip.disclaimer'),
    fileName: pdfFileName(title),
    service: 'supaip',
  });
}
