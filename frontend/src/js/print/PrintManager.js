// Impression de la carte à l'échelle : pages posées en rectangles sur la carte, déplacées à la
// souris, puis rendues à 300 DPI dans un PDF (fond, couches, route, annotations) enregistré par
// le chemin commun des PDF. Le même rendu de page sert aux pages carte du kneeboard. Ce module
// tient le mode placement, la génération et l'assemblage d'une page ; le fond (PrintBaseMap),
// les images (PrintAssets), l'habillage (PrintPageFrame, PrintFurniture), l'édition
// (PrintEdition) et les emprunts à la carte et à la route (PrintPageInputs) sont à part.
import { state } from '../state.js';
import { t } from '../i18n.js';
import { greatCirclePoints, magneticDeclinationExact, magneticModelInfo } from '../utils/geo.js';
import { airacCycleId, airacCycleStart } from '../data/airac.js';
import { loadOptionalModule } from '../utils/optionalModule.js';
import { createRectangle, createMarker } from '../map/MapOverlays.js';
import { loadJsPdf, PDF_IMAGE_COMPRESSION } from './JsPdfLoader.js';
import { savePdfNative } from './PdfSave.js';
import { embedKneeboardFonts } from './KneeboardPdf.js';
import { mmToPrintPx } from './PrintSymbolSizes.js';
import {
  paperOf, pageBoundsFromCenter, boundsCenter, pageTransform, effectiveZoom, printFileName,
} from './printGeometry.js';
import { drawRoute, drawAnnotations } from './PrintOverlays.js';
import { drawLayers, drawPressCards, usableArea } from './PrintLayers.js';
import { drawPlacedLabels } from './PrintLabels.js';
import * as Furniture from './PrintFurniture.js';
import { buildVerticalPlanPrintItems, drawVerticalPlanItems } from './PrintVerticalPlan.js';
import { addPrintTextLayer } from './PrintTextLayer.js';
import { assets, loadInto, NAV_IMAGE_KEYS, PRINT_FONTS, drawLegendSymbol } from './PrintAssets.js';
import { drawBase, printFailureText } from './PrintBaseMap.js';
import { drawNote, drawHeader, scaleBar, cornerOf, placedCards } from './PrintPageFrame.js';
import { layerBuilders, routeHelpers, verticalPlanMarkers } from './PrintPageInputs.js';
import { printedLayerDates, printSources } from './PrintEdition.js';

export const printConfig = { scale: 250000, format: 'a4-landscape' };

const placement = { pages: [], nextId: 1, toolbar: null, active: false };
const $ = (id) => document.getElementById(id);

// --- Anciennes boîtes de dialogue (gardées pour les appelants) ---

export function openPrintDialog() {
  const modal = $('printModal');
  if (modal) modal.style.display = 'flex';
}

export function closePrintDialog() {
  const modal = $('printModal');
  if (modal) modal.style.display = 'none';
}

// --- Mode placement ---

function pageBounds(center) {
  const { wMM, hMM } = paperOf(printConfig.format);
  return pageBoundsFromCenter(center, printConfig.scale, wMM, hMM);
}

const rectCorners = (b) => [[b.se.lat, b.nw.lng], [b.nw.lat, b.se.lng]];

function labelIcon(id) {
  const html = `<span class="print-page-label">P${id}</span>`;
  return { className: 'print-page-label-wrap', html, iconSize: null };
}

function bindDrag(page) {
  page.rect.on('mousedown', (e) => {
    const map = state.map;
    const ev = e.originalEvent;
    ev?.preventDefault?.();
    ev?.stopPropagation?.();
    const start = e.latlng ?? (ev ? map.containerPointToLatLng?.([ev.offsetX, ev.offsetY]) : null);
    if (!start) return;
    const centerAtPress = boundsCenter(page.bounds);
    let draggingOff = false;
    const move = (m) => {
      if (!draggingOff && map.dragging?.enabled?.()) {
        map.dragging.disable();
        draggingOff = true;
      }
      const ll = m.latlng;
      if (!ll) return;
      const center = { lat: centerAtPress.lat + (ll.lat - start.lat), lng: centerAtPress.lng + (ll.lng - start.lng) };
      page.bounds = pageBounds(center);
      page.rect.setBounds(rectCorners(page.bounds));
      page.label.setLatLng([page.bounds.nw.lat, page.bounds.nw.lng]);
    };
    const up = () => {
      map.off('mousemove', move);
      map.off('mouseup', up);
      if (draggingOff) map.dragging.enable();
    };
    map.on('mousemove', move);
    map.on('mouseup', up);
  });
}

export function addPrintPage() {
  const map = state.map;
  if (!map) return null;
  const id = placement.nextId++;
  const c = map.getCenter();
  const bounds = pageBounds({ lat: c.lat, lng: c.lng });
  const rect = createRectangle(rectCorners(bounds), {
    color: '#ffcc00', fillColor: '#ffcc00', weight: 3, fillOpacity: 0.18, interactive: true, bubblingMouseEvents: false,
  }).addTo(map);
  const label = createMarker([bounds.nw.lat, bounds.nw.lng], { icon: labelIcon(id), interactive: false, zIndexOffset: 1000 }).addTo(map);
  const page = { id, bounds, rect, label };
  placement.pages.push(page);
  bindDrag(page);
  renderToolbar();
  return page;
}

function removePage(id) {
  const i = placement.pages.findIndex((p) => p.id === id);
  if (i < 0) return;
  const [page] = placement.pages.splice(i, 1);
  page.rect.remove();
  page.label.remove();
  renderToolbar();
}

function button(text, onClick, className = '') {
  const b = document.createElement('button');
  b.type = 'button';
  b.textContent = text;
  if (className) b.className = className;
  b.addEventListener('click', onClick);
  return b;
}

function renderToolbar() {
  const bar = placement.toolbar;
  if (!bar) return;
  bar.replaceChildren();
  const head = document.createElement('span');
  head.className = 'print-toolbar-head';
  head.textContent = t('print.pages');
  bar.appendChild(head);
  for (const p of placement.pages) {
    const chip = document.createElement('span');
    chip.className = 'print-chip';
    chip.dataset.pageId = String(p.id);
    chip.append(`P${p.id}`, button('✕', () => removePage(p.id), 'print-chip-del'));
    bar.appendChild(chip);
  }
  bar.appendChild(button(t('print.add'), () => addPrintPage(), 'print-add'));
  const gen = button(t('print.generate'), () => generatePrintPdf(gen), 'print-generate');
  gen.id = 'printGenerateBtn';
  bar.appendChild(gen);
  bar.appendChild(button('✕', () => exitPrintPlacementMode(), 'print-exit'));
}

const onLanguage = () => renderToolbar();

export function enterPrintPlacementMode() {
  closePrintDialog();
  if (!placement.toolbar) {
    const bar = document.createElement('div');
    bar.id = 'printToolbar';
    bar.className = 'print-toolbar';
    document.body.appendChild(bar);
    placement.toolbar = bar;
    document.addEventListener('skarvel:language-changed', onLanguage);
  }
  placement.active = true;
  renderToolbar();
  addPrintPage();
}

export function exitPrintPlacementMode() {
  for (const p of placement.pages) {
    p.rect.remove();
    p.label.remove();
  }
  placement.pages = [];
  placement.nextId = 1;
  placement.toolbar?.remove();
  placement.toolbar = null;
  placement.active = false;
  document.removeEventListener('skarvel:language-changed', onLanguage);
}

export function startMapPlacement(scale, format) {
  if (Number.isFinite(scale)) printConfig.scale = scale;
  if (format) printConfig.format = format;
  enterPrintPlacementMode();
}

// Pages posées (pour l'outil et les essais).
export function placedPrintPages() {
  return placement.pages.map((p) => ({ id: p.id, bounds: p.bounds }));
}

// --- Génération ---

async function generatePrintPdf(btn) {
  if (!placement.pages.length) {
    alert(t('print.noPage'));
    return;
  }
  btn.disabled = true;
  try {
    const { scale, format } = printConfig;
    const paper = paperOf(format);
    const JsPDF = await loadJsPdf();
    const doc = new JsPDF({ orientation: paper.orientation === 'landscape' ? 'l' : 'p', unit: 'mm', format: paper.paper });
    await embedKneeboardFonts(doc);
    await ensurePrintAssetsLoaded();
    const pages = [...placement.pages];
    const missing = [];
    for (let i = 0; i < pages.length; i++) {
      btn.textContent = t('print.progress', { current: i + 1, total: pages.length });
      if (i > 0) doc.addPage();
      try {
        const canvas = await renderRoutePageCanvas(pages[i].bounds, scale, paper.wMM, paper.hMM, i + 1, pages.length);
        doc.addImage(canvas, 'PNG', 0, 0, paper.wMM, paper.hMM, undefined, PDF_IMAGE_COMPRESSION);
        addPrintTextLayer(doc, canvas.printTexts);
        for (const n of canvas.printNotes ?? []) missing.push(`P${pages[i].id} : ${n}`);
      } catch (err) {
        console.error('[Print] rendu page', pages[i].id, err);
        alert(t('print.pageError', { id: pages[i].id, error: printFailureText('basemap', err) }));
      }
    }
    btn.textContent = t('print.saving');
    let path = null;
    try {
      path = await savePdfNative(doc.output('arraybuffer'), printFileName(state.currentNavName));
    } catch (err) {
      alert(t('print.saveError', { error: err?.message ?? String(err) }));
    }
    if (path) {
      exitPrintPlacementMode();
      if (missing.length) alert(t('print.incomplete', { details: missing.join('\n') }));
    }
  } catch (err) {
    console.error('[Print] génération', err);
    alert(t('print.error', { error: printFailureText('basemap', err) }));
  } finally {
    btn.disabled = false;
    btn.textContent = t('print.generate');
  }
}

// --- Images du rendu ---

export function ensurePrintAssetsLoaded() {
  if (!assets.loaded) {
    assets.loaded = (async () => {
      const [icons, obsMod, actMod, layers] = await Promise.all([
        loadOptionalModule('map/AirportIconData.js'),
        loadOptionalModule('map/ObstacleIcons.js'),
        loadOptionalModule('map/ActivityZones.js'),
        loadOptionalModule('map/VectorGLLayers.js'),
      ]);
      const navUrls = icons?.NAVAID_ICON_URLS ?? {};
      await loadInto(assets.nav, Object.entries(NAV_IMAGE_KEYS).map(([k, key]) => [k, navUrls[key]]), '[Print] Icône navaid introuvable :');
      await loadInto(assets.apt, Object.entries(icons?.AIRPORT_ICON_URLS ?? {}), '[Print] Icône aéroport introuvable :');
      if (obsMod) {
        const fb = (kind) => () => obsMod.obstaclePictogramCanvas?.(kind) ?? null;
        await loadInto(assets.obs, [
          ['default', obsMod.OBS_DEFAULT_ICON_URL, fb('default')],
          ['high', obsMod.OBS_HIGH_ICON_URL, fb('high')],
          ['wind', obsMod.OBS_WIND_TURBINE_ICON_URL, fb('wind')],
        ], '[Print] Icône obstacle introuvable :');
      }
      if (actMod) {
        await loadInto(assets.act, Object.keys(actMod.ACTIVITY_ICONS ?? {}).map((name) => [
          name, actMod.activityIconUrl(name), () => actMod.activityPictogramCanvas?.(name) ?? null,
        ]), '[Print] Icône activité introuvable :');
      }
      try {
        assets.rpp = layers?.createTriangleIcon?.(32, '#1a2e6c', true) ?? null;
      } catch {
        assets.rpp = null;
      }
      try {
        await Promise.all(PRINT_FONTS.map((f) => document.fonts?.load?.(f)));
        await document.fonts?.ready;
      } catch {
        // polices système
      }
    })();
  }
  return assets.loaded;
}

// --- Rendu d'une page ---

export async function renderRoutePageCanvas(bounds, scale, wMM, hMM, pageNum = 1, totalPages = 1) {
  const tr = pageTransform(bounds, wMM, hMM);
  const canvas = document.createElement('canvas');
  canvas.width = tr.pageW;
  canvas.height = tr.pageH;
  const ctx = canvas.getContext('2d');
  ctx.fillStyle = '#fff';
  ctx.fillRect(0, 0, tr.pageW, tr.pageH);
  const key = state.mapSource;
  const notes = [];
  const texts = [];
  const baseNote = await drawBase(ctx, bounds, scale, tr, key);
  if (baseNote) notes.push(baseNote);

  const zoom = effectiveZoom(tr.tpx);
  const furniture = Furniture;
  const magnetic = magneticModelInfo();
  let layers = [];
  let legendBoxes = [];
  ctx.save();
  ctx.beginPath();
  ctx.rect(tr.margin, tr.margin, tr.usableW, tr.usableH);
  ctx.clip();
  try {
    // habillage sous tout le reste : graticule 30′ et isogones ; leurs textes sont réservés
    const occupied = [];
    let isogones = [];
    if (furniture) {
      occupied.push(...furniture.drawChartGraticule(ctx, tr, bounds));
      if (magnetic) {
        isogones = furniture.isogonicLines(tr, magneticDeclinationExact);
        // tracé de la route (dessiné plus tard) : la valeur des isogones se pose hors de lui
        const pts = state.routeVisible && Array.isArray(state.routePoints) ? state.routePoints : [];
        const avoid = [];
        for (let i = 0; i + 1 < pts.length; i++) avoid.push({ pts: greatCirclePoints(pts[i], pts[i + 1], 5).map((q) => tr.toPx(q.lat, q.lng)), halfWidth: mmToPrintPx(2) });
        occupied.push(...furniture.drawIsogones(ctx, tr, isogones, new Date(magnetic.date).getFullYear(), avoid));
      }
    }
    const overlay = await loadOptionalModule('map/VectorOverlayManager.js');
    const geoBounds = { north: bounds.nw.lat, south: bounds.se.lat, west: bounds.nw.lng, east: bounds.se.lng };
    try {
      layers = overlay?.getEnabledOverlayFeatures?.(geoBounds) ?? [];
    } catch (err) {
      console.warn('[Print] couches', err);
    }
    const [theme, { builders, pressCards }] = await Promise.all([loadOptionalModule('map/OaciTheme.js'), layerBuilders()]);
    const points = Array.isArray(state.routePoints) ? state.routePoints : [];
    const routeShown = state.routeVisible && points.length >= 2;
    const layered = drawLayers(ctx, tr, layers, {
      zoom, tuning: state.overlayZoomTuning, assets, builders, scale, mapSource: key, aspFilters: state.aspFilters ?? {}, airspaceStyle: theme?.styleAirspace,
      route: routeShown ? { points, alternate: state.alternateAirport } : null, deferLabels: true,
    });
    occupied.push(...layered.symbols);
    try {
      occupied.push(...drawPressCards(ctx, tr, pressCards?.() ?? []));
    } catch (err) {
      console.warn('[Print] cartouches', err);
    }
    const lines = [];
    let routeMarks = [];
    if (routeShown) {
      const helpers = await routeHelpers();
      const vp = buildVerticalPlanPrintItems(tr, { points, markers: await verticalPlanMarkers(points), wpR: helpers.style.wpR });
      const routeBoxes = drawRoute(ctx, tr, {
        points,
        alternate: state.alternateAirport,
        hdgPositions: state.hdgPositions,
        tickInterval: Number(state.tickInterval) || 0,
        occupied: vp.boxes,
        lines,
        ...helpers,
      });
      drawVerticalPlanItems(ctx, vp.items);
      occupied.push(...routeBoxes);
      routeMarks = routeBoxes;
    }
    // cartes de l'échelle et de la légende : chacune dans un coin que la route et ses repères
    // ne traversent pas, hors des symboles ; réservées avant les étiquettes
    const used = [...layered.used];
    if (routeShown) used.push('route');
    if (isogones.length) used.push('isogone');
    const zonesKey = routeShown ? furniture?.zoneActivityLegendKey?.(state.routeZoneActivity) : null;
    if (zonesKey) used.push(zonesKey);
    const entries = furniture ? furniture.legendEntries(used) : [];
    const cards = placedCards(ctx, tr, bounds, furniture, entries, { lines, marks: routeMarks, symbols: layered.symbols });
    legendBoxes = [cards.scale?.box, cards.legend?.box].filter(Boolean);
    occupied.push(...legendBoxes);
    // étiquettes posées en dernier, hors des marques de la route et des symboles, sans chevauchement
    texts.push(...drawPlacedLabels(ctx, layered.labels, { occupied, lines, area: usableArea(tr) }).texts);
    if (state.drawingsVisible) {
      const ann = await loadOptionalModule('ui/annotationItems.js');
      drawAnnotations(ctx, tr, ann?.getAnnotations?.() ?? []);
    }
    scaleBar(ctx, tr, bounds, true, cornerOf(cards.scale));
    if (furniture && entries.length) furniture.drawLegend(ctx, tr, entries, (g, k, cx, cy, size) => drawLegendSymbol(g, k, cx, cy, size), cornerOf(cards.legend));
  } catch (err) {
    console.error('[Print] surcharges', err);
    notes.push(t('print.overlayError', { error: printFailureText('layers', err) }));
  }
  ctx.restore();
  ctx.strokeStyle = '#888';
  ctx.lineWidth = 1;
  ctx.strokeRect(tr.margin, tr.margin, tr.usableW, tr.usableH);
  drawHeader(ctx, tr, scale, pageNum, totalPages);
  if (furniture) {
    try {
      const lines = furniture.editionLines({
        now: Date.now(),
        airac: { id: airacCycleId(), start: airacCycleStart() },
        layers: await printedLayerDates(layers),
        sources: printSources(key, layers, magnetic),
        magnetic,
      });
      texts.push(...furniture.drawEdition(ctx, tr, lines));
    } catch (err) {
      console.warn('[Print] cartouche d’édition', err);
    }
  }
  if (notes.length) drawNote(ctx, tr, notes.join(' · '));
  canvas.printNotes = notes;
  canvas.printTexts = texts;
  return canvas;
}
