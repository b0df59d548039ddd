// Géométrie des annotations, sans page : poignées d'un objet et déplacement d'un objet ou d'une
// de ses poignées depuis sa position d'origine.

// Poignées : quatre coins d'un rectangle (nord-ouest, nord-est, sud-est, sud-ouest), deux bouts
// d'une droite ; aucune pour un texte ou une note.
export function annotationHandlePositions(d) {
  if (d.type === 'rect') {
    return [
      ['nw', { lat: d.ne.lat, lng: d.sw.lng }], ['ne', d.ne],
      ['se', { lat: d.sw.lat, lng: d.ne.lng }], ['sw', d.sw],
    ];
  }
  if (d.type === 'arrow') return [['from', d.from], ['to', d.to]];
  return [];
}

// Applique à `d` (l'enregistrement partagé avec le document) le déplacement du pointeur de
// `start` à `to` : l'objet entier (« body ») suit le déplacement ; un coin de rectangle est tiré,
// le coin opposé reste fixe et les coins sont remis sud-ouest et nord-est ; un bout de droite
// va au pointeur.
export function applyAnnotationMove(d, part, origin, start, to) {
  const dLat = to.lat - start.lat;
  const dLng = to.lng - start.lng;
  if (part === 'body') {
    if (d.type === 'rect') {
      d.sw = { lat: origin.sw.lat + dLat, lng: origin.sw.lng + dLng };
      d.ne = { lat: origin.ne.lat + dLat, lng: origin.ne.lng + dLng };
    } else {
      d.lat = origin.lat + dLat;
      d.lng = origin.lng + dLng;
    }
  } else if (d.type === 'rect') {
    const fixed = {
      nw: { lat: origin.sw.lat, lng: origin.ne.lng },
      ne: { lat: origin.sw.lat, lng: origin.sw.lng },
      se: { lat: origin.ne.lat, lng: origin.sw.lng },
      sw: { lat: origin.ne.lat, lng: origin.ne.lng },
    }[part];
    if (!fixed) return d;
    d.sw = { lat: Math.min(fixed.lat, to.lat), lng: Math.min(fixed.lng, to.lng) };
    d.ne = { lat: Math.max(fixed.lat, to.lat), lng: Math.max(fixed.lng, to.lng) };
  } else if (d.type === 'arrow' && (part === 'from' || part === 'to')) {
    d[part] = { lat: to.lat, lng: to.lng };
  }
  return d;
}
