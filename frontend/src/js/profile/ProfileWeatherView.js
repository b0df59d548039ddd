// Météo du profil : demande, alignement sur les couches météo, image des nuages, précipitations,
// plafonds et barbules dessinés dans le graphique.
import { state } from '../state.js';
import { t } from '../i18n.js';
import { escapeHtml } from '../utils/html.js';
import { loadOptionalModule } from '../utils/optionalModule.js';
import { verticalProfileRoutePoints } from './ProfileRouteSampling.js';
import {
  forecastContext, weatherProfileKey, weatherRequestKey, weatherLayersAvailable, weatherLegendText,
  summarizeWeatherCloudCover, weatherRasterPixels, weatherRasterContentKey, weatherColumnsTotalNm, ceilingCellContent,
  precipitationBarHeightPx, precipitationValueText, weatherBarbSvg, interpolatedCloudCoverPct, ceilingTitleWidthPx,
  WEATHER_PROFILE_MAX_ALT_FT, WEATHER_RASTER_RENDER_DELAY_MS, WEATHER_RASTER_CACHE_LIMIT, PRECIP_MIN_RATE_MM_H,
  PRECIP_BAR_MAX_WIDTH_PX, PRECIP_LABEL_MIN_SPACING_PX, CEILING_LABEL_MIN_SPACING_PX, CEILING_ROW_OFFSET_PX,
  WEATHER_LEGEND_OFFSET_PX,
} from './ProfileWeather.js';
import { anchorProfileTextOrigin } from './ProfileChart.js';
import { failureReasonOrOwn } from '../utils/outsideFailure.js';
import { refreshButtons, renderProfile } from './ProfileRendering.js';
import { ROUTE_WEATHER_MODULE, S, SVG_NS, els, f1, isNum, profileHooks, routeStatusText, setStatus } from './profileContext.js';
import { clamp } from '../utils/math.js';

// Texte d'état du chargement en cours : il ne survit ni à l'échec ni à l'abandon de la demande.
let loadingStatus = null;

export function clearWeather() {
  S.weatherSeq += 1;
  // Demande abandonnée en route : le profil reste, sans la météo qui ne viendra plus.
  if (loadingStatus && els.status?.textContent === loadingStatus) setStatus(routeStatusText());
  loadingStatus = null;
  Object.assign(S.weather, { state: 'idle', key: '', columns: [], message: '' });
  if (els.weather) els.weather.innerHTML = '';
  if (els.weatherLabels) els.weatherLabels.innerHTML = '';
  cancelRasterRebuild();
  refreshButtons();
}

function weatherReady(result, label, hour, at = null) {
  Object.assign(S.weather, {
    state: 'ready',
    columns: Array.isArray(result?.columns) ? result.columns : [],
    message: '',
    cloudSummary: result?.cloudSummary ?? summarizeWeatherCloudCover(result?.columns),
    forecastHour: hour,
    forecastLabel: label,
    forecastAt: at,
    source: result?.source || 'r2-pmtiles',
    zoneCount: Number(result?.zoneCount) || 0,
    runId: result?.runId ?? null,
  });
}

export async function requestWeather(force = false) {
  if (S.mode !== 'route' || !S.profile || S.profile.length < 2) return;
  const points = verticalProfileRoutePoints(state.routePoints, state.alternateAirport);
  const ctx = forecastContext(state.weather);
  const key = weatherRequestKey(points, S.profile, ctx.targetTimestamp);
  if (!key) return;
  const wasShown = S.weather.state !== 'idle';
  if (!force && S.weather.key === key && (S.weather.state === 'loading' || S.weather.state === 'ready')) return;
  const ns = await loadOptionalModule(ROUTE_WEATHER_MODULE);
  routeWeatherNs = ns;
  const cached = typeof ns?.cachedRouteWeatherProfile === 'function' ? ns.cachedRouteWeatherProfile(points, S.profile, ctx.targetTimestamp) : null;
  const seq = ++S.weatherSeq;
  S.weather.key = key;
  const status = (fromCache) => {
    const text = t('profile.status.weather', { route: routeStatusText(), label: ctx.label });
    return fromCache ? t('profile.status.fromCache', { status: text }) : text;
  };
  if (cached) {
    weatherReady(cached, ctx.label, ctx.hour, ctx.targetTimestamp);
    renderProfile(S.profile, { resetView: !wasShown });
    setStatus(status(true));
    refreshButtons();
    return;
  }
  Object.assign(S.weather, { state: 'loading', columns: [], message: '', forecastLabel: ctx.label });
  refreshButtons();
  renderProfile(S.profile, { resetView: !wasShown });
  loadingStatus = t('profile.status.weatherLoading', { label: ctx.label });
  setStatus(loadingStatus);
  try {
    if (typeof ns?.loadRouteWeatherProfile !== 'function') throw new Error('module météo de route indisponible');
    const result = await ns.loadRouteWeatherProfile(points, S.profile, { forceRefresh: false, targetTimestamp: ctx.targetTimestamp });
    if (seq !== S.weatherSeq) return;
    loadingStatus = null;
    weatherReady(result, ctx.label, ctx.hour, ctx.targetTimestamp);
    renderProfile(S.profile, { resetView: !wasShown });
    setStatus(status(result?.fromCache === true));
  } catch (err) {
    if (seq !== S.weatherSeq) return;
    console.warn('Profil météo ECMWF indisponible:', err);
    loadingStatus = null;
    setStatus(t('profile.status.weatherFailed', { label: ctx.label }));
    Object.assign(S.weather, { state: 'error', columns: [], message: failureReasonOrOwn('weather', err, { whole: true }).slice(0, 96) });
    if (S.profile) renderProfile(S.profile, {});
  }
  refreshButtons();
}

export function syncWeather() {
  if (!S.open || (S.profile?.length ?? 0) < 2) return;
  const available = weatherLayersAvailable(state.weather);
  if (available && !S.weatherHidden) requestWeather(true);
  else if (!available && S.weather.state !== 'idle') {
    clearWeather();
    renderProfile(S.profile, {});
  }
}

export function weatherButtonClicked() {
  if ((state.routePoints?.length ?? 0) < 2) return;
  if (!S.open) {
    S.weatherHidden = false;
    S.weatherPending = true;
    profileHooks.setVerticalProfileOpen(true);
    return;
  }
  if (S.weather.state === 'loading') return;
  if (S.weather.state === 'ready') {
    S.weatherHidden = true;
    clearWeather();
    if (S.profile) renderProfile(S.profile, { resetView: true });
    setStatus(t('profile.weather.hidden'));
    return;
  }
  S.weatherHidden = false;
  requestWeather(true);
}

export function cancelRasterRebuild() {
  clearTimeout(S.rasterTimer);
  S.rasterTimer = null;
}

function scheduleRasterRebuild() {
  cancelRasterRebuild();
  S.rasterTimer = setTimeout(() => {
    S.rasterTimer = null;
    if (S.weather.state === 'ready' && S.open && S.profile) renderProfile(S.profile, { viewOnly: true });
  }, WEATHER_RASTER_RENDER_DELAY_MS);
}

function buildRaster(columns, key) {
  const ns = optionalModuleNowSafe();
  const rule = ns?.cloudRasterPixel;
  if (typeof rule !== 'function' || typeof document === 'undefined') return null;
  try {
    const canvas = document.createElement('canvas');
    const pixels = weatherRasterPixels(columns, rule);
    canvas.width = pixels.width;
    canvas.height = pixels.height;
    const ctx = canvas.getContext('2d');
    if (!ctx?.createImageData || !ctx.putImageData) return null;
    const image = ctx.createImageData(pixels.width, pixels.height);
    image.data.set(pixels.data);
    ctx.putImageData(image, 0, 0);
    return { url: canvas.toDataURL('image/png'), width: pixels.width, height: pixels.height, totalNm: pixels.totalNm, minAltitudeFt: 0, maxAltitudeFt: WEATHER_PROFILE_MAX_ALT_FT, key, profileKey: S.weather.key };
  } catch (err) {
    console.warn('[profil] image des nuages:', err);
    return null;
  }
}

let routeWeatherNs = null;
function optionalModuleNowSafe() {
  return routeWeatherNs;
}

function weatherRaster(deferRaster) {
  const columns = S.weather.columns;
  const totalNm = weatherColumnsTotalNm(columns);
  const points = verticalProfileRoutePoints(state.routePoints, state.alternateAirport);
  const key = weatherRasterContentKey(weatherProfileKey(points, S.profile), S.weather.runId, totalNm, columns);
  const cached = S.rasterCache.get(key);
  if (cached) {
    S.rasterCache.delete(key);
    S.rasterCache.set(key, cached);
    S.lastRaster = cached;
    return { raster: cached, stale: false };
  }
  if (deferRaster) {
    scheduleRasterRebuild();
    return S.lastRaster && S.lastRaster.profileKey === S.weather.key ? { raster: S.lastRaster, stale: true } : { raster: null, stale: false };
  }
  const built = buildRaster(columns, key);
  if (!built) return { raster: null, stale: false };
  S.rasterCache.set(key, built);
  while (S.rasterCache.size > WEATHER_RASTER_CACHE_LIMIT) S.rasterCache.delete(S.rasterCache.keys().next().value);
  S.lastRaster = built;
  return { raster: built, stale: false };
}

export function drawWeather(map, m, { deferRaster }) {
  if (!els.weather) return;
  const image = els.weather.querySelector('image.vp-weather-raster');
  const labels = els.weatherLabels;
  els.weather.innerHTML = '';
  if (labels) labels.innerHTML = '';
  const w = S.weather;
  if (w.state === 'idle') return;
  const { area, s, k } = m;
  // L'échéance d'une météo chargée se réécrit dans la langue du moment (T+N reste tel quel).
  const labelAt = /^T\+/.test(String(w.forecastLabel ?? '')) ? null : w.forecastAt;
  const legend = weatherLegendText(w, { plannedAt: state.plannedDepartureAt, forecastAt: w.forecastAt, labelAt });
  const out = [`<text class="vp-weather-legend" x="${f1(area.right - 6)}" y="${f1(area.top + WEATHER_LEGEND_OFFSET_PX)}" text-anchor="end">${escapeHtml(legend)}</text>`];
  if (w.state !== 'ready') {
    if (w.message) out.push(`<text class="vp-weather-legend vp-weather-legend-warn" x="${f1(area.right - 6)}" y="${f1(area.top + WEATHER_LEGEND_OFFSET_PX + 14)}" text-anchor="end">${escapeHtml(w.message)}</text>`);
    if (labels) {
      labels.innerHTML = out.join('');
      anchorProfileTextOrigin(labels);
    }
    return;
  }
  const { raster, stale } = weatherRaster(deferRaster);
  if (raster) {
    const img = image ?? document.createElementNS(SVG_NS, 'image');
    img.setAttribute('class', `vp-weather-raster${stale ? ' vp-weather-raster-stale' : ''}`);
    if (img.getAttribute('href') !== raster.url) img.setAttribute('href', raster.url);
    img.setAttribute('preserveAspectRatio', 'none');
    img.setAttribute('clip-path', 'url(#profileChartClip)');
    const x0 = map.x(0);
    const x1 = map.x(raster.totalNm);
    const yTop = map.y(WEATHER_PROFILE_MAX_ALT_FT);
    const yBottom = map.y(0);
    img.setAttribute('x', f1(x0));
    img.setAttribute('y', f1(yTop));
    img.setAttribute('width', f1(Math.max(0, x1 - x0)));
    img.setAttribute('height', f1(Math.max(0, yBottom - yTop)));
    if (!img.querySelector('title')) {
      const title = document.createElementNS(SVG_NS, 'title');
      title.textContent = 'Couverture nuageuse interpolée';
      img.appendChild(title);
    }
    els.weather.appendChild(img);
  }
  const visible = w.columns.filter((c) => c.distanceNm >= S.view.xMinNm - 6 && c.distanceNm <= S.view.xMaxNm + 6);
  const pxPerNm = ((area.right - area.left) * k) / Math.max(0.001, S.view.xMaxNm - S.view.xMinNm);
  // Précipitations
  let spacingNm = 5;
  if (visible.length > 1) spacingNm = (visible[visible.length - 1].distanceNm - visible[0].distanceNm) / (visible.length - 1);
  spacingNm = Math.max(0.5, spacingNm);
  const barPx = clamp(0.42 * spacingNm * pxPerNm, 2, PRECIP_BAR_MAX_WIDTH_PX);
  const showValues = spacingNm * pxPerNm >= PRECIP_LABEL_MIN_SPACING_PX;
  const bars = [];
  for (const c of visible) {
    const rate = Number(c.precipitationMmH);
    if (!(rate >= PRECIP_MIN_RATE_MM_H)) continue;
    const x = map.x(c.distanceNm);
    const half = barPx / 2 / k;
    if (x + half < area.left || x - half > area.right) continue;
    const h = precipitationBarHeightPx(rate);
    const bx = clamp(x - half, area.left, area.right - 2 * half);
    bars.push(`<rect class="vp-precip-bar" x="${f1(bx)}" y="${f1(area.bottom - h)}" width="${(2 * half).toFixed(2)}" height="${f1(h)}" rx="0.8"><title>${escapeHtml(`Précipitations ${rate.toFixed(1)} mm/h · ${Math.round(c.distanceNm)} NM`)}</title></rect>`);
    if (showValues) bars.push(`<text class="vp-precip-value" x="${f1(x)}" y="${f1(area.bottom - h - 2.5)}" text-anchor="middle">${escapeHtml(precipitationValueText(rate))}</text>`);
  }
  out.push(`<g class="vp-precip-histogram" clip-path="url(#profileChartClip)">${bars.join('')}</g>`);
  // Plafonds
  const rowY = area.bottom + CEILING_ROW_OFFSET_PX + 18 * (s - 1);
  // Titre de la rangée au bord gauche du graphique, en entier : les valeurs commencent après lui.
  const title = t('profile.ceilingRow');
  const titleX = 4 / k;
  const firstX = titleX + (ceilingTitleWidthPx(title, s) + CEILING_LABEL_MIN_SPACING_PX / 2) / k;
  const cells = [`<text class="vp-ceiling-title" x="${f1(titleX)}" y="${f1(rowY)}" text-anchor="start">${escapeHtml(title)}</text>`];
  let lastX = -Infinity;
  for (const c of [...visible].sort((a, b) => a.distanceNm - b.distanceNm)) {
    const x = map.x(c.distanceNm);
    if (x < Math.max(area.left, firstX) || x > area.right) continue;
    if ((x - lastX) * k < CEILING_LABEL_MIN_SPACING_PX) continue;
    lastX = x;
    const cell = ceilingCellContent(c.ceilingAltitudeFt, c.terrainFt);
    const title = cell.title ? `<title>${escapeHtml(cell.title)}</title>` : '';
    cells.push(`<text class="${cell.className}" x="${f1(x)}" y="${f1(rowY)}" text-anchor="middle">${title}${escapeHtml(cell.label)}</text>`);
  }
  out.push(`<g class="vp-weather-ceiling">${cells.join('')}</g>`);
  // Barbules
  const barbs = [];
  visible.forEach((c, i) => {
    const prev = visible[i - 1];
    const next = visible[i + 1];
    const from = prev ? (prev.distanceNm + c.distanceNm) / 2 : Math.max(0, c.distanceNm - 5);
    const to = next ? (next.distanceNm + c.distanceNm) / 2 : Math.min(Number(c.totalNm) || c.distanceNm + 5, c.distanceNm + 5);
    const x0 = clamp(map.x(from), area.left, area.right);
    const x1 = clamp(map.x(to), area.left, area.right);
    const width = x1 - x0;
    if (width < 1 || width < 13) return;
    const levels = Array.isArray(c.displayLevels) && c.displayLevels.length ? c.displayLevels : (c.levels ?? []);
    for (const level of levels) {
      if (!isNum(level?.altitudeFt) || !isNum(level?.componentKt)) continue;
      const y = map.y(level.altitudeFt);
      if (y < area.top + 9 || y > area.bottom - 4) continue;
      const cover = interpolatedCloudCoverPct(w.columns, c.distanceNm, level.altitudeFt);
      barbs.push(weatherBarbSvg(level, c, map.x(c.distanceNm), y, cover));
    }
  });
  out.push(barbs.join(''));
  if (labels) {
    labels.innerHTML = out.join('');
    anchorProfileTextOrigin(labels);
  }
}

Object.assign(profileHooks, { cancelRasterRebuild, drawWeather });
