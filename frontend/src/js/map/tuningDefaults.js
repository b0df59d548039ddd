// Valeurs livrées des réglages : zoom des surcouches, apparence des barbules de vent et
// retouches du fond de carte OACI. Leur empreinte lie les profils enregistrés à ces valeurs.

const s = (...pairs) => pairs.map(([zoom, value]) => ({ zoom, value }));
const e = (minzoom, maxzoom, ...pairs) => ({ minzoom, maxzoom, stops: s(...pairs) });

export const OVERLAY_ZOOM_TUNING_DEFAULTS = Object.freeze({
  asp_label: e(10, 18.5, [10, 0.86], [17, 4]),
  apt_icon: e(5, 13, [5, 0.12], [20, 0.499]),
  apt_label: e(8.5, 19, [7.29, 0.14], [16.15, 3]),
  nav_icon: e(8, 18.5, [7, 0.5], [18.15, 1]),
  nav_label: e(8, 18.5, [7.13, 0.33], [13, 1]),
  rpp_icon: e(9, 18.5, [8, 0.3], [10, 0.5], [13, 0.8]),
  rpp_label: e(9, 18.5, [8, 0.3], [9.98, 0.91], [13, 1.81]),
  obs_icon: e(9, 18.6, [8.99, 1.76], [17.45, 3]),
  obs_label: e(9, 18.6, [10, 9], [15, 13]),
  obs_wind_icon: e(8, 18.6, [7.62, 0.7], [17.45, 3]),
  obs_wind_label: e(8.5, 18.6, [7.58, 5.1], [15.78, 18.7]),
  act_icon: e(9, 18.6, [9.38, 1.47], [15.1, 2.51]),
  act_label: e(10, 18.6, [10, 9], [15, 13]),
  wind_barb: e(2.5, 20, [2.5, 0.6], [5.25, 0.64], [20, 1.4]),
  hot: e(7.6, 18.5, [7, 9], [13, 9]),
  itv: e(9, 18.5, [9, 1.2], [13, 2.4]),
  route_hdg: e(7.9, 20, [7.33, 2.5], [11.5, 1.5], [16.27, 0.1]),
  route_tick: e(7.9, 20, [7.98, 2.8], [11.09, 1.93], [19.78, 0.1]),
});

export const WIND_BARB_APPEARANCE_TUNING_DEFAULTS = Object.freeze({ lengthScale: 1.45, strokeWidth: 1.5 });

const z = (min, max, extra = {}) => ({ zoom: [min, max], ...extra });

export const OACI_STYLE_OVERRIDES_DEFAULTS = Object.freeze({
  aero: z(6, 24),
  'agglo-big': z(6, 24),
  'agglo-med': z(9, 24),
  city: z(6, 24, { ch: { font: 'Noto Sans Regular', ts: 0.8 } }),
  forest: z(8, 24),
  glacier: z(8, 24),
  hillshade: z(8, 24, { ch: { exag: 0.26 } }),
  'hydro-lake': z(9, 24),
  'hydro-river': z(9, 24),
  'hydro-sea': z(3, 24, { ch: { ts: 0.9 } }),
  hypso: z(0, 24),
  peak: z(9, 24, { ch: { dot: '#000000', halo: '#000000', halow: 0, label: '#000000', ts: 1.4 }, hidden: [] }),
  rail: z(9, 24),
  road1: z(8, 24),
  town: z(9, 24, { ch: { halow: 0, ts: 0.8 }, hidden: ['place-town'] }),
  village: z(10.5, 24, { ch: { ts: 0.8 }, hidden: [] }),
  water: z(0, 24),
  waterway: z(10, 24),
});
