// Graticule de la carte topographique : parallèles et méridiens au pas du zoom.

const GRATICULE_ID = 'aip-graticule';
const GRATICULE_PAINT = { 'line-color': '#5577aa', 'line-width': 0.4, 'line-opacity': 0.45 };

export function graticuleStep(zoom) {
  if (zoom >= 10) return 1 / 6;
  if (zoom >= 8) return 0.5;
  return 1;
}

// Emprise élargie aux multiples du pas, lignes et clé (pas|sud|nord|ouest|est).
export function graticuleGrid(bounds, zoom) {
  const step = graticuleStep(zoom);
  const iS = Math.floor(bounds.south / step + 1e-9);
  const iN = Math.ceil(bounds.north / step - 1e-9);
  const iW = Math.floor(bounds.west / step + 1e-9);
  const iE = Math.ceil(bounds.east / step - 1e-9);
  const south = iS * step;
  const north = iN * step;
  const west = iW * step;
  const east = iE * step;
  const features = [];
  for (let i = iS; i <= iN; i++) {
    features.push({ type: 'Feature', properties: {}, geometry: { type: 'LineString', coordinates: [[west, i * step], [east, i * step]] } });
  }
  for (let i = iW; i <= iE; i++) {
    features.push({ type: 'Feature', properties: {}, geometry: { type: 'LineString', coordinates: [[i * step, south], [i * step, north]] } });
  }
  return {
    key: [step, south, north, west, east].join('|'),
    data: { type: 'FeatureCollection', features },
  };
}

// Écrit la graticule sur la carte native ; rien quand la clé est la même et la source présente.
export function placeGraticule(map, bounds, zoom, lastKey) {
  const { key, data } = graticuleGrid(bounds, zoom);
  const source = map.getSource(GRATICULE_ID);
  if (source) {
    if (key !== lastKey) source.setData(data);
    return key;
  }
  map.addSource(GRATICULE_ID, { type: 'geojson', data });
  const before = map.getLayer('vac-area-fill') ? 'vac-area-fill' : undefined;
  map.addLayer({ id: GRATICULE_ID, type: 'line', source: GRATICULE_ID, paint: GRATICULE_PAINT }, before);
  return key;
}
