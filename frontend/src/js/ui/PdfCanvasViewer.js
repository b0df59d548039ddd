// Visionneuse PDF sur canevas (PDF.js) : pages dessinées à la demande, zoom par boutons, pincement
// et double appui. Sert là où la vue web n'affiche pas de PDF dans un cadre.
import { classifyFailure, reportFailure } from '../utils/outsideFailure.js';

const GAP_PX = 8;
const MIN_ZOOM = 1;
const MAX_ZOOM = 6;
const MAX_CANVAS_PIXELS = 16_000_000;
const RERENDER_DELAY_MS = 150;
const ZOOM_STEP = 1.5;
const DOUBLE_TAP_MS = 300;
const DOUBLE_TAP_ZOOM = 2.5;

const LIB = new URL('../lib/pdfjs-dist/', import.meta.url);
let pdfjsPromise = null;

// PDF.js une fois par exécution ; un échec sera retenté à la prochaine ouverture.
function loadPdfjs() {
  if (!pdfjsPromise) {
    pdfjsPromise = import(new URL('pdf.min.mjs', LIB).href).then(
      (lib) => {
        lib.GlobalWorkerOptions.workerSrc = new URL('pdf.worker.min.mjs', LIB).href;
        return lib;
      },
      (err) => {
        pdfjsPromise = null;
        throw err;
      },
    );
  }
  return pdfjsPromise;
}

async function fetchPdfBytes(src) {
  const res = await fetch(src);
  if (!res.ok) {
    let body = '';
    try {
      body = await res.text();
    } catch {
      // corps illisible : le statut suffit
    }
    let message = `HTTP ${res.status}`;
    try {
      const parsed = JSON.parse(body);
      if (parsed && typeof parsed.error === 'string' && parsed.error) message = parsed.error;
    } catch {
      // corps non JSON (texte du relais) : gardé pour la table des échecs
    }
    // L'échec garde statut et corps : la page en fait une phrase, le journal garde le détail.
    throw Object.assign(new Error(message), { failure: { status: res.status, body: body.slice(0, 2000) } });
  }
  return new Uint8Array(await res.arrayBuffer());
}

// Largeur en pixels d'une page : densité de l'écran, bornée par le budget de pixels du canevas.
function pagePixelWidth(boxWidth, ratio, devicePixelRatio = 1) {
  const wanted = Math.round(boxWidth * devicePixelRatio);
  const cap = Math.floor(Math.sqrt(MAX_CANVAS_PIXELS / ratio));
  return Math.max(1, Math.min(wanted, cap));
}

// Ligne d'échec : un document absent garde le message de la route (texte du SIA, sans
// transport) ; un service injoignable ou en erreur devient la phrase de la table des échecs.
export function loadFailureText(err, errorText, service) {
  const failure = err?.failure ?? (err instanceof TypeError ? err : null);
  if (failure && classifyFailure(failure).kind !== 'notFound') return reportFailure(service, failure);
  const message = String(err?.message ?? err);
  return errorText ? `${errorText} (${message})` : message;
}

const clampZoom = (z) => Math.min(MAX_ZOOM, Math.max(MIN_ZOOM, z));

// `onLoaded` : appelé une fois le document lu (ses pages posées).
export function mountPdfCanvasViewer(container, src, { loadingText = '', errorText = '', service = 'vac', onLoaded = null } = {}) {
  const scroller = document.createElement('div');
  scroller.className = 'pdf-canvas-scroller';
  const column = document.createElement('div');
  column.className = 'pdf-canvas-column';
  const status = document.createElement('div');
  status.className = 'pdf-canvas-status';
  status.textContent = loadingText;
  scroller.append(column, status);
  container.append(scroller);

  let alive = true;
  let zoom = 1;
  let doc = null;
  let loadingTask = null;
  const pages = [];
  let rerenderTimer = 0;
  let resizeObserver = null;
  let intersection = null;
  let lastTap = 0;
  let pinch = null;

  const viewerWidth = () => scroller.clientWidth || container.clientWidth || 800;

  function layout() {
    const width = Math.round(Math.max(100, viewerWidth() - 2 * GAP_PX) * zoom);
    column.style.width = `${width + 2 * GAP_PX}px`;
    for (const p of pages) {
      p.box.style.width = `${width}px`;
      p.box.style.height = `${Math.round(width * p.ratio)}px`;
    }
    clearTimeout(rerenderTimer);
    rerenderTimer = setTimeout(() => {
      for (const p of pages) if (p.visible) renderPage(p);
    }, RERENDER_DELAY_MS);
  }

  async function renderPage(p) {
    if (!alive || !doc) return;
    const boxWidth = p.box.clientWidth || parseFloat(p.box.style.width) || 0;
    if (boxWidth <= 0) return;
    const px = pagePixelWidth(boxWidth, p.ratio, globalThis.devicePixelRatio || 1);
    if (p.renderedWidth === px || p.pendingWidth === px) return;
    if (p.task) p.task.cancel();
    p.pendingWidth = px;
    try {
      const page = p.page ?? (p.page = await doc.getPage(p.index + 1));
      if (!alive || p.pendingWidth !== px) return;
      const viewport = page.getViewport({ scale: px / p.width });
      const canvas = document.createElement('canvas');
      canvas.width = px;
      canvas.height = Math.round(viewport.height);
      const task = page.render({ canvas, canvasContext: canvas.getContext('2d'), viewport });
      p.task = task;
      await task.promise;
      if (!alive || p.pendingWidth !== px) return;
      p.task = null;
      p.pendingWidth = 0;
      p.renderedWidth = px;
      if (p.canvas) p.canvas.replaceWith(canvas);
      else p.box.append(canvas);
      p.canvas = canvas;
    } catch (err) {
      if (p.pendingWidth === px) {
        p.pendingWidth = 0;
        p.task = null;
      }
      if (err?.name !== 'RenderingCancelledException') console.warn('PDF page:', err);
    }
  }

  function zoomTo(z, at) {
    const next = clampZoom(z);
    if (Math.abs(next - zoom) < 0.001 || !pages.length) return;
    const rect = scroller.getBoundingClientRect();
    const fx = at ? at.x - rect.left : scroller.clientWidth / 2;
    const fy = at ? at.y - rect.top : scroller.clientHeight / 2;
    const k = next / zoom;
    const left = (scroller.scrollLeft + fx) * k - fx;
    const top = (scroller.scrollTop + fy) * k - fy;
    zoom = next;
    layout();
    scroller.scrollLeft = left;
    scroller.scrollTop = top;
  }

  const fingers = (e) => Math.hypot(e.touches[0].clientX - e.touches[1].clientX, e.touches[0].clientY - e.touches[1].clientY);
  const middle = (e) => ({ x: (e.touches[0].clientX + e.touches[1].clientX) / 2, y: (e.touches[0].clientY + e.touches[1].clientY) / 2 });
  function onTouchStart(e) {
    if (e.touches.length === 2) pinch = { dist: fingers(e), zoom };
  }
  function onTouchMove(e) {
    if (!pinch || e.touches.length !== 2) return;
    e.preventDefault();
    zoomTo((pinch.zoom * fingers(e)) / pinch.dist, middle(e));
  }
  function onTouchEnd(e) {
    if (e.touches.length < 2) pinch = null;
  }
  function onClick(e) {
    const now = Date.now();
    if (now - lastTap <= DOUBLE_TAP_MS) {
      lastTap = 0;
      zoomTo(zoom === 1 ? DOUBLE_TAP_ZOOM : 1, { x: e.clientX, y: e.clientY });
    } else {
      lastTap = now;
    }
  }
  scroller.addEventListener('touchstart', onTouchStart, { passive: true });
  scroller.addEventListener('touchmove', onTouchMove, { passive: false });
  scroller.addEventListener('touchend', onTouchEnd);
  scroller.addEventListener('click', onClick);

  (async () => {
    try {
      const [lib, bytes] = await Promise.all([loadPdfjs(), fetchPdfBytes(src)]);
      if (!alive) return;
      loadingTask = lib.getDocument({ data: bytes, standardFontDataUrl: new URL('standard_fonts/', LIB).href, isEvalSupported: false });
      doc = await loadingTask.promise;
      if (!alive) return;
      for (let i = 0; i < doc.numPages; i += 1) {
        const page = await doc.getPage(i + 1);
        if (!alive) return;
        const vp = page.getViewport({ scale: 1 });
        const box = document.createElement('div');
        box.className = 'pdf-canvas-page';
        box.dataset.page = String(i + 1);
        column.append(box);
        pages.push({ index: i, page, box, width: vp.width, ratio: vp.height / vp.width, visible: false, canvas: null, task: null, renderedWidth: 0, pendingWidth: 0 });
      }
      status.remove();
      onLoaded?.();
      intersection = new IntersectionObserver(
        (entries) => {
          for (const en of entries) {
            const p = pages.find((x) => x.box === en.target);
            if (!p) continue;
            p.visible = en.isIntersecting;
            if (p.visible) renderPage(p);
          }
        },
        { root: scroller, rootMargin: '100% 0px 100% 0px' },
      );
      for (const p of pages) intersection.observe(p.box);
      resizeObserver = new ResizeObserver(() => layout());
      resizeObserver.observe(scroller);
      layout();
    } catch (err) {
      if (!alive) return;
      console.warn('PDF viewer:', err);
      status.textContent = loadFailureText(err, errorText, service);
      status.classList.add('is-error');
    }
  })();

  return {
    zoomIn: () => zoomTo(zoom * ZOOM_STEP),
    zoomOut: () => zoomTo(zoom / ZOOM_STEP),
    zoomFit: () => zoomTo(1),
    destroy() {
      alive = false;
      clearTimeout(rerenderTimer);
      resizeObserver?.disconnect();
      intersection?.disconnect();
      scroller.remove();
      for (const p of pages) p.task?.cancel();
      loadingTask?.destroy();
    },
  };
}
