// Zones d'activité ponctuelles de la couche SIA « act » : pictogramme, couleur et numéro AIP.
import { registerPictogram } from './PictogramImages.js';

export const ACTIVITY_COLOR = '#e30613';

export const ACTIVITY_ICONS = Object.freeze({
  voltige: Object.freeze({ kinds: ['Vol'], file: 'voltige.png', width: 24, height: 33, labelOffsetEm: 1.6 }),
  parachutisme: Object.freeze({ kinds: ['Pje'], file: 'parachutisme.png', width: 19, height: 25, labelOffsetEm: 1.35 }),
  planeur: Object.freeze({ kinds: ['TrPla'], file: 'planeur.png', width: 44, height: 15, labelOffsetEm: 2.6 }),
  cable: Object.freeze({ kinds: ['TrVL', 'TrPVL'], file: 'cable.png', width: 51, height: 12, labelOffsetEm: 2.95 }),
  ballon: Object.freeze({ kinds: ['Bal'], file: 'ballon.png', width: 13, height: 32, labelOffsetEm: 1.05 }),
  aeromodelisme: Object.freeze({ kinds: ['Aer'], file: 'aeromodelisme.png', width: 19, height: 17, labelOffsetEm: 1.35 }),
});

const BY_KIND = new Map(Object.entries(ACTIVITY_ICONS).flatMap(([name, a]) => a.kinds.map((k) => [k, name])));

export const activityIconId = (activity) => `act-${activity}`;
export const activityIconUrl = (activity) => `data/icones/activites/${ACTIVITY_ICONS[activity]?.file ?? ''}`;

export function activityOf(properties) {
  const kind = properties?.sia?.kind;
  return typeof kind === 'string' && BY_KIND.has(kind) ? BY_KIND.get(kind) : null;
}

const REF_RE = /\[[A-Z]{2}\]\[[A-Za-z]+\s+([^\]]+)\]/;

export function activityReference(properties) {
  const id = properties?.sia?.id;
  const m = REF_RE.exec(id === undefined || id === null ? '' : String(id));
  return m ? m[1].trim() : '';
}

export function enrichActivityStyles(features) {
  for (const f of features ?? []) {
    const p = f?.properties;
    if (!p) continue;
    const act = activityOf(p);
    if (!act) continue;
    p._act = act;
    p._icon = activityIconId(act);
    p._ref = activityReference(p);
  }
}

export const ACTIVITY_FILTER = ['has', '_act'];

export const ACTIVITY_LABEL_OFFSET_EXPRESSION = [
  'match', ['get', '_act'],
  ...Object.entries(ACTIVITY_ICONS).flatMap(([name, a]) => [name, ['literal', [a.labelOffsetEm, 0]]]),
  ['literal', [1.5, 0]],
];

// Pictogramme dessiné à défaut d'image : cadre rouge et initiale de l'activité.
function drawActivity(name, a) {
  const canvas = activityPictogramCanvas(name, 2);
  return canvas ? canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height) : null;
}

export function activityPictogramCanvas(name, pr = 4) {
  const a = ACTIVITY_ICONS[name];
  if (!a || typeof document === 'undefined') return null;
  const canvas = document.createElement('canvas');
  canvas.width = a.width * pr;
  canvas.height = a.height * pr;
  const ctx = canvas.getContext('2d');
  ctx.scale(pr, pr);
  ctx.strokeStyle = ACTIVITY_COLOR;
  ctx.fillStyle = ACTIVITY_COLOR;
  ctx.lineWidth = 1.6;
  ctx.strokeRect(1, 1, a.width - 2, a.height - 2);
  ctx.font = `700 ${Math.max(8, Math.min(a.width, a.height) * 0.7)}px Arial, sans-serif`;
  ctx.textAlign = 'center';
  ctx.textBaseline = 'middle';
  ctx.fillText(name === 'cable' ? 'CABLE' : name[0].toUpperCase(), a.width / 2, a.height / 2 + 0.5);
  return canvas;
}

// Inscription des six pictogrammes sur la carte (appelée par le rendu GL), centrés sur leur point.
export async function registerActivityIcons(map) {
  await Promise.all(Object.entries(ACTIVITY_ICONS).map(([name, a]) => registerPictogram(map, {
    id: activityIconId(name), url: activityIconUrl(name), displayWidth: a.width,
    fallback: () => ({ data: drawActivity(name, a), pixelRatio: 2 }),
  })));
}
