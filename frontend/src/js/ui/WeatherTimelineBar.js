// Barre des échéances météo : run affiché, validité de l'échéance, pas à pas et défilement.
import { t, getDateLocale } from '../i18n.js';
import { formatForecastValidity, formatWeatherRunLabel, weatherRunObsoleteAt } from '../weather/WeatherRunStatus.js';

const TIMELINE_PLAY_STEP_MS = 3000;

const model = { visible: false, options: [], index: 0, runTimestamp: null, obsolete: false, busy: false };
let root = null;
let parts = null;
let onSelect = null;
let playing = false;
let playToken = 0;
let sleep = (ms) => new Promise((r) => setTimeout(r, ms));
let clock = () => Date.now();

// Minuterie et horloge remplaçables (bancs d'essai).
export function setTimelineTimers({ wait, now } = {}) {
  if (wait) sleep = wait;
  if (now) clock = now;
}

function el(tag, cls, text) {
  const e = document.createElement(tag);
  if (cls) e.className = cls;
  if (text !== undefined) e.textContent = text;
  return e;
}

function build() {
  root = el('div', 'wx-timeline');
  root.id = 'weatherTimeline';
  root.setAttribute('role', 'group');
  root.hidden = true;
  const run = el('div', 'wx-tl-run');
  const runTag = el('span', 'wx-tl-run-tag');
  const cycle = el('span', 'wx-tl-cycle');
  const date = el('span', 'wx-tl-date');
  const badge = el('span', 'wx-tl-stale');
  badge.hidden = true;
  run.append(runTag, cycle, date, badge);
  const validity = el('div', 'wx-tl-validity');
  const day = el('span', 'wx-tl-day');
  const local = el('span', 'wx-tl-local');
  const utc = el('span', 'wx-tl-utc');
  validity.append(day, local, utc);
  const controls = el('div', 'wx-tl-controls');
  const prev = el('button', 'wx-tl-btn wx-tl-prev', '‹');
  const play = el('button', 'wx-tl-btn wx-tl-play', '▶');
  const next = el('button', 'wx-tl-btn wx-tl-next', '›');
  for (const b of [prev, play, next]) b.type = 'button';
  const step = el('span', 'wx-tl-step');
  controls.append(prev, play, next, step);
  const progress = el('div', 'wx-tl-progress');
  const bar = el('div', 'wx-tl-progress-bar');
  progress.append(bar);
  root.append(run, validity, controls, progress);
  parts = { runTag, cycle, date, badge, day, local, utc, prev, play, next, step, bar };
  prev.addEventListener('click', () => stepBy(-1));
  next.addEventListener('click', () => stepBy(1));
  play.addEventListener('click', () => togglePlayback());
  for (const type of ['pointerdown', 'dblclick', 'wheel', 'mousedown']) root.addEventListener(type, (e) => e.stopPropagation());
  (document.getElementById('mapViewport') ?? document.body).appendChild(root);
  const header = document.querySelector('header, #header, .app-header');
  const setTop = () => document.documentElement.style.setProperty('--wx-timeline-top', `${Math.round(header?.getBoundingClientRect().height ?? 0) + 6}px`);
  setTop();
  if (header && typeof ResizeObserver === 'function') new ResizeObserver(setTop).observe(header);
}

export function initWeatherTimelineBar({ onSelectIndex } = {}) {
  onSelect = typeof onSelectIndex === 'function' ? onSelectIndex : null;
  if (!root) build();
  return root;
}

export function isWeatherTimelinePlaying() {
  return playing;
}

export function stopWeatherTimelinePlayback() {
  if (!playing) return;
  playing = false;
  playToken++;
  refreshPlayButton();
}

function refreshPlayButton() {
  if (!parts) return;
  parts.play.classList.toggle('is-playing', playing);
  parts.play.setAttribute('aria-pressed', String(playing));
  const label = t(playing ? 'weather.timeline.pause' : 'weather.timeline.play');
  parts.play.title = label;
  parts.play.setAttribute('aria-label', label);
  parts.play.textContent = playing ? '❚❚' : '▶';
}

function stepBy(delta) {
  stopWeatherTimelinePlayback();
  const n = model.options.length;
  if (!n) return;
  const target = Math.min(n - 1, Math.max(0, model.index + delta));
  if (target === model.index) return;
  onSelect?.(target);
}

export async function togglePlayback() {
  if (playing) {
    stopWeatherTimelinePlayback();
    return;
  }
  if (model.options.length < 2) return;
  playing = true;
  const token = ++playToken;
  refreshPlayButton();
  while (playing && token === playToken && model.options.length > 1) {
    const next = (model.index + 1) % model.options.length;
    const start = clock();
    try {
      await onSelect?.(next);
    } catch {
      stopWeatherTimelinePlayback();
      return;
    }
    if (!playing || token !== playToken) return;
    const left = TIMELINE_PLAY_STEP_MS - (clock() - start);
    if (left > 0) await sleep(left);
  }
}

function since(ms) {
  if (!Number.isFinite(ms)) return '';
  return new Date(ms).toLocaleString(getDateLocale(), { weekday: 'short', day: 'numeric', hour: '2-digit', minute: '2-digit', hour12: false });
}

export function renderWeatherTimelineBar(fields = {}) {
  Object.assign(model, fields);
  model.options = Array.isArray(model.options) ? model.options : [];
  model.index = Math.min(Math.max(0, Math.floor(Number(model.index) || 0)), Math.max(0, model.options.length - 1));
  if (!root) return;
  const show = Boolean(model.visible) && model.options.length > 0;
  root.hidden = !show;
  root.setAttribute('aria-label', t('weather.timeline.aria'));
  if (!show) {
    stopWeatherTimelinePlayback();
    return;
  }
  const opt = model.options[model.index];
  const locale = getDateLocale();
  const v = formatForecastValidity(opt?.timestamp ?? null, locale);
  parts.day.textContent = v.day;
  parts.day.title = v.full ? `${v.full} · ${v.utcTime}` : '';
  parts.local.textContent = v.localTime;
  parts.utc.textContent = v.utcTime;
  parts.step.textContent = `H+${opt?.forecastHour ?? 0}`;
  const n = model.options.length;
  parts.bar.style.width = `${n > 1 ? (model.index / (n - 1)) * 100 : 100}%`;
  root.classList.toggle('is-busy', Boolean(model.busy));
  root.classList.toggle('is-obsolete', Boolean(model.obsolete));
  const run = formatWeatherRunLabel(model.runTimestamp, locale);
  parts.runTag.textContent = t('weather.timeline.runLabel');
  parts.cycle.textContent = run.cycle;
  parts.date.textContent = run.date;
  parts.badge.hidden = !model.obsolete;
  parts.badge.textContent = t('weather.timeline.stale');
  parts.badge.title = model.obsolete
    ? t('weather.timeline.staleTitle', { run: `${run.cycle} ${run.date}`.trim(), since: since(weatherRunObsoleteAt(model.runTimestamp)) })
    : '';
  parts.prev.title = t('weather.timeline.prev');
  parts.next.title = t('weather.timeline.next');
  parts.prev.setAttribute('aria-label', parts.prev.title);
  parts.next.setAttribute('aria-label', parts.next.title);
  parts.prev.disabled = n < 2 || model.index <= 0;
  parts.next.disabled = n < 2 || model.index >= n - 1;
  parts.play.disabled = n < 2;
  refreshPlayButton();
}

export function weatherTimelineModel() {
  return { ...model };
}
