// Assemblage du PDF A5 portrait du kneeboard : pages dans l'ordre du rail, diagrammes VAC
// rastérisés, pages de carte rendues à part.
import { t } from '../i18n.js';
import { PDF_IMAGE_COMPRESSION } from './JsPdfLoader.js';
import { failureReasonOrOwn } from '../utils/outsideFailure.js';
import {
  ROLE_LABELS, frequencySynthesis, hasFrenchAirfield, loadDiagram, loadNotam, loadWeather, mapPageCenters,
  pibMeta, weatherItem,
} from './KneeboardDocument.js';
import { vacDetails } from './kneeboardAirfields.js';
import { drawKneeboardPage } from './KneeboardPages.js';
import { cleanFileStem, pageBoundsFromCenter } from './printGeometry.js';

// SVG autonome → PNG (data URL) aux dimensions demandées, fond blanc.
function rasterizeSvg(svg, wPx, hPx) {
  return new Promise((resolve, reject) => {
    const img = new Image();
    img.onload = () => {
      const c = document.createElement('canvas');
      c.width = Math.max(1, wPx);
      c.height = Math.max(1, hPx);
      const ctx = c.getContext('2d');
      ctx.fillStyle = '#fff';
      ctx.fillRect(0, 0, c.width, c.height);
      ctx.drawImage(img, 0, 0, c.width, c.height);
      resolve(c.toDataURL('image/png'));
    };
    img.onerror = () => reject(new Error('SVG non rendu'));
    img.src = `data:image/svg+xml;charset=utf-8,${encodeURIComponent(svg)}`;
  });
}

// --- Génération ---

export function kneeboardFileName(navName) {
  return `${cleanFileStem(navName, 'kneeboard')}_kneeboard.pdf`;
}

// Face des textes du kneeboard : Noto Sans Condensed livrée avec le programme, incorporée en
// sous-ensemble (les noms hors WinAnsi, « Ł », « ő », s'impriment) ; Courier standard quand les
// fichiers manquent.
export const KB_FONT_FAMILY = 'NotoSansCondensed';
export const KB_FONT_FILES = Object.freeze({ normal: 'NotoSans-Condensed.ttf', bold: 'NotoSans-CondensedBold.ttf', italic: 'NotoSans-CondensedItalic.ttf' });
// fichiers lus une fois par moyen de lecture (la page n'en a qu'un)
const fontBytes = new WeakMap();

const binaryString = (buffer) => {
  const bytes = new Uint8Array(buffer);
  let out = '';
  for (let i = 0; i < bytes.length; i += 0x8000) out += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
  return out;
};

async function kneeboardFontBytes(fetchImpl) {
  if (!fontBytes.has(fetchImpl)) {
    fontBytes.set(fetchImpl, Promise.all(Object.entries(KB_FONT_FILES).map(async ([style, file]) => {
      const res = await fetchImpl(new URL(`../../fonts/${file}`, import.meta.url).href);
      if (!res.ok) throw new Error(`${file}: HTTP ${res.status}`);
      return [style, file, binaryString(await res.arrayBuffer())];
    })).catch((err) => {
      fontBytes.delete(fetchImpl);
      throw err;
    }));
  }
  return fontBytes.get(fetchImpl);
}

// Déclare la face au document ; rend la famille retenue.
export async function embedKneeboardFonts(pdf, { fetchImpl = globalThis.fetch } = {}) {
  try {
    if (typeof fetchImpl !== 'function') throw new Error('fetch indisponible');
    for (const [style, file, data] of await kneeboardFontBytes(fetchImpl)) {
      pdf.addFileToVFS(file, data);
      pdf.addFont(file, KB_FONT_FAMILY, style);
    }
    pdf.__kbFamily = KB_FONT_FAMILY;
  } catch (err) {
    console.warn('[Kneeboard] police incorporée indisponible, Courier utilisé :', err?.message ?? err);
    pdf.__kbFamily = 'courier';
  }
  return pdf.__kbFamily;
}

// Construit le document complet ; onStep(texte) annonce les étapes.
// Les manques (page de carte incomplète ou non rendue) sont notés dans pdf.kneeboardNotes.
export async function buildKneeboardPdf(JsPDF, model, doc, {
  onStep = () => {}, renderMapPage = null, rasterize = rasterizeSvg, addTextLayer = null, fetchImpl = globalThis.fetch,
} = {}) {
  const pdf = new JsPDF({ orientation: 'p', unit: 'mm', format: 'a5' });
  await embedKneeboardFonts(pdf, { fetchImpl });
  const notes = [];
  pdf.kneeboardNotes = notes;
  let first = true;
  const next = () => {
    if (!first) pdf.addPage();
    first = false;
  };
  next();
  drawKneeboardPage('datacard', pdf, model);
  const syn = frequencySynthesis(model);
  if (doc.freqOn && syn.hasContent) {
    onStep(t('kneeboard.step.frequencies'));
    next();
    drawKneeboardPage('frequencies', pdf, syn);
  }
  const wx = model.airfields.filter((a) => a.wx);
  if (doc.weatherOn && wx.length) {
    onStep(t('kneeboard.step.weather'));
    const w = await loadWeather(model, doc);
    next();
    drawKneeboardPage('weather', pdf, { items: wx.map((a) => weatherItem(a, w.status === 'ready' ? w : null)), error: w.status === 'error' ? w.message : null, fetchedAt: w.fetchedAt ?? Date.now() });
  }
  if (doc.notamOn && hasFrenchAirfield(model)) {
    onStep('NOTAM…');
    const n = await loadNotam(model, doc);
    if (n.status === 'error') {
      next();
      drawKneeboardPage('notamError', pdf, n.message);
    } else if (n.blocks.some((b) => b.categories?.length)) {
      next();
      drawKneeboardPage('notam', pdf, { pib: pibMeta(n.pib), blocks: n.blocks });
    }
  }
  if (doc.zoneActivity && doc.zonesOn) {
    next();
    drawKneeboardPage('zoneActivity', pdf, doc.zoneActivity, doc.zoneActivityPoints ?? []);
  }
  const vacs = model.airfields.filter((a) => a.vac);
  for (let i = 0; i < vacs.length; i++) {
    const a = vacs[i];
    onStep(`VAC ${i + 1}/${vacs.length}…`);
    const r = await loadDiagram(doc, a);
    next();
    const det = vacDetails(a.feature, model.day);
    let diagram = { error: r.status === 'error' ? r.message : null };
    if (r.status === 'ready') {
      try {
        // Taille de la boîte connue après la mise en page : on la calcule à vide d'abord.
        const probe = new JsPDF({ orientation: 'p', unit: 'mm', format: 'a5' });
        await embedKneeboardFonts(probe, { fetchImpl });
        const { diagramBox } = drawKneeboardPage('aerodrome', probe, a, det, {});
        const k = Math.min((diagramBox.w - 2) / 1176, (diagramBox.h - 2) / 1004);
        const px = (mm) => Math.round((mm * 200) / 25.4);
        diagram = { png: await rasterize(r.svg, px(1176 * k), px(1004 * k)) };
      } catch (err) {
        diagram = { error: failureReasonOrOwn('airfieldPlan', err) };
      }
    }
    drawKneeboardPage('aerodrome', pdf, { icao: a.icao, name: a.name, roleLabel: ROLE_LABELS[a.role] }, det, diagram);
  }
  if (doc.mapOn && renderMapPage) {
    const centers = mapPageCenters(model);
    for (let i = 0; i < centers.length; i++) {
      onStep(t('kneeboard.mapProgress', { current: i + 1, total: centers.length }));
      const bounds = pageBoundsFromCenter(centers[i], model.mapScale, 148, 210);
      next();
      try {
        const canvas = await renderMapPage(bounds, model.mapScale, i + 1, centers.length);
        pdf.addImage(canvas, 'PNG', 0, 0, 148, 210, undefined, PDF_IMAGE_COMPRESSION);
        addTextLayer?.(pdf, canvas.printTexts);
        for (const n of canvas.printNotes ?? []) notes.push(`${t('kneeboard.mapProgress', { current: i + 1, total: centers.length }).replace(/…$/, '')} : ${n}`);
      } catch (err) {
        // page de carte remplacée par le texte de l'échec ; le reste du kneeboard est produit
        const text = t('print.mapPageError', { current: i + 1, total: centers.length, error: failureReasonOrOwn('basemap', err) });
        console.error('[Kneeboard] carte', i + 1, err);
        notes.push(text);
        pdf.setFont(pdf.__kbFamily ?? 'courier', 'normal');
        pdf.setFontSize(9);
        pdf.setTextColor(170, 60, 70);
        pdf.text(pdf.splitTextToSize(text, 134), 7, 20);
        pdf.setTextColor(0, 0, 0);
      }
    }
  }
  return pdf;
}
