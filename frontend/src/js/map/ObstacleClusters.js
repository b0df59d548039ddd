// Regroupement des obstacles voisins à l'écran (ou sur le papier) : un symbole par groupe, porté
// par l'obstacle le plus haut et étiqueté de son altitude.
import { obstacleAltitudeFt, isHighObstacle } from './ObstacleIcons.js';

export const OBSTACLE_CLUSTER_RADIUS_PX = 30;
export const OBSTACLE_CLUSTER_RADIUS_MM = 3.2;

export function clusterObstacles(features, { project, radiusPx = OBSTACLE_CLUSTER_RADIUS_PX } = {}) {
  if (!Array.isArray(features) || typeof project !== 'function') return [];
  const points = [];
  features.forEach((f, index) => {
    const c = f?.geometry?.coordinates;
    if (!Array.isArray(c) || c.length < 2) return;
    const p = project(c[1], c[0]);
    if (!p || !Number.isFinite(p.x) || !Number.isFinite(p.y)) return;
    const props = f.properties ?? {};
    points.push({ lng: c[0], lat: c[1], x: p.x, y: p.y, alt: obstacleAltitudeFt(props), high: isHighObstacle(props), index, used: false });
  });
  const altKey = (p) => (p.alt === null ? -Infinity : p.alt);
  points.sort((a, b) => altKey(b) - altKey(a) || a.x - b.x || a.y - b.y || a.index - b.index);
  const side = Math.max(1, radiusPx);
  const r2 = radiusPx * radiusPx;
  const grid = new Map();
  const cellKey = (cx, cy) => `${cx}|${cy}`;
  for (const p of points) {
    p.cx = Math.trunc(p.x / side);
    p.cy = Math.trunc(p.y / side);
    const k = cellKey(p.cx, p.cy);
    if (!grid.has(k)) grid.set(k, []);
    grid.get(k).push(p);
  }
  const groups = [];
  for (const carrier of points) {
    if (carrier.used) continue;
    carrier.used = true;
    let count = 1;
    let high = carrier.high;
    for (let dx = -1; dx <= 1; dx += 1) {
      for (let dy = -1; dy <= 1; dy += 1) {
        for (const q of grid.get(cellKey(carrier.cx + dx, carrier.cy + dy)) ?? []) {
          if (q.used) continue;
          const ddx = q.x - carrier.x;
          const ddy = q.y - carrier.y;
          if (ddx * ddx + ddy * ddy > r2) continue;
          q.used = true;
          count += 1;
          high = high || q.high;
        }
      }
    }
    groups.push({ lng: carrier.lng, lat: carrier.lat, count, altFt: carrier.alt, high });
  }
  return groups;
}

export function obstacleClusterLabel(group) {
  const alt = group?.altFt;
  return alt === null || alt === undefined ? '' : `${alt} ft`;
}

export function obstacleClusterFeatureCollection(groups) {
  return {
    type: 'FeatureCollection',
    features: (groups ?? []).map((g) => {
      const properties = { _high: g.high ? 1 : 0 };
      if (g.altFt !== null && g.altFt !== undefined) properties._altFt = g.altFt;
      properties._label = obstacleClusterLabel(g);
      return { type: 'Feature', geometry: { type: 'Point', coordinates: [g.lng, g.lat] }, properties };
    }),
  };
}
