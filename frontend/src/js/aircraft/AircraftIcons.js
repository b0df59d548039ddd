// Silhouettes des aéronefs, en traits seuls : ni remplissage, ni couleur, ni épaisseur ; la
// classe les donne (aucun remplissage, couleur courante), l'icône prend l'état du bouton.

export const AIRCRAFT_ICON_KINDS = Object.freeze(['fixedWing', 'microlight', 'helicopter', 'glider', 'other']);

// Tracés constants du programme (jamais de texte extérieur).
const DRAWINGS = {
  // Avion vu de dessus : fuselage, aile légèrement en flèche, empennage.
  fixedWing: '<path d="M12 2.5c.9 0 1.4.9 1.4 2v4.2l8.1 3.1v1.6l-8.1-1.6v5.3l2.6 1.9v1.3L12 19.6l-4 .7V19l2.6-1.9v-5.3l-8.1 1.6v-1.6l8.1-3.1V4.5c0-1.1.5-2 1.4-2z"/>',
  // Pendulaire vu de trois quarts avant : aile delta, mât, chariot, train tricycle.
  microlight: '<path d="M2 8.5L12 4l10 4.5-10 1.6z"/><path d="M12 10.1v5.4"/><path d="M9 15.5h6l-1 2.5h-4z"/><path d="M10 18v2.2M14 18v2.2M12 18v2.5"/><circle cx="10" cy="20.8" r=".8"/><circle cx="14" cy="20.8" r=".8"/><circle cx="12" cy="21.2" r=".8"/>',
  // Hélicoptère de profil : rotor, mât, cabine, poutre de queue, rotor de queue, patins.
  helicopter: '<path d="M3 5h15"/><path d="M10.5 5v2.5"/><path d="M6 12.5c0-2.8 2-5 5-5h1.5c2 0 3 1.8 3 3.8v2.2H7.5C6.7 13.5 6 13.2 6 12.5z"/><path d="M15.5 11h5.5"/><path d="M21 8.5v5"/><path d="M8 13.5v2.5M13.5 13.5v2.5"/><path d="M5.5 16h10.5"/>',
  // Planeur vu de dessus : très grande aile fine, fuselage effilé, empennage.
  glider: '<path d="M12 3c.6 0 .9.7.9 1.6V21h-1.8V4.6c0-.9.3-1.6.9-1.6z"/><path d="M1 9.2h22v1.3H1z"/><path d="M8.8 19.5h6.4v1.2H8.8z"/>',
  // Autre : un cercle et un point d'interrogation.
  other: '<circle cx="12" cy="12" r="9"/><path d="M9.6 9.4a2.5 2.5 0 1 1 3.6 2.3c-.8.4-1.2 1-1.2 1.8v.6"/><path d="M12 16.8v.4"/>',
};

// La classe est insérée dans du balisage : seuls lettres, chiffres ASCII, « - », « _ » et espace.
function cleanIconClassName(className) {
  const cleaned = String(className ?? '').replace(/[^A-Za-z0-9_\- ]/g, '').trim();
  return cleaned || 'hicon';
}

export function aircraftIconSvg(kind, { className = 'hicon' } = {}) {
  const drawing = Object.prototype.hasOwnProperty.call(DRAWINGS, kind) ? DRAWINGS[kind] : DRAWINGS.other;
  return `<svg class="${cleanIconClassName(className)}" viewBox="0 0 24 24" aria-hidden="true" focusable="false">${drawing}</svg>`;
}
