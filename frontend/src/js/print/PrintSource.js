// Fond imprimé d'après la clé du fond affiché : rendu vectoriel OACI ou tuiles raster.

const SOURCES = Object.freeze({
  oaci: { mode: 'oaci-vector', label: 'OACI' },
  weather: { mode: 'oaci-vector', label: 'Météo' },
  ign: { mode: 'raster', label: 'IGN OACI' },
  sat: { mode: 'raster', label: 'Satellite' },
  aip: { mode: 'raster', label: 'OpenTopo' },
});

const own = (key) => (Object.prototype.hasOwnProperty.call(SOURCES, key) ? SOURCES[key] : null);

export function getPrintRenderMode(key) {
  return own(key)?.mode ?? 'raster';
}

export function getPrintSourceLabel(key) {
  return own(key)?.label ?? 'Carte';
}
