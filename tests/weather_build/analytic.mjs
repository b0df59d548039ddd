// Les champs analytiques des essais GRIB2 (même définition que tools/weather_fixture/analytic.hpp,
// réécrite ici) et les valeurs publiées qu'on en attend, calculées à part du programme.
export const LEVELS = [1000, 925, 850, 700, 600, 500, 400, 300, 250];
const STD_HEIGHT_M = [110, 800, 1500, 3000, 4200, 5600, 7200, 9200, 10400];
const clamp = (v, a, b) => Math.min(b, Math.max(a, v));

export const u10 = (lat, lon) => 5 + 0.5 * (lon - 2);
export const v10 = (lat, lon, h) => -3 + 0.2 * (lat - 45) + 0.1 * h;
export const t2C = (lat, lon, h) => 15 - 0.6 * (lat - 45) + 0.1 * lon + 0.25 * h;
export const lowCentre = (h) => ({ lat: 47, lon: 3 + 0.5 * h });
export const mslHpa = (lat, lon, h) => {
  const c = lowCentre(h);
  const dy = lat - c.lat;
  const dx = (lon - c.lon) * Math.cos((c.lat * Math.PI) / 180);
  return 1013 + 0.3 * (lat - 45) - 20 * Math.exp(-(dx * dx + dy * dy) / (2 * 1.5 * 1.5));
};
export const tccPct = (lat, lon) => 100 * clamp((3 - lon) / 2, 0, 1);
export const bandMmH = (lat) => 2 * Math.exp(-(((lat - 46) / 0.75) ** 2));
// Cumul depuis le début du run (mm), tp du modèle.
export const tpMm = (lat, lon, h) => bandMmH(lat) * h * (1 + h / 12);
export const uPl = (lat, lon, i) => 6 + 2 * i + 0.3 * (lon - 2);
export const vPl = (lat, lon, i) => -2 - i + 0.1 * (lat - 45);
export const tPlC = (lat, lon, i) => 15 - (6.5 * STD_HEIGHT_M[i]) / 1000 - 0.4 * (lat - 45);
export const ghPl = (lat, lon, i) => STD_HEIGHT_M[i] + 2 * (lat - 45);
export const rPl = (lat, lon, i) => (LEVELS[i] === 925 ? 92 : 55);

// Vent en nœuds et direction d'où il vient (météorologique), depuis u (vers l'est) et v (vers le nord).
export function windFrom(u, v) {
  const speedKt = Math.hypot(u, v) * (3600 / 1852);
  let directionDeg = (Math.atan2(-u, -v) * 180) / Math.PI;
  if (directionDeg < 0) directionDeg += 360;
  return { speedKt, directionDeg };
}

// Taux moyen (mm/h) sur l'intervalle qui finit à l'heure h ; la première échéance prend l'intervalle suivant.
export function rateMmH(lat, lon, hours, index) {
  const a = index === 0 ? 0 : index - 1;
  const b = index === 0 ? 1 : index;
  return (tpMm(lat, lon, hours[b]) - tpMm(lat, lon, hours[a])) / (hours[b] - hours[a]);
}

// Plafond au-dessus du sol (sol à 0 m) : humidité → nébulosité (RH − 60) × 2,5 ; premier
// franchissement de 62,5 % entre niveaux, interpolé linéairement.
export function ceilingM(lat, lon) {
  const col = LEVELS.map((p, i) => ({ h: ghPl(lat, lon, i), cover: clamp((rPl(lat, lon, i) - 60) * 2.5, 0, 100) })).sort((x, y) => x.h - y.h);
  for (let i = 0; i < col.length; i++) {
    if (col[i].cover < 62.5) continue;
    if (i === 0 || col[i - 1].cover >= 62.5) return col[i].h;
    return col[i - 1].h + ((62.5 - col[i - 1].cover) / (col[i].cover - col[i - 1].cover)) * (col[i].h - col[i - 1].h);
  }
  return null;
}

export function rateToCode(rate) {
  if (!(rate >= 0.05)) return 0;
  const r = Math.log(Math.min(100, rate) / 0.05) / Math.log(100 / 0.05);
  return Math.max(1, Math.min(255, Math.round(1 + r * 254)));
}
