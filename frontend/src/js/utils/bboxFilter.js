// Préfiltre des entités GeoJSON par emprise : boîte calculée en parcourant les coordonnées
// imbriquées avec des minima et maxima courants, sans liste intermédiaire.

export function getFeatureBbox(feature) {
  const box = { minLng: Infinity, maxLng: -Infinity, minLat: Infinity, maxLat: -Infinity };
  const stack = [feature.geometry.coordinates];
  while (stack.length) {
    const c = stack.pop();
    if (!Array.isArray(c) || c.length === 0) continue;
    if (typeof c[0] === 'number') {
      const lng = c[0];
      const lat = c[1];
      if (lng < box.minLng) box.minLng = lng;
      if (lng > box.maxLng) box.maxLng = lng;
      if (lat < box.minLat) box.minLat = lat;
      if (lat > box.maxLat) box.maxLat = lat;
    } else {
      for (let i = 0; i < c.length; i++) stack.push(c[i]);
    }
  }
  return box;
}

export function bboxOverlaps(fb, bounds) {
  return fb.maxLng >= bounds.west && fb.minLng <= bounds.east && fb.maxLat >= bounds.south && fb.minLat <= bounds.north;
}

export function precomputeBboxes(geojson) {
  for (const f of geojson?.features ?? []) {
    if (f && f.geometry) f._bbox = getFeatureBbox(f);
  }
  return geojson;
}

export function filterByBounds(geojson, bounds) {
  const features = (geojson?.features ?? []).filter(
    (f) => f && f.geometry && bboxOverlaps(f._bbox ?? getFeatureBbox(f), bounds),
  );
  return { type: 'FeatureCollection', features };
}
