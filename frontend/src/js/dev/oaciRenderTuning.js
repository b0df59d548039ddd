// Réglages de rendu du fond OACI : groupes de couches, valeurs du modèle, migration des réglages
// enregistrés et application à une carte (visibilité, plage de zoom, couleurs, tailles, polices).
// Sans DOM ; la carte est une interface MapLibre (getStyle, getLayer, setPaintProperty…).
import {
  OACI_UNDER, OACI_OVER, AGGLO_LAYERS, RAILWAY_LAYERS, PEAK_LAYERS, OACI_LABELS,
} from '../map/ProtomapsOaciStyle.js';

export const OACI_OVERRIDES_V1_KEY = 'oaciStyleOverrides.v1';
export const OACI_FONTS = Object.freeze([
  { font: 'Noto Sans Regular', label: 'Standard' },
  { font: 'Noto Sans Bold', label: 'Gras' },
  { font: 'Noto Sans Italic', label: 'Italique' },
]);
const LAYOUT_TEXT_PROPERTIES = new Set([
  'text-size', 'text-font', 'text-transform', 'text-max-width', 'text-letter-spacing', 'text-anchor', 'text-offset',
]);

const color = (key, label, targets) => ({ key, label, type: 'color', targets });
const scale = (key, label, min, max, step, targets, clamp01 = false) => ({ key, label, type: 'scale', min, max, step, clamp01, targets });
const value = (key, label, min, max, step, targets) => ({ key, label, type: 'value', min, max, step, targets });
const font = (key, label, targets) => ({ key, label, type: 'font', targets });
const op = (key, label, max, targets) => scale(key, label, 0, max, 0.05, targets, true);
const width = (key, label, targets) => scale(key, label, 0, 3, 0.1, targets);

// Étiquettes : police, couleur, taille, halo.
function labelChannels(layer) {
  return [
    font('font', 'Police', [[layer, 'text-font']]),
    color('label', 'Étiquette', [[layer, 'text-color']]),
    scale('ts', 'Taille texte', 0.4, 2, 0.1, [[layer, 'text-size']]),
    color('halo', 'Contour (couleur)', [[layer, 'text-halo-color']]),
    value('halow', 'Contour (épaisseur)', 0, 4, 0.1, [[layer, 'text-halo-width']]),
  ];
}

function placeGroup(id, label, dotLayer, labelLayer, { stroke = true } = {}) {
  return {
    cat: 'Toponymes', id, label, layers: [dotLayer, labelLayer],
    parts: [{ key: 'pt', label: 'Rond', layers: [dotLayer] }, { key: 'lb', label: 'Nom', layers: [labelLayer] }],
    channels: [
      color('dot', 'Pastille', [[dotLayer, 'circle-color']]),
      ...(stroke ? [color('stroke', 'Cerne pastille', [[dotLayer, 'circle-stroke-color']])] : []),
      ...labelChannels(labelLayer),
    ],
  };
}

export const OACI_TUNING_GROUPS = Object.freeze([
  { cat: 'Relief', id: 'hypso', label: 'Teinte hypsométrique', layers: ['hypsometric-tint'], channels: [] },
  {
    cat: 'Relief', id: 'hillshade', label: 'Estompage (relief)', layers: ['hillshade'],
    channels: [value('exag', 'Intensité', 0, 0.8, 0.02, [['hillshade', 'hillshade-exaggeration']]), color('shadow', 'Ombre', [['hillshade', 'hillshade-shadow-color']])],
  },
  {
    cat: 'Végétation', id: 'forest', label: 'Forêts', layers: ['landcover-wood', 'landuse-wood'],
    channels: [
      color('fill', 'Remplissage', [['landcover-wood', 'fill-color'], ['landuse-wood', 'fill-color']]),
      op('op', 'Opacité', 2, [['landcover-wood', 'fill-opacity'], ['landuse-wood', 'fill-opacity']]),
    ],
  },
  {
    cat: 'Végétation', id: 'glacier', label: 'Glaciers / névés', layers: ['landcover-ice', 'landcover-ice-outline'],
    channels: [
      color('fill', 'Remplissage', [['landcover-ice', 'fill-color']]),
      op('op', 'Opacité (transparence)', 1.5, [['landcover-ice', 'fill-opacity']]),
      color('line', 'Contour', [['landcover-ice-outline', 'line-color']]),
      op('lo', 'Opacité contour', 1, [['landcover-ice-outline', 'line-opacity']]),
      width('lw', 'Épaisseur contour', [['landcover-ice-outline', 'line-width']]),
    ],
  },
  {
    cat: 'Espaces protégés', id: 'park', label: 'Parcs & réserves', layers: ['park-area', 'park-outline'],
    parts: [{ key: 'zone', label: 'Zone', layers: ['park-area'] }, { key: 'line', label: 'Contour', layers: ['park-outline'] }],
    channels: [
      color('fill', 'Remplissage', [['park-area', 'fill-color']]),
      op('op', 'Opacité (transparence)', 1.5, [['park-area', 'fill-opacity']]),
      color('line', 'Contour', [['park-outline', 'line-color']]),
      width('lw', 'Épaisseur contour', [['park-outline', 'line-width']]),
      op('lo', 'Opacité contour', 1, [['park-outline', 'line-opacity']]),
    ],
  },
  {
    cat: 'Urbain', id: 'urban', label: 'Zones urbaines (villages)', layers: ['landuse-urban', 'landuse-urban-outline'],
    channels: [
      color('fill', 'Remplissage', [['landuse-urban', 'fill-color']]),
      color('line', 'Contour', [['landuse-urban-outline', 'line-color']]),
      op('op', 'Opacité', 2, [['landuse-urban', 'fill-opacity']]),
    ],
  },
  {
    cat: 'Urbain', id: 'agglo-med', label: 'Agglos moyennes (jaune)', layers: ['landuse-urban-medium'],
    channels: [color('fill', 'Remplissage', [['landuse-urban-medium', 'fill-color']]), op('op', 'Opacité', 1.2, [['landuse-urban-medium', 'fill-opacity']])],
  },
  {
    cat: 'Urbain', id: 'agglo-big', label: 'Grandes agglos (orange)', layers: ['landuse-urban-large'],
    channels: [color('fill', 'Remplissage', [['landuse-urban-large', 'fill-color']]), op('op', 'Opacité', 1.2, [['landuse-urban-large', 'fill-opacity']])],
  },
  {
    cat: 'Hydrographie', id: 'water', label: "Plans d'eau", layers: ['water', 'water-outline'],
    channels: [color('fill', 'Remplissage', [['water', 'fill-color']]), color('line', 'Contour', [['water-outline', 'line-color']])],
  },
  {
    cat: 'Hydrographie', id: 'waterway', label: "Cours d'eau", layers: ['waterway'],
    channels: [color('line', 'Couleur', [['waterway', 'line-color']]), width('lw', 'Épaisseur', [['waterway', 'line-width']])],
  },
  { cat: 'Hydronymes', id: 'hydro-lake', label: 'Lacs & étangs', layers: ['water-label-lake'], channels: labelChannels('water-label-lake') },
  { cat: 'Hydronymes', id: 'hydro-river', label: 'Rivières & canaux', layers: ['waterway-label'], channels: labelChannels('waterway-label') },
  { cat: 'Hydronymes', id: 'hydro-sea', label: 'Mers & golfes', layers: ['water-label-sea'], channels: labelChannels('water-label-sea') },
  {
    cat: 'Limites', id: 'boundary', label: 'Frontières', layers: ['boundary-country'],
    channels: [color('line', 'Couleur', [['boundary-country', 'line-color']]), width('lw', 'Épaisseur', [['boundary-country', 'line-width']])],
  },
  {
    cat: 'Transport', id: 'rail', label: 'Voie ferrée', layers: ['railway', 'railway-hatch'],
    channels: [color('line', 'Couleur', [['railway', 'line-color'], ['railway-hatch', 'line-color']]), width('lw', 'Épaisseur', [['railway', 'line-width']])],
  },
  {
    cat: 'Transport', id: 'road2', label: 'Routes secondaires', layers: ['road-secondary'],
    channels: [color('line', 'Couleur', [['road-secondary', 'line-color']]), width('lw', 'Épaisseur', [['road-secondary', 'line-width']])],
  },
  {
    cat: 'Transport', id: 'road1', label: 'Routes principales', layers: ['road-primary-low', 'road-primary-casing', 'road-primary'],
    channels: [
      color('casing', 'Liseré (et trait bas zoom)', [['road-primary-casing', 'line-color'], ['road-primary-low', 'line-color']]),
      color('fill', 'Remplissage', [['road-primary', 'line-color']]),
      width('lw', 'Épaisseur', [['road-primary-low', 'line-width'], ['road-primary-casing', 'line-width'], ['road-primary', 'line-width']]),
    ],
  },
  {
    cat: 'Aéroports', id: 'aero', label: 'Aérodromes',
    layers: ['aerodrome-area', 'aerodrome-area-outline', 'aerodrome-runway-fill', 'aerodrome-runway', 'aerodrome-point', 'aerodrome-label'],
    parts: [
      { key: 'zone', label: 'Zone', layers: ['aerodrome-area', 'aerodrome-area-outline'] },
      { key: 'rwy', label: 'Pistes', layers: ['aerodrome-runway-fill', 'aerodrome-runway'] },
      { key: 'mark', label: 'Symbole + nom', layers: ['aerodrome-point', 'aerodrome-label'] },
    ],
    channels: [
      color('fill', 'Zone (remplissage)', [['aerodrome-area', 'fill-color']]),
      op('op', 'Opacité zone', 1.5, [['aerodrome-area', 'fill-opacity']]),
      color('outline', 'Contour zone', [['aerodrome-area-outline', 'line-color']]),
      color('rwy', 'Pistes (couleur)', [['aerodrome-runway', 'line-color'], ['aerodrome-runway-fill', 'fill-color']]),
      width('rwyw', 'Pistes (épaisseur)', [['aerodrome-runway', 'line-width']]),
      color('sym', 'Symbole', [['aerodrome-point', 'circle-color']]),
      ...labelChannels('aerodrome-label'),
    ],
  },
  {
    cat: 'Toponymes', id: 'peak', label: 'Sommets', layers: ['mountain-peak-point', 'mountain-peak-label'],
    parts: [{ key: 'pt', label: 'Point', layers: ['mountain-peak-point'] }, { key: 'lb', label: 'Nom', layers: ['mountain-peak-label'] }],
    channels: [color('dot', 'Point', [['mountain-peak-point', 'circle-color']]), ...labelChannels('mountain-peak-label')],
  },
  placeGroup('village', 'Villages', 'place-village', 'place-village-label'),
  placeGroup('town', 'Villes moyennes', 'place-town', 'place-town-label'),
  placeGroup('city', 'Grandes villes', 'place-city', 'place-city-label', { stroke: false }),
]);

// Copie du réglage livré, pour le cas où le module des réglages livrés manque.
export const OACI_STYLE_OVERRIDES_FALLBACK = Object.freeze({
  aero: { zoom: [6, 24] },
  'agglo-big': { zoom: [6, 24] },
  'agglo-med': { zoom: [9, 24] },
  city: { zoom: [6, 24], ch: { font: 'Noto Sans Regular', ts: 0.8 } },
  forest: { zoom: [8, 24] },
  glacier: { zoom: [8, 24] },
  hillshade: { zoom: [8, 24], ch: { exag: 0.26 } },
  'hydro-lake': { zoom: [9, 24] },
  'hydro-river': { zoom: [9, 24] },
  'hydro-sea': { zoom: [3, 24], ch: { ts: 0.9 } },
  hypso: { zoom: [0, 24] },
  peak: { zoom: [9, 24], ch: { dot: '#000000', label: '#000000', halo: '#000000', halow: 0, ts: 1.4 }, hidden: [] },
  rail: { zoom: [9, 24] },
  road1: { zoom: [8, 24] },
  town: { zoom: [9, 24], ch: { halow: 0, ts: 0.8 }, hidden: ['place-town'] },
  village: { zoom: [10.5, 24], ch: { ts: 0.8 }, hidden: [] },
  water: { zoom: [0, 24] },
  waterway: { zoom: [10, 24] },
});

const clone = (v) => (v === undefined ? undefined : JSON.parse(JSON.stringify(v)));
const isNum = (v) => typeof v === 'number' && Number.isFinite(v);

// Valeurs du modèle : zoom, paint et layout de chaque couche de base, copiés au départ.
export function buildTemplateValues(lists = [OACI_UNDER, OACI_OVER, AGGLO_LAYERS, RAILWAY_LAYERS, PEAK_LAYERS, OACI_LABELS]) {
  const out = {};
  for (const list of lists) {
    for (const layer of list ?? []) {
      if (!layer?.id) continue;
      out[layer.id] = {
        minzoom: isNum(layer.minzoom) ? layer.minzoom : 0,
        maxzoom: isNum(layer.maxzoom) ? layer.maxzoom : 24,
        paint: clone(layer.paint ?? {}),
        layout: clone(layer.layout ?? {}),
      };
    }
  }
  out['hypsometric-tint'] = { minzoom: 0, maxzoom: 24, paint: {}, layout: {} };
  out.hillshade = { minzoom: 0, maxzoom: 24, paint: { 'hillshade-exaggeration': 0.28, 'hillshade-shadow-color': '#2b2014' }, layout: {} };
  return out;
}

// Une borne haute de 14 voulait dire « sans limite » : elle devient 24.
export function migrateOaciOverrides(overrides) {
  const out = overrides && typeof overrides === 'object' && !Array.isArray(overrides) ? overrides : {};
  for (const entry of Object.values(out)) {
    const z = entry?.zoom;
    if (Array.isArray(z) && isNum(z[1]) && z[1] >= 14 && z[1] < 24) z[1] = 24;
  }
  return out;
}

export function scaleStyleValue(v, factor) {
  if (isNum(v)) return v * factor;
  if (Array.isArray(v) && v[0] === 'interpolate') {
    const out = v.slice(0, 3);
    for (let i = 3; i < v.length; i += 1) {
      const isOutput = (i - 3) % 2 === 1;
      out.push(isOutput && isNum(v[i]) ? v[i] * factor : v[i]);
    }
    return out;
  }
  return v;
}

function defaultHiddenLayers(group, templates) {
  return group.layers.filter((id) => templates[id]?.layout?.visibility === 'none');
}

export function hiddenSet(group, overrides, templates) {
  const o = overrides?.[group.id];
  return new Set(Array.isArray(o?.hidden) ? o.hidden : defaultHiddenLayers(group, templates));
}

// Couches réelles d'une couche de base : elle-même, sa copie mondiale et une copie par pays.
function concreteLayerIds(map, base) {
  const ids = [base, `w_${base}`];
  let sources = {};
  try {
    sources = map.getStyle()?.sources ?? {};
  } catch {
    sources = {};
  }
  for (const sid of Object.keys(sources)) if (sid.startsWith('d_')) ids.push(`${sid}_${base}`);
  return ids.filter((id) => {
    try {
      return Boolean(map.getLayer(id));
    } catch {
      return false;
    }
  });
}

// Plages de zoom de la carte avant tout réglage (après chaque style.load).
export function captureZoomRanges(map, groups = OACI_TUNING_GROUPS) {
  const captured = new Map();
  for (const g of groups) {
    for (const base of g.layers) {
      for (const id of concreteLayerIds(map, base)) {
        const l = map.getLayer(id);
        captured.set(id, [isNum(l?.minzoom) ? l.minzoom : 0, isNum(l?.maxzoom) ? l.maxzoom : 24]);
      }
    }
  }
  return captured;
}

function narrowedZoomRange(range, zoom) {
  let [min, max] = range;
  if (Array.isArray(zoom) && isNum(zoom[0]) && isNum(zoom[1])) {
    min = Math.max(min, zoom[0]);
    max = Math.min(max, zoom[1]);
  }
  if (max <= min) max = min + 0.001;
  return [min, max];
}

function channelValue(channel, override, templateValue) {
  if (channel.type === 'scale') {
    const f = isNum(override) ? override : 1;
    let v = scaleStyleValue(templateValue, f);
    if (channel.clamp01 && isNum(v)) v = Math.min(1, Math.max(0, v));
    return v;
  }
  if (channel.type === 'font') {
    const v = override ?? templateValue;
    if (v === undefined) return undefined;
    return Array.isArray(v) ? v : [v];
  }
  return override ?? templateValue;
}

const templateProperty = (templates, layer, prop) => {
  const t = templates[layer];
  if (!t) return undefined;
  return LAYOUT_TEXT_PROPERTIES.has(prop) ? t.layout?.[prop] : t.paint?.[prop];
};

export function applyOaciGroup(map, group, overrides, templates, captured = new Map()) {
  if (!map) return;
  const o = overrides?.[group.id] ?? {};
  const hidden = hiddenSet(group, overrides, templates);
  for (const base of group.layers) {
    const t = templates[base] ?? { minzoom: 0, maxzoom: 24 };
    for (const id of concreteLayerIds(map, base)) {
      try {
        map.setLayoutProperty(id, 'visibility', hidden.has(base) ? 'none' : 'visible');
      } catch { /* couche refusée : ignorée */ }
      const [min, max] = narrowedZoomRange(captured.get(id) ?? [t.minzoom, t.maxzoom], o.zoom);
      try {
        map.setLayerZoomRange(id, min, max);
      } catch { /* idem */ }
    }
  }
  for (const ch of group.channels) {
    for (const [base, prop] of ch.targets) {
      const tv = templateProperty(templates, base, prop);
      if (tv === undefined && !templates[base]) continue;
      const v = channelValue(ch, o.ch?.[ch.key], tv);
      if (v === undefined) continue;
      const layout = LAYOUT_TEXT_PROPERTIES.has(prop);
      for (const id of concreteLayerIds(map, base)) {
        try {
          if (layout) map.setLayoutProperty(id, prop, v);
          else map.setPaintProperty(id, prop, v);
        } catch { /* idem */ }
      }
    }
  }
}

// Valeur courante d'un réglage pour le panneau.
export function currentChannelValue(channel, override, templates) {
  if (override !== undefined) return override;
  if (channel.type === 'scale') return 1;
  const [base, prop] = channel.targets[0] ?? [];
  return templateProperty(templates, base, prop);
}

// Bornes de zoom d'un groupe pour les curseurs (24 compte comme 14).
export function groupZoomBounds(group, templates) {
  const ts = group.layers.map((id) => templates[id]).filter(Boolean);
  if (!ts.length) return [0, 14];
  const lo = Math.min(...ts.map((t) => t.minzoom));
  const hi = Math.max(...ts.map((t) => (t.maxzoom >= 24 ? 14 : t.maxzoom)));
  return [lo, Math.min(14, hi)];
}

export function zoomBoundText(v) {
  if (v >= 14) return '14+';
  return Number.isInteger(v) ? String(v) : v.toFixed(1);
}

// Un groupe est estompé quand aucune de ses couches visibles n'est affichée au zoom courant.
export function groupDimmed(group, overrides, templates, zoom) {
  const hidden = hiddenSet(group, overrides, templates);
  const z = overrides?.[group.id]?.zoom;
  return !group.layers.some((id) => {
    if (hidden.has(id)) return false;
    const t = templates[id];
    if (!t) return false;
    const [min, max] = narrowedZoomRange([t.minzoom, t.maxzoom], z);
    return zoom >= min && zoom <= max;
  });
}
