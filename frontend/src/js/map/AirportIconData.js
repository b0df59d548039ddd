// Pictogrammes OACI des aérodromes et des moyens radio, rangés dans le front sous forme d'URL de
// données (aucun fichier à charger) : disque à piste blanche tracée à 45° (le rendu tourne
// l'icône du cap de la piste moins 45°), double anneau pour une bande en herbe, « H » des
// hélistations, ancre des hydrobases ; civil en bleu, militaire en rouge, mixte bicolore.

const CIVIL = '#1a4fa0';
const MILITARY = '#c0281c';
const SIZE = 182;

const svgUrl = (body) =>
  `data:image/svg+xml;charset=utf-8,${encodeURIComponent(`<svg xmlns="http://www.w3.org/2000/svg" width="${SIZE}" height="${SIZE}" viewBox="0 0 182 182">${body}</svg>`)}`;

function colours(usage) {
  if (usage === 'military') return [MILITARY, MILITARY];
  if (usage === 'mixed') return [CIVIL, MILITARY];
  return [CIVIL, CIVIL];
}

// Quatre traits autour du disque (repères d'aérodrome).
const ticks = (c) =>
  [0, 90, 180, 270].map((a) => `<rect x="86" y="8" width="10" height="22" fill="${c}" transform="rotate(${a} 91 91)"/>`).join('');

function paved(usage) {
  const [a, b] = colours(usage);
  return svgUrl(`${ticks(b)}<circle cx="91" cy="91" r="58" fill="${a}"/>`
    + `<rect x="79" y="28" width="24" height="126" fill="#ffffff" transform="rotate(45 91 91)"/>`);
}

function unpaved(usage) {
  const [a, b] = colours(usage);
  return svgUrl(`${ticks(b)}<circle cx="91" cy="91" r="56" fill="none" stroke="${a}" stroke-width="12"/>`
    + `<circle cx="91" cy="91" r="34" fill="none" stroke="${b}" stroke-width="10"/>`);
}

function heliport(usage) {
  const [a, b] = colours(usage);
  return svgUrl(`<circle cx="91" cy="91" r="66" fill="#ffffff" stroke="${a}" stroke-width="12"/>`
    + `<path d="M62 50v82M120 50v82M62 91h58" stroke="${b}" stroke-width="16" fill="none"/>`);
}

function seaplane(usage) {
  const [a, b] = colours(usage);
  return svgUrl(`<circle cx="91" cy="91" r="62" fill="none" stroke="${a}" stroke-width="12"/>`
    + `<path d="M91 44v88M66 62h50M52 110q39 40 78 0" stroke="${b}" stroke-width="12" fill="none"/>`);
}

const PRIVATE = svgUrl(`<circle cx="91" cy="91" r="58" fill="none" stroke="${CIVIL}" stroke-width="12"/>`
  + `<path d="M70 136V46h28a24 24 0 0 1 0 48H70" stroke="${CIVIL}" stroke-width="14" fill="none"/>`);

const USAGES = ['civil', 'military', 'mixed'];

// Nom d'image → URL de données, dans l'ordre du registre des icônes.
export const AIRPORT_ICON_URLS = Object.freeze({
  ...Object.fromEntries(USAGES.map((u) => [`apt-paved-${u}`, paved(u)])),
  ...Object.fromEntries(USAGES.map((u) => [`apt-unpaved-${u}`, unpaved(u)])),
  ...Object.fromEntries(USAGES.map((u) => [`apt-heliport-${u}`, heliport(u)])),
  ...Object.fromEntries(USAGES.map((u) => [`apt-seaplane-${u}`, seaplane(u)])),
  'apt-private': PRIVATE,
});

const NAV = '#1a4fa0';
const navUrl = (body) =>
  `data:image/svg+xml;charset=utf-8,${encodeURIComponent(`<svg xmlns="http://www.w3.org/2000/svg" width="48" height="48" viewBox="0 0 48 48" fill="none" stroke="${NAV}" stroke-width="2.5">${body}<circle cx="24" cy="24" r="2.5" fill="${NAV}" stroke="none"/></svg>`)}`;
const hexagon = '<path d="M15 24l4.5-8h9l4.5 8-4.5 8h-9z"/>';
const dots = (r, n) =>
  Array.from({ length: n }, (_, i) => {
    const a = (i / n) * 2 * Math.PI;
    return `<circle cx="${(24 + r * Math.cos(a)).toFixed(1)}" cy="${(24 + r * Math.sin(a)).toFixed(1)}" r="1.4" fill="${NAV}" stroke="none"/>`;
  }).join('');

export const NAVAID_ICON_URLS = Object.freeze({
  'nav-basic': navUrl('<circle cx="24" cy="24" r="9"/>'),
  'nav-vor': navUrl(hexagon),
  'nav-vor-dme': navUrl(`${hexagon}<rect x="11" y="13" width="26" height="22"/>`),
  'nav-ndb': navUrl(`${dots(9, 12)}${dots(15, 18)}`),
  'nav-tacan': navUrl('<path d="M15 24l4.5-8h9l4.5 8-4.5 8h-9z" stroke-width="4"/>'),
  'nav-dme': navUrl('<rect x="13" y="15" width="22" height="18"/>'),
  'nav-vor-tacan': navUrl(`${hexagon}<path d="M17 12h14M17 36h14M9 20l5 8M39 20l-5 8" stroke-width="4"/>`),
});
