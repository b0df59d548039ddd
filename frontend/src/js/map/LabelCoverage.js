// Les étiquettes construites pour une emprise élargie à un zoom couvrent-elles encore la vue ?

const finite = (v) => typeof v === 'number' && Number.isFinite(v);
const KEYS = ['south', 'north', 'west', 'east'];

export function boundsContain(outer, inner) {
  if (!outer || !inner) return false;
  if (!KEYS.every((k) => finite(outer[k]) && finite(inner[k]))) return false;
  if (outer.west > outer.east || inner.west > inner.east) return false;
  return inner.south >= outer.south && inner.north <= outer.north && inner.west >= outer.west && inner.east <= outer.east;
}

export function labelCoverageIsValid(memo, view) {
  if (!memo || !view || !finite(memo.zoom) || !finite(view.zoom)) return false;
  if (Math.abs(memo.zoom - view.zoom) > 1e-6) return false;
  if (memo.cleared) return true;
  return boundsContain(memo.bounds, view.bounds);
}
