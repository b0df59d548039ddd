// Impression de la carte à l'échelle : pages posées en rectangles sur la carte, déplacées à la
// souris, puis rendues à 300 DPI dans un PDF (fond, couches, route, annotations) enregistré par
// le chemin commun des PDF. Le même rendu de page sert aux pages carte du kneeboard.
import { state } from '../state.js';
import { t } from '../i18n.js';
import { TILE_PROXY, IGN_OACI_URL, PRINT_Z_OSM } from '../config.js';
import { tileResolution, distNM, greatCirclePoints, magneticDeclinationExact, magneticModelInfo } from '../utils/geo.js';
import { airacCycleId, airacCycleStart } from '../data/airac.js';
import { loadOptionalModule, optionalModuleNow } from '../utils/optionalModule.js';
import { failureReasonOrOwn } from '../utils/outsideFailure.js';
import { createRectangle, createMarker } from '../map/MapOverlays.js';
import { loadJsPdf, PDF_IMAGE_COMPRESSION } from './JsPdfLoader.js';
import { savePdfNative } from './PdfSave.js';
import { embedKneeboardFonts } from './KneeboardPdf.js';
import { getPrintRenderMode, getPrintSourceLabel } from './PrintSource.js';
import { printRouteStyle, mmToPrintPx } from './PrintSymbolSizes.js';
import {
  paperOf, pageBoundsFromCenter, boundsCenter, pageTransform, effectiveZoom, vectorZoom,
  scaleBarChoice, printFileName, frenchNumber,
} from './printGeometry.js';
import { drawRoute, drawAnnotations } from './PrintOverlays.js';
import { drawLayers, drawPressCards, usableArea } from './PrintLayers.js';
import { drawPlacedLabels } from './PrintLabels.js';
import * as Furniture from './PrintFurniture.js';
import { buildVerticalPlanPrintItems, drawVerticalPlanItems } from './PrintVerticalPlan.js';
import { placeCards } from './cardPlacement.js';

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

// Couche de texte invisible sur l'image de la page : chaque étiquette posée à sa place et à sa
// largeur, pour chercher un nom dans le PDF (et relire la page imprimée). Les textes viennent de
// la page en pixels imprimés (300 DPI).
export function addPrintTextLayer(doc, texts) {
  if (!Array.isArray(texts) || !texts.length) return;
  const k = 25.4 / 300;
  // face incorporée quand le document l'a (noms hors WinAnsi cherchables), Helvetica sinon
  doc.setFont(doc.__kbFamily && doc.__kbFamily !== 'courier' ? doc.__kbFamily : 'helvetica', 'normal');
  for (const tx of texts) {
    const text = String(tx.text ?? '').replace(/\s+/g, ' ').trim();
    if (!text) continue;
    const wMm = (tx.x1 - tx.x0) * k;
    const hMm = (tx.y1 - tx.y0) * k;
    if (!(wMm > 0) || !(hMm > 0)) continue;
    const sizePt = Math.max(1, Math.min(hMm, 6) * 72 / 25.4);
    doc.setFontSize(sizePt);
    const natural = doc.getTextWidth(text);
    if (!(natural > 0)) continue;
    try {
      doc.text(text, tx.x0 * k, tx.y1 * k - hMm * 0.2, { renderingMode: 'invisible', horizontalScale: wMm / natural });
    } catch (err) {
      console.warn('[Print] couche de texte', err);
    }
  }
}

// Texte d'un échec sur le papier et dans les alertes : la table commune des échecs extérieurs
// (le détail au journal) ; un texte propre au programme passe tel quel.
export function printFailureText(service, err) {
  return failureReasonOrOwn(service, err);
}

// --- Images du rendu ---

const assets = { loaded: null, apt: {}, nav: {}, obs: {}, act: {}, rpp: null };

function loadImage(url) {
  return new Promise((resolve, reject) => {
    const img = new Image();
    img.crossOrigin = 'anonymous';
    img.onload = () => resolve(img);
    img.onerror = () => reject(new Error(`Tuile non chargée : ${url}`));
    img.src = url;
  });
}

// Image PNG rendue en Blob → image que drawImage accepte (WebKit refuse un Blob).
export async function blobToDrawable(blob) {
  if (!blob || typeof blob !== 'object' || typeof blob.size !== 'number') return blob;
  if (typeof createImageBitmap === 'function') {
    try {
      return await createImageBitmap(blob);
    } catch (err) {
      console.warn('[Print] createImageBitmap', err);
    }
  }
  const url = URL.createObjectURL(blob);
  try {
    return await loadImage(url);
  } finally {
    URL.revokeObjectURL(url);
  }
}

// Les images des symboles sont celles de la carte (mêmes dessins, chargés une fois).
const NAV_IMAGE_KEYS = {
  vor: 'nav-vor', tacan: 'nav-tacan', ndb: 'nav-ndb', dme: 'nav-dme', 'vor-dme': 'nav-vor-dme', 'vor-tacan': 'nav-vor-tacan', basic: 'nav-basic',
};

// entries : [clé, adresse, dessin de repli éventuel] ; une image absente est journalisée, puis
// remplacée par le pictogramme dessiné de la carte quand il y en a un.
async function loadInto(target, entries, warning) {
  await Promise.all(entries.map(async ([k, url, fallback]) => {
    try {
      if (!url) throw new Error('adresse absente');
      target[k] = await loadImage(url);
    } catch {
      console.warn(warning, url || k);
      target[k] = typeof fallback === 'function' ? fallback() : null;
    }
  }));
}

// Polices des textes dessinés sur la page (sur toile, une police non chargée retomberait sur
// une police système sans prévenir).
const PRINT_FONTS = ['700 20px "Noto Sans Condensed"', '600 20px "Noto Sans Condensed"', '400 20px "Barlow Condensed"', '500 20px "Barlow Condensed"', 'italic 400 20px "Barlow Condensed"', 'bold 20px "Share Tech Mono"'];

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

// Étiquette d'aérodrome de plus en plus courte : la ligne altitude · fréquence · piste tombe
// d'abord, puis le nom ; doublons écartés.
export function aptVariants(d) {
  const out = [d, { ...d, elev: '', freq: '', rwyHm: '' }, { ...d, name: '', elev: '', freq: '', rwyHm: '' }];
  const key = (x) => [x.code, x.name, x.elev, x.freq, x.rwyHm].map((v) => String(v ?? '')).join('|');
  return out.filter((x, i) => out.findIndex((y) => key(y) === key(x)) === i && (x.code || x.name));
}

// Constructeurs d'étiquettes de la carte, partagés avec l'impression.
async function layerBuilders() {
  const [theme, labels, cards, aspLabels, overlay, clusters, obsMod, actMod] = await Promise.all([
    loadOptionalModule('map/OaciTheme.js'),
    loadOptionalModule('map/AirportLabelCards.js'),
    loadOptionalModule('map/AirspacePressCards.js'),
    loadOptionalModule('map/AirspaceLabels.js'),
    loadOptionalModule('map/VectorOverlayManager.js'),
    loadOptionalModule('map/ObstacleClusters.js'),
    loadOptionalModule('map/ObstacleIcons.js'),
    loadOptionalModule('map/ActivityZones.js'),
  ]);
  return {
    pressCards: cards?.getAirspacePressCardsForPrint ?? overlay?.getAirspacePressCardsForPrint ?? null,
    builders: {
      getFilterCategory: theme?.getFilterCategory,
      groupAirspaceStacks: theme?.groupAirspaceStacks,
      buildAspLabelCanvas: theme?.buildAspLabelCanvas,
      aspLabelWidthPx: theme?.aspLabelWidthPx,
      geoCenter: theme?.geoCenter,
      aspLabelPlacements: aspLabels?.computeAspLabelPlacements
        ? ({ features, projectFn, scale }) => aspLabels.computeAspLabelPlacements({
          features, projectFn, scale, aspFilters: state.aspFilters ?? {}, getFilterCategoryFn: theme?.getFilterCategory ?? (() => ''),
        })
        : null,
      restrictedBands: overlay?.buildRestrictedBandsForPrint ?? null,
      aptLabelCanvas: labels?.buildAptCanvas && theme?.buildAirportLabelData
        ? (props) => labels.buildAptCanvas(theme.buildAirportLabelData(props)) : null,
      // complète, sans la ligne altitude · fréquence · piste, puis l'indicatif seul
      aptLabelVariants: labels?.buildAptCanvas && theme?.buildAirportLabelData
        ? (props) => aptVariants(theme.buildAirportLabelData(props)).map((d) => ({
          canvas: labels.buildAptCanvas(d), text: [d.code, d.name].filter((x) => x).join(' '),
        })) : null,
      navCard: labels?.buildNavCardData
        ? (props) => {
          const card = labels.buildNavCardData(props);
          const size = labels.navCardUnscaledSize(card);
          return { canvas: labels.buildNavCanvas(card, theme?.BLUE ?? 'rgb(36,67,132)'), width: size.width, height: size.height };
        }
        : null,
      // carte complète, puis le cadre seul (sans la ligne du nom)
      navCardVariants: labels?.buildNavCardData
        ? (props) => {
          const card = labels.buildNavCardData(props);
          const cards = card.showName ? [card, { ...card, showName: false, nameText: '' }] : [card];
          return cards.map((c) => {
            const size = labels.navCardUnscaledSize(c);
            return {
              canvas: labels.buildNavCanvas(c, theme?.BLUE ?? 'rgb(36,67,132)'), width: size.width, height: size.height, text: [c.nameText, c.boxed].filter((x) => x).join(' '),
            };
          });
        }
        : null,
      rppLabelCanvas: labels?.buildRppCanvas ?? null,
      obstacles: clusters?.clusterObstacles ? {
        cluster: clusters.clusterObstacles,
        label: clusters.obstacleClusterLabel,
        radiusMm: clusters.OBSTACLE_CLUSTER_RADIUS_MM,
        isVisible: obsMod?.obstacleIsVisible,
        isWind: obsMod?.isWindTurbineObstacle,
      } : null,
      activities: actMod ? { activityOf: actMod.activityOf, reference: actMod.activityReference, icons: actMod.ACTIVITY_ICONS } : null,
    },
  };
}

// --- Rendu d'une page ---

function rasterTileUrl(key, z, x, y) {
  if (key === 'ign') return IGN_OACI_URL.replace('{z}', z).replace('{x}', x).replace('{y}', y);
  if (key === 'sat') return `${TILE_PROXY}/sat/${z}/${y}/${x}`;
  if (key === 'aip') return `${TILE_PROXY}/otm/${z}/${x}/${y}`;
  throw new Error(`Source raster non prise en charge pour l'impression: ${key}`);
}

function drawMissingTile(ctx, x, y) {
  ctx.fillStyle = '#e8e8e8';
  ctx.fillRect(x, y, 256, 256);
  ctx.strokeStyle = '#ccc';
  ctx.lineWidth = 1;
  ctx.beginPath();
  ctx.moveTo(x, y); ctx.lineTo(x + 256, y + 256);
  ctx.moveTo(x + 256, y); ctx.lineTo(x, y + 256);
  ctx.stroke();
}

// Tuiles raster de la page, l'une après l'autre ; une tuile manquante devient le carré gris barré.
// Rend {missing, total}.
async function drawRasterBase(ctx, key, tr) {
  const { nwPx: a, sePx: b } = tr;
  const tx0 = Math.floor(a.x / 256), ty0 = Math.floor(a.y / 256);
  const tx1 = Math.floor((b.x - 1e-9) / 256), ty1 = Math.floor((b.y - 1e-9) / 256);
  const work = document.createElement('canvas');
  work.width = (tx1 - tx0 + 1) * 256;
  work.height = (ty1 - ty0 + 1) * 256;
  const wctx = work.getContext('2d');
  let missing = 0;
  let firstError = '';
  for (let ty = ty0; ty <= ty1; ty++) {
    for (let tx = tx0; tx <= tx1; tx++) {
      const url = rasterTileUrl(key, PRINT_Z_OSM, tx, ty);
      const dx = (tx - tx0) * 256, dy = (ty - ty0) * 256;
      try {
        wctx.drawImage(await loadImage(url), dx, dy, 256, 256);
      } catch (err) {
        missing++;
        if (!firstError) firstError = err?.message ?? String(err);
        drawMissingTile(wctx, dx, dy);
      }
    }
  }
  if (missing) console.warn('[Print] tuiles manquantes', missing, firstError);
  ctx.drawImage(work, a.x - tx0 * 256, a.y - ty0 * 256, b.x - a.x, b.y - a.y, tr.margin, tr.margin, tr.usableW, tr.usableH);
  return { missing, total: (tx1 - tx0 + 1) * (ty1 - ty0 + 1) };
}

async function drawVectorBase(ctx, bounds, scale, tr) {
  const oaci = await loadOptionalModule('map/ProtomapsOaciManager.js');
  if (!oaci?.renderProtomapsOaci) throw new Error('Carte OACI non initialisée');
  const c = boundsCenter(bounds);
  const z = vectorZoom(scale, c.lat);
  const blob = await oaci.renderProtomapsOaci({
    centerLat: c.lat, centerLng: c.lng, zoom: z - 1, width: tr.usableW / 2, height: tr.usableH / 2, pixelRatio: 2,
  });
  let img;
  try {
    img = await blobToDrawable(blob);
    ctx.drawImage(img, tr.margin, tr.margin, tr.usableW, tr.usableH);
  } catch (err) {
    console.error('[Print] image du fond OACI', err);
    throw new Error('Capture du rendu OACI impossible');
  } finally {
    img?.close?.();
  }
}

// Fond de la page ; un échec laisse la page sans fond (le reste est imprimé) et rend le texte
// qui le dit sur la page.
async function drawBase(ctx, bounds, scale, tr, key) {
  try {
    if (getPrintRenderMode(key) === 'oaci-vector') {
      await drawVectorBase(ctx, bounds, scale, tr);
      return null;
    }
    const { missing, total } = await drawRasterBase(ctx, key, tr);
    return missing ? t('print.tilesMissing', { missing, total }) : null;
  } catch (err) {
    console.error('[Print] fond de carte', err);
    return t('print.baseError', { error: printFailureText('basemap', err) });
  }
}

// Avertissement dans la marge du bas, en rouge.
function drawNote(ctx, tr, text) {
  ctx.save();
  ctx.font = `${Math.round(mmToPrintPx(2.4))}px "Barlow Condensed"`;
  ctx.fillStyle = '#b91c1c';
  ctx.textAlign = 'left';
  ctx.textBaseline = 'middle';
  ctx.fillText(text, tr.margin, tr.pageH - tr.margin / 2);
  ctx.restore();
}

function drawHeader(ctx, tr, scale, pageNum, totalPages) {
  const size = Math.round(mmToPrintPx(2.5));
  const y = mmToPrintPx(2.5) + (tr.margin - mmToPrintPx(2.5)) / 2;
  ctx.save();
  ctx.font = `${size}px "Barlow Condensed"`;
  ctx.fillStyle = '#444';
  ctx.textBaseline = 'middle';
  const name = state.currentNavName && String(state.currentNavName).trim() ? String(state.currentNavName) : 'Skarvel';
  ctx.textAlign = 'left';
  ctx.fillText(['Skarvel', name, `1:${frenchNumber(scale)}`, getPrintSourceLabel(state.mapSource)].join('  ·  '), tr.margin, y);
  ctx.textAlign = 'right';
  ctx.fillText(`${pageNum}/${totalPages}`, tr.pageW - tr.margin, y);
  ctx.textAlign = 'center';
  ctx.fillText(new Date().toLocaleDateString('fr-FR'), tr.pageW / 2, y);
  ctx.restore();
}

// Échelle graphique en deux barres, milles nautiques puis kilomètres, dans une carte au coin bas
// gauche de la zone utile. layout seul (sans dessin) quand draw est faux : sa boîte.
// Carte de l'échelle ; `at` : son coin haut gauche (coin bas gauche de la zone utile sinon).
function scaleBar(ctx, tr, bounds, draw = true, at = null) {
  const meanLat = (bounds.nw.lat + bounds.se.lat) / 2;
  const pxPerNm = (1852 / tileResolution(PRINT_Z_OSM, meanLat)) * tr.tpxX;
  const mm = mmToPrintPx;
  const fs = mm(2.4);
  ctx.save();
  ctx.font = `500 ${fs}px "Barlow Condensed"`;
  const fmt = (v) => frenchNumber(v, 2);
  const rows = [
    { bar: scaleBarChoice(pxPerNm), unit: 'NM' },
    { bar: scaleBarChoice(pxPerNm / 1.852), unit: 'km' },
  ];
  const pad = mm(1.6);
  const rowH = fs + mm(0.9) + mm(1.2);
  const gap = mm(1.4);
  const half0 = ctx.measureText('0').width / 2;
  const w = Math.max(...rows.map((r) => pad + half0 + r.bar.lengthPx + ctx.measureText(fmt(r.bar.totalNm)).width / 2 + mm(0.8) + ctx.measureText(r.unit).width + pad));
  const h = pad + rowH * 2 + gap + pad;
  const x = at ? at.x : tr.margin + mm(2);
  const y = at ? at.y : tr.margin + tr.usableH - mm(2) - h;
  const box = { x0: x, y0: y, x1: x + w, y1: y + h };
  if (!draw) {
    ctx.restore();
    return box;
  }
  ctx.fillStyle = 'rgba(255,255,255,0.88)';
  ctx.strokeStyle = 'rgba(0,0,0,0.25)';
  ctx.lineWidth = mm(0.15);
  ctx.beginPath();
  ctx.roundRect ? ctx.roundRect(x, y, w, h, mm(1)) : ctx.rect(x, y, w, h);
  ctx.fill();
  ctx.stroke();
  const bx = x + pad + half0;
  rows.forEach(({ bar, unit }, r) => {
    const by = y + pad + fs + mm(0.9) + r * (rowH + gap);
    const seg = bar.lengthPx / bar.segments;
    for (let i = 0; i < bar.segments; i++) {
      ctx.fillStyle = i % 2 === 0 ? '#1d2733' : '#fff';
      ctx.fillRect(bx + i * seg, by, seg, mm(1.2));
      ctx.fillStyle = '#1d2733';
      ctx.fillRect(bx + i * seg - mm(0.075), by - mm(0.5), mm(0.15), mm(0.5));
    }
    ctx.fillRect(bx + bar.lengthPx - mm(0.075), by - mm(0.5), mm(0.15), mm(0.5));
    ctx.strokeStyle = '#1d2733';
    ctx.strokeRect(bx, by, bar.lengthPx, mm(1.2));
    ctx.fillStyle = '#1d2733';
    ctx.textAlign = 'center';
    ctx.textBaseline = 'alphabetic';
    for (const l of bar.labels) ctx.fillText(fmt(l.nm), bx + l.index * seg, by - mm(0.6));
    ctx.textAlign = 'left';
    ctx.fillText(unit, bx + bar.lengthPx + ctx.measureText(fmt(bar.totalNm)).width / 2 + mm(0.8), by - mm(0.6));
  });
  ctx.restore();
  return box;
}

async function routeHelpers() {
  const rr = await loadOptionalModule('route/RouteRenderer.js');
  const timingMod = await loadOptionalModule('route/RouteTiming.js');
  let timing = null;
  try {
    timing = timingMod?.createRouteTiming?.() ?? null;
  } catch (err) {
    console.warn('[Print] minutage indisponible', err);
  }
  return {
    style: printRouteStyle(rr?.getRStyle?.() ?? {}),
    headingText: rr?.routeHeadingForCap ? (tb, pos) => rr.routeHeadingForCap(tb, pos).text : null,
    capImage: rr?.buildCapCanvas ? (st) => rr.buildCapCanvas('', st) : null,
    timing,
  };
}

// Repères du plan vertical : profil construit de la longueur de route, du plan, de la vitesse
// sol saisie (120 kt à défaut) et de l'avion choisi.
async function verticalPlanMarkers(points) {
  const plan = state.verticalPlan;
  if (!Array.isArray(plan?.constraints) || plan.constraints.length < 2 || points.length < 2) return [];
  const [vp, ctxMod] = await Promise.all([loadOptionalModule('profile/VerticalPlan.js'), loadOptionalModule('profile/profileContext.js')]);
  if (!vp?.buildVerticalPlanProfile) return [];
  let total = 0;
  for (let i = 0; i + 1 < points.length; i++) total += distNM(points[i], points[i + 1]);
  if (!(total > 0)) return [];
  const gsField = Number(document.getElementById('gs')?.value);
  const gs = gsField > 0 ? gsField : 120;
  let aircraft = null;
  try {
    aircraft = ctxMod?.selectedAircraft?.() ?? null;
  } catch {
    aircraft = null;
  }
  try {
    return vp.buildVerticalPlanProfile(total, vp.normalizeVerticalPlan ? vp.normalizeVerticalPlan(plan) : plan, gs, aircraft)?.markers ?? [];
  } catch (err) {
    console.warn('[Print] plan vertical', err);
    return [];
  }
}

// Symbole d'une entrée de légende, à la taille de la légende.
function drawLegendSymbol(ctx, key, cx, cy, size) {
  const [family, a] = String(key).split(':');
  const img = family === 'apt' ? assets.apt[a] : family === 'nav' ? assets.nav[a] : family === 'rpp' ? assets.rpp
    : family === 'obs' ? assets.obs[a] : family === 'act' ? assets.act[a] : null;
  ctx.save();
  if (img) {
    const iw = img.width || size, ih = img.height || size;
    const r = Math.min(size / iw, size / ih);
    ctx.drawImage(img, cx - (iw * r) / 2, cy - (ih * r) / 2, iw * r, ih * r);
  } else if (family === 'hot') {
    ctx.beginPath();
    ctx.arc(cx, cy, size / 3, 0, Math.PI * 2);
    ctx.fillStyle = 'rgba(232,160,0,0.4)';
    ctx.fill();
    ctx.strokeStyle = '#e8a000';
    ctx.stroke();
  } else if (family === 'route' || family === 'isogone') {
    ctx.strokeStyle = family === 'route' ? '#ff00ff' : '#7b2d8e';
    ctx.lineWidth = family === 'route' ? mmToPrintPx(0.6) : mmToPrintPx(0.3);
    if (family === 'isogone') ctx.setLineDash([mmToPrintPx(1), mmToPrintPx(0.6)]);
    ctx.beginPath();
    ctx.moveTo(cx - size / 2 - mmToPrintPx(0.5), cy);
    ctx.lineTo(cx + size / 2 + mmToPrintPx(0.5), cy);
    ctx.stroke();
  }
  ctx.restore();
}

// Propriétés d'origine d'une entité imprimée (les aérodromes normalisés gardent les leurs à part).
const sourceProps = (f) => f?._sourceProperties ?? f?.properties ?? {};

// Cycle AIRAC d'une date d'entrée en vigueur AAAA-MM-JJ portée par un fichier installé, ou null.
export function cycleOfAiracDate(text) {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(String(text ?? ''));
  if (!m) return null;
  const at = Date.UTC(Number(m[1]), Number(m[2]) - 1, Number(m[3]), 12);
  return Number.isFinite(at) ? airacCycleId(at) : null;
}

// Édition de chaque couche imprimée, lue des données elles-mêmes : une entité d'un fichier
// installé porte son fichier (_skarvelSourceFile) et sa date AIRAC (_skarvelAirac) ; sans eux,
// c'est le fichier de France livré. `files` (dernier statut du panneau des données, s'il est
// chargé) complète la date de téléchargement et le cycle d'un fichier qui n'en porte pas.
// Rend [{key, airacCycle, downloadedAt, installed}], une entrée par édition distincte.
export function printedLayerEditions(layers, files = []) {
  const out = [];
  const seen = new Set();
  for (const l of layers ?? []) {
    for (const f of l.features ?? []) {
      const p = sourceProps(f);
      const file = typeof p._skarvelSourceFile === 'string' ? p._skarvelSourceFile : '';
      const meta = file ? (files ?? []).find((x) => x && x.key === l.key && x.file === file) : null;
      const entry = {
        key: l.key,
        airacCycle: file ? cycleOfAiracDate(p._skarvelAirac) ?? meta?.airacCycle ?? null : null,
        downloadedAt: meta?.downloadedAt ?? null,
        installed: Boolean(file),
      };
      const id = `${entry.key}|${entry.airacCycle}|${entry.downloadedAt}|${entry.installed}`;
      if (seen.has(id)) continue;
      seen.add(id);
      out.push(entry);
    }
  }
  return out;
}

function printedLayerDates(layers) {
  if (!(layers ?? []).some((l) => (l.features ?? []).length)) return [];
  const panel = optionalModuleNow('data/DataPanel.js');
  return printedLayerEditions(layers, panel?.lastDataStatus?.()?.activeFiles ?? []);
}

const BASE_SOURCES = {
  oaci: '© contributeurs OpenStreetMap (ODbL) · Protomaps · relief NOAA ETOPO5',
  weather: '© contributeurs OpenStreetMap (ODbL) · Protomaps',
  ign: '© IGN — Carte OACI',
  sat: 'Esri World Imagery',
  aip: '© OpenTopoMap (CC BY-SA) · © contributeurs OpenStreetMap (ODbL)',
};

// Sources et licences de ce que la page montre : fond, couches aéronautiques (crédit porté par le
// fichier, livré ou installé, openAIP sinon), modèle magnétique.
export function printSources(key, layers, magnetic) {
  const out = [BASE_SOURCES[key] ?? ''];
  const credits = new Set();
  const text = (v) => (typeof v === 'string' && v.trim() ? v.trim() : '');
  for (const l of layers ?? []) {
    for (const f of l.features ?? []) {
      const p = sourceProps(f);
      credits.add(text(p._skarvelDataCredit) || text(p._skarvelAttribution) || 'openAIP (CC BY-NC 4.0)');
      if (credits.size > 4) break;
    }
  }
  if (credits.size) out.push(`aéronautique ${[...credits].join(', ')}`);
  if (magnetic?.name) out.push(`déclinaison ${magnetic.name} (NOAA/NGA, domaine public)`);
  return out.filter((x) => x);
}

const cornerOf = (card) => (card ? { x: card.box.x0, y: card.box.y0 } : null);

// Coins des cartes de l'échelle (bas gauche d'habitude) et de la légende (bas droit).
function placedCards(ctx, tr, bounds, furniture, entries, obstacles) {
  const scale = scaleBar(ctx, tr, bounds, false);
  const legend = furniture ? furniture.legendSize(ctx, entries) : null;
  const cards = [{ id: 'scale', w: scale.x1 - scale.x0, h: scale.y1 - scale.y0, corner: 'bl' }];
  if (legend) cards.push({ id: 'legend', w: legend.w, h: legend.h, corner: 'br' });
  return placeCards(usableArea(tr), cards, obstacles, { inset: mmToPrintPx(2) });
}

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
