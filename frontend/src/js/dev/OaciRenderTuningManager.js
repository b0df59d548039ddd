// Panneau de réglage du rendu du fond OACI (outil de développement) : par groupe de couches,
// visibilité, plage de zoom, couleurs, opacités, épaisseurs, tailles et polices. Les réglages
// livrés passent par ce même code à chaque démarrage, panneau ouvert ou non.
import { state } from '../state.js';
import { loadOptionalModule } from '../utils/optionalModule.js';
import { makePanelDraggable } from '../ui/PanelDrag.js';
import { togglePanel } from '../ui/PanelManager.js';
import {
  OACI_TUNING_GROUPS, OACI_FONTS, OACI_OVERRIDES_V1_KEY, OACI_STYLE_OVERRIDES_FALLBACK, buildTemplateValues,
  migrateOaciOverrides, applyOaciGroup, captureZoomRanges, hiddenSet, currentChannelValue,
  groupZoomBounds, zoomBoundText, groupDimmed,
} from './oaciRenderTuning.js';

const STASH_MODULE = 'dev/TuningDefaultsStash.js';
const OACI_MODULE = 'map/ProtomapsOaciManager.js';

const C = {
  built: false,
  templates: {},
  overrides: {},
  map: null,
  captured: new Map(),
  stash: null,
  listeners: null,
  expanded: false,
};
const els = {};

// Secours quand le module des réglages livrés manque : défauts livrés, réglage gardé pour la page.
const fallbackStash = {
  loadOaciOverrides: () => ({ overrides: JSON.parse(JSON.stringify(OACI_STYLE_OVERRIDES_FALLBACK)), fromStorage: false }),
  storeOaciOverrides: () => {},
  stashTuningDefaults: () => {},
};

function stashFn(name) {
  const f = C.stash?.[name];
  return typeof f === 'function' ? f : fallbackStash[name];
}

function save() {
  try {
    stashFn('storeOaciOverrides')(C.overrides);
    stashFn('stashTuningDefaults')();
  } catch (err) {
    console.warn('[oaci-styler] enregistrement:', err);
  }
}

function el(tag, className, text) {
  const e = document.createElement(tag);
  if (className) e.className = className;
  if (text !== undefined) e.textContent = text;
  return e;
}

// ---- Application ----

function applyGroup(group) {
  if (!C.map) return;
  applyOaciGroup(C.map, group, C.overrides, C.templates, C.captured);
}

function applyAll() {
  if (!C.map || state.mapSource !== 'oaci') return;
  try {
    C.captured = captureZoomRanges(C.map);
  } catch (err) {
    console.warn('[oaci-styler] lecture des zooms:', err);
  }
  for (const g of OACI_TUNING_GROUPS) applyGroup(g);
}

function entryOf(group) {
  if (!C.overrides[group.id]) C.overrides[group.id] = {};
  return C.overrides[group.id];
}

function changed(group, { dim = false } = {}) {
  save();
  applyGroup(group);
  if (dim) refreshDimming();
}

// ---- Lignes ----

function allHidden(group, layers = group.layers) {
  const hidden = hiddenSet(group, C.overrides, C.templates);
  return layers.every((id) => hidden.has(id));
}

function swatches(group) {
  const box = el('span', 'sty-swatches');
  for (const ch of group.channels.filter((c) => c.type === 'color').slice(0, 4)) {
    const sw = el('span', 'sty-swatch');
    const v = currentChannelValue(ch, C.overrides[group.id]?.ch?.[ch.key], C.templates);
    if (typeof v === 'string') sw.style.background = v;
    box.appendChild(sw);
  }
  return box;
}

function updateHead(row, group) {
  const eye = row.querySelector('.sty-eye');
  const off = allHidden(group);
  eye.textContent = off ? '◯' : '◉';
  eye.classList.toggle('on', !off);
  eye.classList.toggle('off', off);
  row.querySelector('.sty-swatches')?.replaceWith(swatches(group));
  for (const chip of row.querySelectorAll('.sty-part')) {
    const part = group.parts.find((p) => p.key === chip.dataset.part);
    chip.classList.toggle('off', allHidden(group, part.layers));
  }
}

function zoomBlock(row, group) {
  const wrap = el('div', 'sty-zoom');
  const label = el('div', 'sty-zoom-label');
  const o = C.overrides[group.id]?.zoom;
  const bounds = groupZoomBounds(group, C.templates);
  const lo = el('input');
  const hi = el('input');
  for (const s of [lo, hi]) Object.assign(s, { type: 'range', min: '0', max: '14', step: '0.5' });
  lo.value = String(Array.isArray(o) ? o[0] : bounds[0]);
  hi.value = String(Array.isArray(o) ? Math.min(14, o[1]) : bounds[1]);
  const text = () => {
    label.textContent = `Zoom z ${zoomBoundText(Number(lo.value))} → ${zoomBoundText(Number(hi.value))}`;
  };
  const input = (moved) => {
    let a = Number(lo.value);
    let b = Number(hi.value);
    if (a > b) {
      if (moved === lo) b = a;
      else a = b;
      lo.value = String(a);
      hi.value = String(b);
    }
    entryOf(group).zoom = [a, b >= 14 ? 24 : b];
    text();
    changed(group, { dim: true });
  };
  lo.addEventListener('input', () => input(lo));
  hi.addEventListener('input', () => input(hi));
  text();
  wrap.append(label, lo, hi);
  return wrap;
}

function channelControl(group, ch) {
  const line = el('label', 'sty-ch');
  line.appendChild(el('span', 'sty-ch-label', ch.label));
  const current = currentChannelValue(ch, C.overrides[group.id]?.ch?.[ch.key], C.templates);
  const set = (v) => {
    const e = entryOf(group);
    e.ch = { ...(e.ch ?? {}), [ch.key]: v };
    changed(group);
  };
  if (ch.type === 'font') {
    const sel = el('select', 'sty-font');
    const cur = Array.isArray(current) ? current[0] : current;
    for (const f of OACI_FONTS) sel.appendChild(new Option(`${f.font} (${f.label})`, f.font));
    if (cur && !OACI_FONTS.some((f) => f.font === cur)) sel.appendChild(new Option(`${cur} (indispo)`, cur));
    if (cur) sel.value = cur;
    sel.addEventListener('change', () => set(sel.value));
    line.appendChild(sel);
  } else if (ch.type === 'color') {
    const inp = el('input');
    inp.type = 'color';
    if (typeof current === 'string' && /^#[0-9a-f]{6}/i.test(current)) inp.value = current.slice(0, 7);
    inp.addEventListener('input', () => {
      set(inp.value);
      updateHead(inp.closest('.sty-row'), group);
    });
    line.appendChild(inp);
  } else {
    const inp = el('input');
    Object.assign(inp, { type: 'range', min: String(ch.min), max: String(ch.max), step: String(ch.step) });
    const v = typeof current === 'number' ? current : ch.type === 'scale' ? 1 : Number(ch.min);
    inp.value = String(v);
    const out = el('span', 'sty-val');
    const show = () => {
      out.textContent = `${Number(inp.value).toFixed(2)}${ch.type === 'scale' ? '×' : ''}`;
    };
    inp.addEventListener('input', () => {
      show();
      set(Number(inp.value));
    });
    show();
    line.append(inp, out);
  }
  return line;
}

function buildRow(group, open = false) {
  const row = el('div', 'sty-row');
  row.dataset.g = group.id;
  if (open) row.classList.add('open');
  const head = el('div', 'sty-head');
  const eye = el('button', 'sty-eye');
  eye.type = 'button';
  eye.title = 'Afficher / masquer';
  eye.addEventListener('click', (e) => {
    e.stopPropagation();
    entryOf(group).hidden = allHidden(group) ? [] : [...group.layers];
    changed(group, { dim: true });
    updateHead(row, group);
  });
  head.append(eye, el('span', 'sty-title', group.label), swatches(group), el('span', 'sty-chev', '▶'));
  head.addEventListener('click', () => row.classList.toggle('open'));
  const body = el('div', 'sty-body');
  if (group.parts?.length) {
    const parts = el('div', 'sty-parts');
    for (const part of group.parts) {
      const chip = el('button', 'sty-part', part.label);
      chip.type = 'button';
      chip.dataset.part = part.key;
      chip.addEventListener('click', () => {
        const hidden = hiddenSet(group, C.overrides, C.templates);
        const wasHidden = part.layers.every((id) => hidden.has(id));
        for (const id of part.layers) {
          if (wasHidden) hidden.delete(id);
          else hidden.add(id);
        }
        entryOf(group).hidden = group.layers.filter((id) => hidden.has(id));
        changed(group, { dim: true });
        updateHead(row, group);
      });
      parts.appendChild(chip);
    }
    body.appendChild(parts);
  }
  body.appendChild(zoomBlock(row, group));
  for (const ch of group.channels) body.appendChild(channelControl(group, ch));
  const reset = el('button', 'sty-reset-row', '↺ réinitialiser cette couche');
  reset.type = 'button';
  reset.addEventListener('click', () => {
    delete C.overrides[group.id];
    save();
    applyGroup(group);
    row.replaceWith(buildRow(group, true));
    refreshDimming();
  });
  body.appendChild(reset);
  row.append(head, body);
  updateHead(row, group);
  return row;
}

function drawRows() {
  if (!els.body) return;
  els.body.textContent = '';
  let cat = null;
  for (const g of OACI_TUNING_GROUPS) {
    if (g.cat !== cat) {
      cat = g.cat;
      els.body.appendChild(el('div', 'sty-cat', cat));
    }
    els.body.appendChild(buildRow(g, C.expanded));
  }
  filterRows();
  refreshDimming();
}

function filterRows() {
  const q = String(els.search?.value ?? '').trim().toLowerCase();
  for (const row of els.body?.querySelectorAll('.sty-row') ?? []) {
    const g = OACI_TUNING_GROUPS.find((x) => x.id === row.dataset.g);
    row.classList.toggle('hidden-search', Boolean(q) && !g.label.toLowerCase().includes(q));
  }
}

function refreshDimming() {
  if (!els.zoom) return;
  let zoom = null;
  try {
    zoom = C.map ? C.map.getZoom() : null;
  } catch {
    zoom = null;
  }
  els.zoom.textContent = typeof zoom === 'number' ? zoom.toFixed(1) : '—';
  for (const row of els.body?.querySelectorAll('.sty-row') ?? []) {
    const g = OACI_TUNING_GROUPS.find((x) => x.id === row.dataset.g);
    row.classList.toggle('dim', typeof zoom === 'number' && groupDimmed(g, C.overrides, C.templates, zoom));
  }
}

// ---- Carte ----

function detachListeners() {
  if (C.map && C.listeners) {
    for (const [type, fn] of C.listeners) C.map.off?.(type, fn);
  }
  C.listeners = null;
}

function attachMap(map) {
  if (map && map === C.map) return;
  detachListeners();
  if (!map) {
    C.map = null;
    els.warn?.classList.remove('hidden');
    refreshDimming();
    return;
  }
  C.map = map;
  els.warn?.classList.add('hidden');
  C.listeners = [['style.load', () => applyAll()], ['zoom', () => refreshDimming()]];
  for (const [type, fn] of C.listeners) map.on?.(type, fn);
  drawRows();
  applyAll();
}

// ---- Panneau ----

function buildPanel() {
  const panel = document.getElementById('styler');
  if (!panel) return;
  panel.textContent = '';
  panel.classList.add('oaci-styler');
  const head = el('div', 'p-head oaci-styler-header');
  head.append(el('span', '', 'Rendu OACI '), el('span', 'styler-z-badge'));
  const z = head.lastChild;
  z.id = 'styler-z';
  const warn = el('div', 'styler-mode-warn', 'Fond OACI non affiché : réglages appliqués à son prochain affichage.');
  warn.id = 'styler-mode-warn';
  const bar = el('div', 'styler-toolbar');
  const search = el('input');
  Object.assign(search, { id: 'styler-search', type: 'search', placeholder: 'Filtrer…' });
  const mk = (id, text) => {
    const b = el('button', 'btn', text);
    b.type = 'button';
    b.id = id;
    return b;
  };
  const expand = mk('styler-expand', 'Tout déplier');
  const reset = mk('styler-reset', 'Réinitialiser');
  const exp = mk('styler-export', 'Préréglage ⇅');
  bar.append(search, expand, reset, exp);
  const body = el('div', 'styler-body');
  body.id = 'styler-body';
  const modal = el('div', 'styler-modal hidden');
  modal.id = 'styler-modal';
  const json = el('textarea');
  json.id = 'styler-json';
  const copy = mk('styler-copy', 'Copier');
  const imp = mk('styler-import', 'Importer ce JSON');
  const close = mk('styler-modal-close', 'Fermer');
  modal.append(json, copy, imp, close);
  panel.append(head, warn, bar, body, modal);
  Object.assign(els, { panel, zoom: z, warn, search, body, modal, json, expand });

  search.addEventListener('input', filterRows);
  expand.addEventListener('click', () => {
    C.expanded = !C.expanded;
    expand.textContent = C.expanded ? 'Tout replier' : 'Tout déplier';
    for (const row of body.querySelectorAll('.sty-row')) row.classList.toggle('open', C.expanded);
  });
  reset.addEventListener('click', () => {
    if (!window.confirm('Revenir au rendu du code source (perd les réglages courants) ?')) return;
    C.overrides = {};
    save();
    applyAll();
    drawRows();
  });
  exp.addEventListener('click', () => {
    json.value = JSON.stringify(C.overrides, null, 2);
    modal.classList.remove('hidden');
  });
  copy.addEventListener('click', async () => {
    try {
      await navigator.clipboard.writeText(json.value);
    } catch {
      json.select();
      document.execCommand?.('copy');
    }
  });
  imp.addEventListener('click', () => {
    let parsed;
    try {
      parsed = JSON.parse(json.value);
    } catch (err) {
      window.alert(`JSON invalide : ${err.message}`);
      return;
    }
    C.overrides = migrateOaciOverrides(parsed ?? {});
    save();
    applyAll();
    drawRows();
    modal.classList.add('hidden');
  });
  close.addEventListener('click', () => modal.classList.add('hidden'));
  document.getElementById('oaciRenderBtn')?.addEventListener('click', () => togglePanel('styler', 'oaciRenderBtn'));
  try {
    makePanelDraggable(panel, '.oaci-styler-header', { desktopOnly: true, freezeSize: false });
  } catch (err) {
    console.warn('[oaci-styler] déplacement:', err);
  }
}

async function start() {
  try {
    localStorage.removeItem(OACI_OVERRIDES_V1_KEY);
  } catch { /* stockage illisible */ }
  C.templates = buildTemplateValues();
  C.stash = await loadOptionalModule(STASH_MODULE);
  let loaded;
  try {
    loaded = stashFn('loadOaciOverrides')();
  } catch {
    loaded = fallbackStash.loadOaciOverrides();
  }
  C.overrides = loaded?.overrides && typeof loaded.overrides === 'object' ? loaded.overrides : {};
  if (loaded?.fromStorage) {
    migrateOaciOverrides(C.overrides);
    save();
  }
  buildPanel();
  drawRows();
  document.addEventListener('skarvel:oaci-style-ready', (e) => attachMap(e.detail?.map ?? null));
  document.addEventListener('skarvel:oaci-style-detached', () => attachMap(null));
}

let starting = null;

export async function initOaciRenderConsole() {
  if (!C.built) {
    C.built = true;
    starting = start();
  }
  await starting;
  const oaci = await loadOptionalModule(OACI_MODULE);
  const map = oaci?.getOaciMaplibreMap?.() ?? null;
  if (map) attachMap(map);
}

