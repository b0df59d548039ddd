// Panneau « TEXTURES MÉTÉO » du menu développeur : réglage en direct des textures de pluie et
// du rendu des nuages, comparaison avec les défauts et export JSON.
import { state } from '../state.js';
import { loadNeighbour, NEIGHBOURS } from '../map/neighbours.js';
import {
  WEATHER_RENDER_TUNING_STORAGE_KEY, createDefaultWeatherRenderTuning, sanitizeWeatherRenderTuning,
} from '../map/WeatherRenderTuning.js';

let tuning = createDefaultWeatherRenderTuning();
let view = 'after';
let started = false;
let els = null;

function readStoredWeatherRenderTuning(storage = globalThis.localStorage) {
  try {
    const raw = storage?.getItem(WEATHER_RENDER_TUNING_STORAGE_KEY);
    return sanitizeWeatherRenderTuning(raw ? JSON.parse(raw) : {});
  } catch {
    return createDefaultWeatherRenderTuning();
  }
}

function weatherRenderTuningExportText(record) {
  return `${JSON.stringify({ schemaVersion: 1, format: 'skarvel-weather-render-tuning', tuning: sanitizeWeatherRenderTuning(record) }, null, 2)}\n`;
}

function formatWeatherTuneOutput(group, field, value) {
  const v = Number(value);
  if (field === 'opacity') return `${Math.round(v * 100)} %`;
  if (field.endsWith('ThresholdMmH')) return `${v.toFixed(1)} mm/h`;
  if (field === 'densityMultiplier') return `×${v.toFixed(1)}`;
  if (field === 'dotRadius' || field === 'lineWidth') return `${v.toFixed(2)} px`;
  return `${v > 0 ? '+' : ''}${v.toFixed(2)}`;
}

const activeTuning = () => (view === 'before' ? createDefaultWeatherRenderTuning() : tuning);

function save() {
  try {
    globalThis.localStorage?.setItem(WEATHER_RENDER_TUNING_STORAGE_KEY, JSON.stringify(tuning));
  } catch { /* stockage indisponible : réglage gardé pour la session */ }
}

async function apply() {
  const m = await loadNeighbour(NEIGHBOURS.renderer);
  m?.setWeatherRenderTuning?.(activeTuning());
}

function drawPreview(canvas, kind) {
  if (!canvas?.getContext) return;
  const dpr = globalThis.devicePixelRatio || 1;
  const w = canvas.clientWidth || 180;
  const h = canvas.clientHeight || 64;
  canvas.width = Math.max(120, w) * dpr;
  canvas.height = Math.max(56, h) * dpr;
  const ctx = canvas.getContext('2d');
  const rain = tuning.rain;
  ctx.fillStyle = '#071019';
  ctx.fillRect(0, 0, canvas.width, canvas.height);
  const pitch = Math.max(3, (5 / Math.sqrt(rain.densityMultiplier)) * 3) * dpr;
  ctx.globalAlpha = rain.opacity;
  ctx.fillStyle = { dots: '#349cec', lines: '#96c459', cross: '#e25c5c' }[kind];
  if (kind === 'dots') {
    const r = rain.dotRadius * 3 * dpr;
    for (let y = pitch / 2; y < canvas.height; y += pitch) for (let x = pitch / 2; x < canvas.width; x += pitch) {
      ctx.beginPath();
      ctx.arc(x, y, r, 0, Math.PI * 2);
      ctx.fill();
    }
  } else {
    const lw = rain.lineWidth * 3 * dpr;
    for (let y = 0; y < canvas.height; y += pitch) ctx.fillRect(0, y - lw / 2, canvas.width, lw);
    if (kind === 'cross') for (let x = 0; x < canvas.width; x += pitch) ctx.fillRect(x - lw / 2, 0, lw, canvas.height);
  }
  ctx.globalAlpha = 1;
}

function render() {
  for (const input of document.querySelectorAll('[data-weather-tune-input]')) {
    const [g, f] = input.dataset.weatherTuneInput.split('.');
    input.value = String(tuning[g][f]);
  }
  for (const out of document.querySelectorAll('[data-weather-tune-output]')) {
    const [g, f] = out.dataset.weatherTuneOutput.split('.');
    out.textContent = formatWeatherTuneOutput(g, f, tuning[g][f]);
  }
  for (const btn of document.querySelectorAll('[data-weather-tune-view]')) {
    const on = btn.dataset.weatherTuneView === view;
    btn.classList.toggle('active', on);
    btn.setAttribute('aria-pressed', String(on));
  }
  const forecast = Boolean(state.weather?.pmtilesForecast);
  els.status.textContent = `${view === 'before' ? 'AVANT · valeurs initiales' : 'APRÈS · réglages actifs'} · ${forecast ? 'PMTiles local actif' : 'actif au prochain affichage'}`;
  els.exportEl.value = weatherRenderTuningExportText(tuning);
  drawPreview(els.dots, 'dots');
  drawPreview(els.lines, 'lines');
  drawPreview(els.cross, 'cross');
}

const nextFrame = (fn) => (globalThis.requestAnimationFrame ?? ((f) => setTimeout(f, 0)))(fn);

export function initWeatherRenderTuningTool() {
  if (started) return;
  started = true;
  tuning = readStoredWeatherRenderTuning();
  view = 'after';
  const $ = (id) => document.getElementById(id);
  els = {
    status: $('weatherTuneStatus'), exportEl: $('weatherTuneExport'),
    dots: $('weatherTuneDotsPreview'), lines: $('weatherTuneLinesPreview'), cross: $('weatherTuneCrossPreview'),
    panel: $('weatherRenderTuningPanel'),
  };
  if (!els.status || !els.exportEl) return;
  for (const input of document.querySelectorAll('[data-weather-tune-input]')) {
    input.addEventListener('input', () => {
      const [g, f] = input.dataset.weatherTuneInput.split('.');
      tuning = sanitizeWeatherRenderTuning({ ...tuning, [g]: { ...tuning[g], [f]: Number(input.value) } });
      view = 'after';
      save();
      apply();
      render();
    });
  }
  for (const btn of document.querySelectorAll('[data-weather-tune-view]')) {
    btn.addEventListener('click', () => {
      view = btn.dataset.weatherTuneView === 'before' ? 'before' : 'after';
      apply();
      render();
    });
  }
  for (const tab of document.querySelectorAll('[data-weather-tune-tab]')) {
    tab.addEventListener('click', () => {
      for (const sec of document.querySelectorAll('[data-weather-tune-section]')) sec.hidden = sec.dataset.weatherTuneSection !== tab.dataset.weatherTuneTab;
      if (tab.dataset.weatherTuneTab === 'rain') nextFrame(render);
    });
  }
  $('weatherTuneReset')?.addEventListener('click', () => {
    tuning = createDefaultWeatherRenderTuning();
    view = 'after';
    save();
    apply();
    render();
  });
  const copy = $('weatherTuneCopy');
  copy?.addEventListener('click', async () => {
    const text = weatherRenderTuningExportText(tuning);
    try {
      await navigator.clipboard.writeText(text);
    } catch {
      els.exportEl.select();
      document.execCommand?.('copy');
    }
    copy.textContent = 'JSON copié';
    setTimeout(() => { copy.textContent = 'Copier JSON'; }, 1200);
  });
  $('weatherTuneDownload')?.addEventListener('click', () => {
    const blob = new Blob([weatherRenderTuningExportText(tuning)], { type: 'application/json' });
    const a = document.createElement('a');
    a.href = URL.createObjectURL(blob);
    a.download = `skarvel-weather-render-${new Date().toISOString().slice(0, 10)}.json`;
    a.click();
    setTimeout(() => URL.revokeObjectURL(a.href), 1000);
  });
  $('weatherRenderTuningBtn')?.addEventListener('click', () => nextFrame(() => {
    if (els.panel?.classList.contains('open') || els.panel?.offsetParent) render();
  }));
  apply();
  render();
}
