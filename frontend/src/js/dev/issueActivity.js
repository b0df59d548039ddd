// Journaux du signalement, tenus dès le démarrage : dernières actions et dernières erreurs de la
// page. Le panneau de signalement (ReportIssueManager), chargé au premier usage, les lit.
// Aucune valeur saisie n'est journalisée : seulement libellés, noms et identifiants.
import { state } from '../state.js';

export const MAX_ACTIONS = 12;
export const MAX_ERRORS = 10;
const MAX_MESSAGE = 500;
const MAX_STACK = 600;
const MAP_WATCH_MS = 500;
const LABELLED = 'button, input, select, textarea, label, [id], [title]';
// Champs dont la valeur est le libellé (et non une saisie).
const BUTTON_INPUT_TYPES = new Set(['button', 'submit', 'reset']);

export const loadedAt = Date.now();
const actions = [];
const errors = [];
const listeners = new Set();
let tracking = false;

function push(list, entry, max) {
  list.push(entry);
  while (list.length > max) list.shift();
}

export function nowIso() {
  return new Date().toISOString();
}

export function recordAction(type, target) {
  push(actions, { type, target, at: nowIso() }, MAX_ACTIONS);
}

recordAction('demarrage', 'application');

function cut(text, max) {
  const s = String(text);
  return s.length > max ? s.slice(0, max) : s;
}

export function recordError(entry) {
  const message = entry.message == null || entry.message === '' ? 'erreur sans message' : entry.message;
  const out = { ...entry, message: cut(message, MAX_MESSAGE), at: nowIso() };
  if (typeof out.stack === 'string') out.stack = cut(out.stack, MAX_STACK);
  push(errors, out, MAX_ERRORS);
}

// Copies des journaux, du plus ancien au plus récent.
export function recentActions() {
  return actions.map((a) => ({ ...a }));
}

export function recentErrors() {
  return errors.map((e) => ({ ...e }));
}

// Fonction appelée après chaque action relevée (aperçu du panneau).
export function onActivity(fn) {
  listeners.add(fn);
}

function notify() {
  for (const fn of listeners) fn();
}

// Libellé d'un élément : jamais la valeur d'un champ de saisie.
export function elementLabel(target) {
  const el = target && typeof target.closest === 'function' ? target.closest(LABELLED) : null;
  if (!el) return 'element inconnu';
  const tag = String(el.tagName || '').toLowerCase();
  const text = ['input', 'textarea', 'select'].includes(tag) ? '' : (el.textContent || '').trim();
  const value = tag === 'input' && BUTTON_INPUT_TYPES.has(String(el.type).toLowerCase()) ? el.value : '';
  const label = text || value || el.getAttribute?.('aria-label') || el.getAttribute?.('title') || tag;
  return el.id ? `${label} #${el.id}` : label;
}

const watchedMaps = new WeakSet();

// La carte peut naître après l'initialisation (ou être recréée) : on s'abonne une fois à
// chaque carte dès qu'elle existe. Vrai quand une carte est suivie.
export function watchMap() {
  const map = state.map;
  if (!map || typeof map.on !== 'function') return false;
  if (watchedMaps.has(map)) return true;
  watchedMaps.add(map);
  map.on('moveend', () => {
    recordAction('carte', 'deplacement ou zoom');
    notify();
  });
  return true;
}

function insideReporter(target) {
  return Boolean(target?.closest?.('#issueReportPanel, #issueReportBtn'));
}

// Relevé des actions et des erreurs de la page, posé une fois.
export function initIssueActivityLog() {
  if (tracking) return;
  tracking = true;
  const doc = globalThis.document;
  const onAction = (type) => (ev) => {
    if (insideReporter(ev.target)) return;
    watchMap();
    recordAction(type, elementLabel(ev.target));
    notify();
  };
  doc.addEventListener('click', onAction('click'), true);
  doc.addEventListener('change', onAction('changement'), true);
  doc.addEventListener('keydown', (ev) => {
    if (typeof ev.key !== 'string' || ev.key.length !== 1) return;
    if (!ev.ctrlKey && !ev.metaKey && !ev.altKey) return;
    const mods = `${ev.ctrlKey ? 'Ctrl+' : ''}${ev.metaKey ? 'Meta+' : ''}${ev.altKey ? 'Alt+' : ''}`;
    recordAction('raccourci', mods + ev.key);
    notify();
  }, true);
  if (!watchMap()) {
    const timer = setInterval(() => {
      if (watchMap()) clearInterval(timer);
    }, MAP_WATCH_MS);
  }
  globalThis.window.addEventListener('error', (ev) => {
    const el = ev.target;
    if (el && el !== globalThis.window && el.tagName) {
      recordError({ type: 'ressource', message: `${el.tagName.toLowerCase()} non chargé`, source: el.src || el.href || null });
      return;
    }
    recordError({
      type: 'erreur',
      message: ev.message,
      source: ev.filename ? `${ev.filename}:${ev.lineno}:${ev.colno}` : null,
      stack: ev.error?.stack ?? null,
    });
  }, true);
  globalThis.window.addEventListener('unhandledrejection', (ev) => {
    const r = ev.reason;
    recordError({ type: 'promesse', message: r?.message ?? (r == null ? null : String(r)), stack: r?.stack ?? null });
  });
}
