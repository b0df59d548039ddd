// Panneau « NOTAM · SUP AIP », logique sans page : requête d'après les terrains de la route,
// titre d'un SUP tiré de son NOTAM, entités d'une sélection et données tracées sur la carte,
// marges du cadrage. Les cercles de NOTAM ne sont tracés que jusqu'à 60 NM de rayon.
import { t } from '../i18n.js';
import { isFrenchIcao, sofiaWaypoint } from '../data/SiaFranceManager.js';
import { circleFeature } from '../data/SupAipGeometry.js';

export const MAX_DRAWN_RADIUS_NM = 60;

// Requête d'après les codes trouvés : route étroite entre deux terrains français distincts,
// sinon PIB des aérodromes français de la route.
export function chooseQuery(points, { dep = '', arr = '', alt = '' } = {}) {
  if (isFrenchIcao(dep) && isFrenchIcao(arr) && dep !== arr) {
    const middle = points.slice(1, -1).map(sofiaWaypoint).filter((x) => x !== '');
    return { kind: 'route', items: [dep, ...middle, arr], alternates: isFrenchIcao(alt) ? [alt] : [] };
  }
  const codes = [...new Set([dep, arr, alt].filter(isFrenchIcao))];
  if (!codes.length) throw new Error(`${t('sia.notam.noFrench')} ${t('sia.notam.frenchOnly')}`);
  return { kind: 'aero', codes };
}

const SUP_REF_SRC = String.raw`(?:SUP\s+AIP|AIP\s+SUP)\s*(?:N[°O]\.?\s*)?\d{1,3}\s*\/\s*\d{2,4}(?:\s+MODIFIE)?\s*[.:]?`;

// Titre tiré d'un NOTAM : le texte après la référence du SUP, jusqu'à « CE SUP AIP ».
export function triggerTitle(notam) {
  let s = String(notam?.text ?? '');
  const m = new RegExp(SUP_REF_SRC, 'i').exec(s);
  if (m) s = s.slice(m.index + m[0].length);
  s = s.replace(/(?:CE\s+SUP\s+AIP|THIS\s+AIP\s+SUP)[\s\S]*$/i, '');
  return s.replace(/\s+/g, ' ').trim();
}

export function firstNotam(sup) {
  return sup.triggers[0] ?? sup.activations[0] ?? sup.references[0] ?? null;
}

// Entités sélectionnées d'après la clé.
export function selectedFeatures(v, key = v.selected) {
  if (!key) return [];
  if (key.startsWith('sup:')) return v.sups.find((s) => `sup:${s.key}` === key)?.features ?? [];
  if (key.startsWith('zone:')) {
    const rest = key.slice(5);
    const cut = rest.lastIndexOf(':');
    const sup = v.sups.find((s) => s.key === rest.slice(0, cut));
    const idx = rest.slice(cut + 1);
    return (sup?.features ?? []).filter((f) => String(f.properties.zoneIndex) === idx);
  }
  if (key.startsWith('notam:')) {
    const uid = key.slice(6);
    let n = null;
    for (const s of v.sections) for (const c of s.categories) for (const x of c.notams) if (!n && x.uid === uid) n = x;
    if (!n) return [];
    if (n.supAip) {
      return v.sups.filter((s) => s.seq === n.supAip.seq && s.year === n.supAip.year).flatMap((s) => s.features ?? []);
    }
    if (n.area && n.area.radiusNm <= MAX_DRAWN_RADIUS_NM) {
      return [circleFeature({ lat: n.area.lat, lng: n.area.lng }, n.area.radiusNm, { kind: 'notam' })];
    }
  }
  return [];
}

export function mapData(v) {
  const selected = new Set(selectedFeatures(v));
  const features = [];
  for (const s of v.sups) {
    for (const f of s.features ?? []) {
      features.push({ ...f, properties: { ...f.properties, kind: 'sup', supKey: s.key, selected: selected.has(f) } });
    }
  }
  for (const f of selected) if (f.properties?.kind === 'notam') features.push({ ...f, properties: { ...f.properties, selected: true } });
  return { type: 'FeatureCollection', features };
}

// Marges du cadrage : panneau à gauche ou à droite, profil vertical ouvert ou non.
export function fitPadding({ panelRect, windowWidth, profileOpen, profileHeight }) {
  const left = panelRect.left + panelRect.width / 2 < windowWidth / 2;
  const h = Number.parseFloat(profileHeight);
  return {
    top: 70,
    bottom: 40 + (profileOpen ? (Number.isFinite(h) ? h : 258) : 0),
    left: 40 + (left ? panelRect.right : 0),
    right: 40 + (left ? 0 : windowWidth - panelRect.left),
  };
}
