// Menu circulaire de la carte : anneau de secteurs (niveau 1) et couronnes de pastilles pour les
// niveaux suivants. Il ne connaît ni la carte ni les actions : il reçoit un arbre d'entrées déjà
// traduites et appelle l'action de l'entrée choisie.
import { t } from '../i18n.js';
import { escapeHtml } from '../utils/html.js';
import { pushEscape } from './EscapeStack.js';

export const RADIAL_GEOMETRY = Object.freeze({
  size: 640,
  center: 320,
  hubRadius: 58,
  ringInner: 66,
  ringOuter: 134,
  dotRings: Object.freeze([168, 216, 286]),
  dotRadii: Object.freeze([21, 18, 19]),
  dotSpacingDeg: 26,
});
export const DOT_ARC_FACTOR = 3.63;
export const TEXT_DOT_WIDTH = 1.85;
export const TEXT_DOT_GAP = 0.7;
const ICON_BOX = 24;
const PLACEMENT_MARGIN_PX = 6;
const DOT_DELAY_MS = 22;
const SECTOR_ICON_WIDTH = 40;
const PLATE_ICONS = new Set(['departure', 'arrival', 'alternate']);

// Dessins au trait dans une boîte de 24 × 24, trait de la couleur courante ; pictogrammes
// raster (leurs propres couleurs) pour la vue météo, le METAR et les plaques d'aérodrome.
export const ICONS = Object.freeze({
  weather: '<circle cx="9" cy="8" r="3.2"/><path d="M9 2.2v1.4M3.2 8H1.8M4.9 3.9l1 1M13.1 3.9l-1 1"/><path d="M7.5 19.5h10a3.5 3.5 0 0 0 0-7 5 5 0 0 0-9.6 1.2A3 3 0 0 0 7.5 19.5z"/>',
  meteogram: '<path d="M3 3v18h18"/><path d="M5 10c3-5 6 2 9-2s4-3 6-4"/><path d="M8 21v-4M12 21v-6M16 21v-3"/>',
  weatherView: { raster: 'src/img/icon-meteoview.png' },
  metar: { raster: 'src/img/icon-metar.png' },
  weatherLayers: '<path d="M12 3l9 4.5-9 4.5-9-4.5z"/><path d="M3 12l9 4.5 9-4.5"/><path d="M3 16.5L12 21l9-4.5"/>',
  cloud: '<path d="M6.5 18.5h11a4 4 0 0 0 0-8 5.5 5.5 0 0 0-10.6 1.4A3.4 3.4 0 0 0 6.5 18.5z"/>',
  isobars: '<path d="M2 8c4-4 8 4 12 0s6-2 8-1"/><path d="M2 13c4-4 8 4 12 0s6-2 8-1"/><path d="M2 18c4-4 8 4 12 0s6-2 8-1"/>',
  wind: '<path d="M3 8h11a3 3 0 1 0-3-3"/><path d="M3 12h16a3 3 0 1 1-3 3"/><path d="M3 16h7"/>',
  temperature: '<path d="M10 4a2 2 0 0 1 4 0v10a4 4 0 1 1-4 0z"/><path d="M12 9v7"/>',
  airfield: '<circle cx="12" cy="12" r="7.5" fill="currentColor" stroke="none"/><path d="M4 20L20 4" stroke-width="3.2" stroke="var(--radial-cut, #0b101c)"/>',
  waypoint: '<path d="M12 4l8 15H4z"/>',
  airspace: '<path d="M4 4v16M20 4v16" stroke-dasharray="2 2"/><path d="M4 9h16M4 15h16"/><text x="12" y="8" text-anchor="middle" font-size="4.4" fill="currentColor" stroke="none">C</text><text x="12" y="14" text-anchor="middle" font-size="4.4" fill="currentColor" stroke="none">D</text><text x="12" y="20" text-anchor="middle" font-size="4.4" fill="currentColor" stroke="none">R</text>',
  info: '<circle cx="12" cy="12" r="9"/><path d="M12 11v6"/><circle cx="12" cy="7.5" r="0.9" fill="currentColor"/>',
  departure: { raster: 'src/img/icon-departure.png' },
  arrival: { raster: 'src/img/icon-arrival.png' },
  alternate: { raster: 'src/img/icon-alternate.png' },
  waypointAdd: '<path d="M10 5l7 13H3z"/><path d="M19 3v6M16 6h6"/>',
  routeInsert: '<circle cx="5" cy="18" r="2"/><circle cx="19" cy="6" r="2"/><path d="M6.6 16.8L17.4 7.2"/><path d="M16 15v6M13 18h6"/>',
  close: '<path d="M6 6l12 12M18 6L6 18"/>',
});

const round2 = (v) => Math.round(v * 100) / 100;
const rad = (deg) => (deg * Math.PI) / 180;
const deg = (r) => (r * 180) / Math.PI;

// Rayon de couronne et rayon de pastille d'une profondeur (1 au moins, la dernière au-delà).
export function ringGeometry(depth, geometry = RADIAL_GEOMETRY) {
  const d = Number.isFinite(depth) ? Math.max(1, Math.floor(depth)) : 1;
  const i = Math.min(d, geometry.dotRings.length) - 1;
  return { ringRadius: geometry.dotRings[i], dotRadius: geometry.dotRadii[i] };
}

// Écart angulaire (degrés) des pastilles d'une couronne : longueur d'arc constante, plus serré
// et plus large pour les capsules de texte.
export function dotSpacingFor(ringRadius, dotRadius, hasText = false) {
  if (!(ringRadius > 0) || !(dotRadius > 0)) return RADIAL_GEOMETRY.dotSpacingDeg;
  const arc = hasText ? 2 * dotRadius * TEXT_DOT_WIDTH + dotRadius * TEXT_DOT_GAP : DOT_ARC_FACTOR * dotRadius;
  return deg(arc / ringRadius);
}

function treeDepth(items) {
  let depth = 0;
  for (const item of items ?? []) {
    if (!item) continue;
    const below = Array.isArray(item.children) ? treeDepth(item.children) : 0;
    depth = Math.max(depth, 1 + below);
  }
  return depth;
}

// Rayon réellement occupé : l'anneau seul, ou la couronne la plus profonde et sa pastille.
export function usedRadius(items, geometry = RADIAL_GEOMETRY) {
  const depth = treeDepth(items);
  if (depth <= 1) return geometry.ringOuter;
  const { ringRadius, dotRadius } = ringGeometry(depth - 1, geometry);
  return ringRadius + dotRadius;
}

// Secteur i sur n : milieu à −90 + i × 360/n (secteur 0 en haut, puis sens horaire).
export function sectorAngles(index, count) {
  const span = 360 / count;
  const mid = -90 + index * span;
  return { start: mid - span / 2, mid, end: mid + span / 2, span };
}

export function polarPoint(cx, cy, r, angleDeg) {
  return { x: cx + r * Math.cos(rad(angleDeg)), y: cy + r * Math.sin(rad(angleDeg)) };
}

const pt = (p) => `${round2(p.x)} ${round2(p.y)}`;

export function sectorPath(index, count, geometry = RADIAL_GEOMETRY) {
  const { center: c, ringInner: ri, ringOuter: ro } = geometry;
  const { start, end, span } = sectorAngles(index, count);
  if (span >= 360) {
    // Secteur unique : anneau complet en deux demi-arcs par bord.
    const o1 = polarPoint(c, c, ro, start);
    const o2 = polarPoint(c, c, ro, start + 180);
    const i1 = polarPoint(c, c, ri, start);
    const i2 = polarPoint(c, c, ri, start + 180);
    return `M ${pt(o1)} A ${ro} ${ro} 0 1 1 ${pt(o2)} A ${ro} ${ro} 0 1 1 ${pt(o1)} Z ` +
      `M ${pt(i1)} A ${ri} ${ri} 0 1 0 ${pt(i2)} A ${ri} ${ri} 0 1 0 ${pt(i1)} Z`;
  }
  const large = span > 180 ? 1 : 0;
  return `M ${pt(polarPoint(c, c, ro, start))} A ${ro} ${ro} 0 ${large} 1 ${pt(polarPoint(c, c, ro, end))} ` +
    `L ${pt(polarPoint(c, c, ri, end))} A ${ri} ${ri} 0 ${large} 0 ${pt(polarPoint(c, c, ri, start))} Z`;
}

export function sectorEdgePath(index, count, geometry = RADIAL_GEOMETRY) {
  const { center: c, ringOuter: ro } = geometry;
  const { start, end, span } = sectorAngles(index, count);
  if (span >= 360) {
    const a = polarPoint(c, c, ro, start);
    const b = polarPoint(c, c, ro, start + 180);
    return `M ${pt(a)} A ${ro} ${ro} 0 1 1 ${pt(b)} A ${ro} ${ro} 0 1 1 ${pt(a)}`;
  }
  const large = span > 180 ? 1 : 0;
  return `M ${pt(polarPoint(c, c, ro, start))} A ${ro} ${ro} 0 ${large} 1 ${pt(polarPoint(c, c, ro, end))}`;
}

// k pastilles réparties symétriquement autour de l'axe du parent.
export function dotAngles(midAngle, count, spacing) {
  if (!Number.isFinite(count) || count <= 0) return [];
  const first = midAngle - ((count - 1) * spacing) / 2;
  return Array.from({ length: Math.floor(count) }, (_, i) => first + i * spacing);
}

// Largeur d'un texte en em, estimée caractère par caractère.
export function textEmWidth(text) {
  let width = 0;
  for (const ch of String(text ?? '')) {
    if (ch === ' ') width += 0.3;
    else if (/[0-9]/.test(ch)) width += 0.58;
    else if (ch === ch.toUpperCase()) width += 0.66;
    else width += 0.5;
  }
  return width;
}

export function textDotFontSize(text, dotRadius) {
  const em = textEmWidth(text);
  const fit = em > 0 ? (2 * dotRadius * TEXT_DOT_WIDTH - 0.42 * dotRadius) / em : Infinity;
  return Math.min(0.95 * dotRadius, fit);
}

// Centre du menu gardé dans la fenêtre avec 6 px de marge ; fenêtre trop petite : milieu.
export function clampMenuCenter(x, y, half, viewport) {
  const axis = (v, size) => {
    const min = half + PLACEMENT_MARGIN_PX;
    const max = size - half - PLACEMENT_MARGIN_PX;
    if (min > max) return (min + max) / 2;
    return Math.min(Math.max(v, min), max);
  };
  return { x: axis(x, viewport.width), y: axis(y, viewport.height) };
}

// ---------------------------------------------------------------------------
// Dessin

const SVG_NS = 'http://www.w3.org/2000/svg';

function iconMarkup(name, size, cx, cy) {
  const icon = Object.prototype.hasOwnProperty.call(ICONS, name) ? ICONS[name] : null;
  if (!icon) return '';
  const x = round2(cx - size / 2);
  const y = round2(cy - size / 2);
  if (typeof icon === 'object') {
    return `<image class="radial-icon radial-icon-raster" href="${escapeHtml(icon.raster)}" x="${x}" y="${y}" width="${round2(size)}" height="${round2(size)}"/>`;
  }
  const scale = round2(size / ICON_BOX);
  return `<g class="radial-icon" transform="translate(${x} ${y}) scale(${scale})">${icon}</g>`;
}

const isRaster = (item) => Boolean(item.icon && typeof ICONS[item.icon] === 'object');

function itemState(item) {
  return item.state === 'disabled' || item.state === 'active' ? item.state : 'enabled';
}

// Ouverture du groupe d'une entrée (secteur ou pastille) avec son infobulle.
function itemOpenTag(item, cls) {
  const label = escapeHtml(item.label ?? '');
  const hint = escapeHtml(item.hint ?? item.label ?? '');
  const classes = [cls, `is-${itemState(item)}`];
  if (isRaster(item)) classes.push('has-raster');
  if (Array.isArray(item.children) && item.children.length) classes.push('has-children');
  const disabled = item.state === 'disabled' ? ' aria-disabled="true"' : '';
  return `<g class="${classes.join(' ')}" data-radial-id="${escapeHtml(item.id)}" role="menuitem" tabindex="0" ` +
    `aria-label="${label}"${disabled}><title>${hint}</title>`;
}

function dotMarkup(item, angle, depth, order, geometry) {
  const { ringRadius: R, dotRadius: r } = ringGeometry(depth, geometry);
  const c = geometry.center;
  const p = polarPoint(c, c, R, angle);
  const text = item.text !== undefined && item.text !== null && item.text !== '' ? String(item.text) : null;
  const halfWidth = text ? r * TEXT_DOT_WIDTH : r;
  const rot = round2(angle + 90);
  let inner = `<rect class="radial-dot-shape" x="${round2(p.x - halfWidth)}" y="${round2(p.y - r)}" width="${round2(2 * halfWidth)}" ` +
    `height="${round2(2 * r)}" rx="${r}" ry="${r}" transform="rotate(${rot} ${round2(p.x)} ${round2(p.y)})"/>`;
  if (text) {
    const fs = round2(textDotFontSize(text, r));
    inner += `<text class="radial-dot-text" x="${round2(p.x)}" y="${round2(p.y + 0.35 * fs)}" font-size="${fs}" text-anchor="middle">${escapeHtml(text)}</text>`;
  } else if (item.icon) {
    const size = PLATE_ICONS.has(item.icon) ? 2 * r : round2((r * ICON_BOX) / 21);
    inner += iconMarkup(item.icon, size, p.x, p.y);
  }
  if (Array.isArray(item.children) && item.children.length) {
    const m = polarPoint(c, c, R + r - 4.4, angle);
    inner += `<circle class="radial-child-mark" cx="${round2(m.x)}" cy="${round2(m.y)}" r="1.9"/>`;
  }
  return `${itemOpenTag(item, 'radial-dot')}<g class="radial-dot-body" style="--dot-delay:${order * DOT_DELAY_MS}ms">${inner}</g></g>`;
}

// Couronnes de chaque entrée à enfants, à toutes les profondeurs ; visibles selon is-open.
function crownsMarkup(parent, midAngle, depth, geometry, out) {
  const children = (parent.children ?? []).filter(Boolean);
  if (!children.length) return;
  const { ringRadius, dotRadius } = ringGeometry(depth, geometry);
  const hasText = children.some((c) => c.text !== undefined && c.text !== null && c.text !== '');
  const spacing = dotSpacingFor(ringRadius, dotRadius, hasText);
  const angles = dotAngles(midAngle, children.length, spacing);
  let dots = '';
  children.forEach((child, i) => {
    dots += dotMarkup(child, angles[i], depth, i, geometry);
  });
  out.push(`<g class="radial-crown" data-parent="${escapeHtml(parent.id)}" data-depth="${depth}">${dots}</g>`);
  children.forEach((child, i) => crownsMarkup(child, angles[i], depth + 1, geometry, out));
}

export function radialMenuSvg(items, geometry = RADIAL_GEOMETRY) {
  const { size, center: c, ringInner, ringOuter } = geometry;
  const n = items.length;
  const mid = (ringInner + ringOuter) / 2;
  let svg = `<circle class="radial-backplate" cx="${c}" cy="${c}" r="${mid}" stroke-width="${ringOuter - ringInner}"/>`;
  svg += `<circle class="radial-rim" cx="${c}" cy="${c}" r="${ringOuter}"/><circle class="radial-rim" cx="${c}" cy="${c}" r="${ringInner}"/>`;
  let separators = '';
  items.forEach((item, i) => {
    const a = sectorAngles(i, n);
    let inner = `<path class="radial-sector-shape" d="${sectorPath(i, n, geometry)}"/>`;
    inner += `<path class="radial-sector-edge" d="${sectorEdgePath(i, n, geometry)}"/>`;
    const ip = polarPoint(c, c, mid, a.mid);
    if (item.icon) inner += iconMarkup(item.icon, SECTOR_ICON_WIDTH, ip.x, ip.y);
    if (Array.isArray(item.children) && item.children.length) {
      const m = polarPoint(c, c, ringOuter - 11, a.mid);
      inner += `<circle class="radial-child-mark" cx="${round2(m.x)}" cy="${round2(m.y)}" r="2.2"/>`;
    }
    svg += `${itemOpenTag(item, 'radial-sector')}${inner}</g>`;
    if (n > 1) {
      const p1 = polarPoint(c, c, ringInner, a.start);
      const p2 = polarPoint(c, c, ringOuter, a.start);
      separators += `<line class="radial-separator" x1="${round2(p1.x)}" y1="${round2(p1.y)}" x2="${round2(p2.x)}" y2="${round2(p2.y)}"/>`;
    }
  });
  svg += separators;
  const crowns = [];
  items.forEach((item, i) => crownsMarkup(item, sectorAngles(i, n).mid, 1, geometry, crowns));
  svg += crowns.join('');
  return `<svg class="radial-menu-svg" viewBox="0 0 ${size} ${size}" xmlns="${SVG_NS}">${svg}</svg>`;
}

// Index id → entrée, ses ancêtres et sa profondeur (1 pour l'anneau).
export function indexItems(items) {
  const index = new Map();
  const walk = (list, ancestors) => {
    for (const item of list ?? []) {
      if (!item) continue;
      index.set(String(item.id), { item, ancestors, depth: ancestors.length + 1 });
      if (Array.isArray(item.children)) walk(item.children, [...ancestors, String(item.id)]);
    }
  };
  walk(items, []);
  return index;
}

// Chemin ouvert quand le pointeur survole une entrée active : ses ancêtres, plus elle-même
// quand elle a des enfants.
export function hoverPath(entry) {
  const { item, ancestors } = entry;
  const hasChildren = Array.isArray(item.children) && item.children.filter(Boolean).length > 0;
  return hasChildren ? [...ancestors, String(item.id)] : [...ancestors];
}

// ---------------------------------------------------------------------------
// État et interaction (un menu à la fois)

let menu = null;

function hubLabel() {
  return menu?.root.querySelector('.radial-hub-label') ?? null;
}

function setHubDefault() {
  if (!menu) return;
  const hub = menu.hub;
  hub.classList.remove('is-naming', 'is-unavailable');
  const label = hubLabel();
  if (label) label.textContent = menu.hubDefault;
}

function nameInHub(item) {
  const hub = menu.hub;
  hub.classList.add('is-naming');
  hub.classList.toggle('is-unavailable', item.state === 'disabled');
  const label = hubLabel();
  if (label) label.textContent = item.label ?? '';
}

function setOpenPath(path) {
  if (!menu) return;
  menu.path = path;
  const ids = new Set(path);
  for (const crown of menu.root.querySelectorAll('.radial-crown')) {
    const depth = Number(crown.getAttribute('data-depth'));
    crown.classList.toggle('is-open', path[depth - 1] === crown.getAttribute('data-parent'));
  }
  for (const el of menu.root.querySelectorAll('[data-radial-id]')) {
    el.classList.toggle('is-expanded', ids.has(el.getAttribute('data-radial-id')));
  }
}

function entryFromTarget(target) {
  const el = target instanceof Element ? target.closest('[data-radial-id]') : null;
  if (!el || !menu) return null;
  return menu.index.get(el.getAttribute('data-radial-id')) ?? null;
}

function setHover(entry) {
  for (const el of menu.root.querySelectorAll('.is-hover')) el.classList.remove('is-hover');
  if (!entry) return;
  const el = menu.root.querySelector(`[data-radial-id="${CSS.escape(String(entry.item.id))}"]`);
  el?.classList.add('is-hover');
}

function activate(id) {
  if (!menu) return;
  const entry = menu.index.get(String(id));
  if (!entry || entry.item.state === 'disabled') return;
  const { item } = entry;
  if (Array.isArray(item.children) && item.children.filter(Boolean).length) {
    setOpenPath([...entry.ancestors, String(item.id)]);
    return;
  }
  if (typeof item.action !== 'function') return;
  closeRadialMenu();
  try {
    const result = item.action(item);
    if (result && typeof result.then === 'function') {
      result.catch((err) => console.error('[actions] menu contextuel :', item.id, err));
    }
  } catch (err) {
    console.error('[actions] menu contextuel :', item.id, err);
  }
}

let releaseEscape = null;

export function isRadialMenuOpen() {
  return menu !== null;
}

export function closeRadialMenu({ silent = false } = {}) {
  releaseEscape?.();
  releaseEscape = null;
  if (!menu) return;
  const { overlay, onClose } = menu;
  menu = null;
  overlay.remove();
  if (!silent && typeof onClose === 'function') {
    try {
      onClose();
    } catch (err) {
      console.error('[actions] fermeture du menu contextuel', err);
    }
  }
}

export function openRadialMenu({ x = 0, y = 0, items = [], scale = 1, onClose } = {}) {
  closeRadialMenu({ silent: true });
  const list = (Array.isArray(items) ? items : []).filter((i) => i !== null && i !== undefined);
  if (!list.length) return null;
  const s = Number(scale) > 0 ? Number(scale) : 1;

  const overlay = document.createElement('div');
  overlay.className = 'radial-menu-overlay';
  const root = document.createElement('div');
  root.className = 'radial-menu-root';
  root.setAttribute('role', 'menu');
  root.setAttribute('aria-label', t('radial.aria'));
  root.style.setProperty('--radial-scale', String(s));
  const hubDefault = t('radial.hub.close');
  root.innerHTML = radialMenuSvg(list) +
    `<button type="button" class="radial-hub" aria-label="${escapeHtml(hubDefault)}">` +
    `<svg class="radial-hub-icon" viewBox="0 0 24 24" aria-hidden="true">${ICONS.close}</svg>` +
    `<span class="radial-hub-label">${escapeHtml(hubDefault)}</span></button>`;
  overlay.appendChild(root);

  const half = usedRadius(list) * s;
  const centre = clampMenuCenter(x, y, half, { width: window.innerWidth, height: window.innerHeight });
  root.style.left = `${round2(centre.x)}px`;
  root.style.top = `${round2(centre.y)}px`;

  menu = {
    overlay,
    root,
    hub: root.querySelector('.radial-hub'),
    items: list,
    path: [],
    index: indexItems(list),
    onClose,
    armed: false,
    hubDefault,
  };
  const current = menu;

  overlay.addEventListener('pointerdown', (ev) => {
    ev.preventDefault();
    ev.stopPropagation();
    if (menu === current) current.armed = true;
  });
  overlay.addEventListener('pointermove', (ev) => {
    if (menu !== current) return;
    const entry = entryFromTarget(ev.target);
    if (!entry) {
      if (current.hub.contains(ev.target)) {
        setHover(null);
        setHubDefault();
      }
      return;
    }
    setHover(entry);
    nameInHub(entry.item);
    if (entry.item.state !== 'disabled') setOpenPath(hoverPath(entry));
  });
  overlay.addEventListener('pointerleave', () => {
    if (menu !== current) return;
    setHover(null);
    setHubDefault();
  });
  overlay.addEventListener('pointerup', (ev) => {
    if (menu !== current || !current.armed) return;
    ev.preventDefault();
    ev.stopPropagation();
    const entry = current.hub.contains(ev.target) ? null : entryFromTarget(ev.target);
    if (!entry) closeRadialMenu();
    else activate(entry.item.id);
  });
  // Le clic de compatibilité qui suit un relâchement ne doit rien atteindre sous le menu.
  overlay.addEventListener('click', (ev) => ev.stopPropagation());
  overlay.addEventListener('contextmenu', (ev) => ev.preventDefault());
  overlay.addEventListener('keydown', (ev) => {
    if (ev.key !== 'Enter' && ev.key !== ' ') return;
    const entry = entryFromTarget(ev.target);
    if (entry) {
      ev.preventDefault();
      activate(entry.item.id);
    } else if (current.hub.contains(ev.target)) {
      ev.preventDefault();
      closeRadialMenu();
    }
  });
  releaseEscape = pushEscape(() => closeRadialMenu());

  document.body.appendChild(overlay);
  return overlay;
}
