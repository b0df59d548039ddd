// Corps de script (pilote d'essai) : boîtes à l'écran des étiquettes d'aérodromes, de balises et
// de points de report que la carte montre (image, ancre en haut à gauche, décalage), et les paires
// qui se chevauchent (2 px de tolérance : les images ont une marge transparente).
// Lu sur une carte au repos : une mise en page en cours (noms des terrains relus du fond au repos
// précédent, cartouches refaites) montre encore les anciennes tuiles, dont les images viennent
// d'être retirées ; la lecture attend alors le repos suivant (une minute au plus).
const { state } = await import('./src/js/state.js');
const map = state.map.getMaplibreMap();
const atRest = () => new Promise((resolve) => (map.loaded() ? resolve() : map.once('idle', resolve)));
const layers = ['apt-label-icon', 'nav-label-icon', 'rpp-label-icon'].filter((id) => map.getLayer(id));
function labelBoxes() {
  const feats = map.queryRenderedFeatures({ layers });
  const boxes = [];
  let stale = 0;
  const seen = new Set();
  for (const f of feats) {
    const img = f.properties._img;
    const [lng, lat] = f.geometry.coordinates;
    const key = `${img}@${lng},${lat}`;
    if (seen.has(key)) continue;
    seen.add(key);
    const im = map.style.getImage(img);
    if (!im) {
      stale++;
      continue;
    }
    const w = im.data.width / (im.pixelRatio || 1);
    const h = im.data.height / (im.pixelRatio || 1);
    let off = f.properties._off;
    if (typeof off === 'string') off = JSON.parse(off);
    const p = map.project([lng, lat]);
    const x0 = p.x + (off?.[0] ?? 0), y0 = p.y + (off?.[1] ?? 0);
    boxes.push({ img, x0, y0, x1: x0 + w, y1: y0 + h });
  }
  return { boxes, stale, rendered: feats.length };
}
const until = performance.now() + 60000;
let read;
for (;;) {
  await atRest();
  // Les écouteurs du repos passent d'abord : une nouvelle mise en page peut en partir.
  await new Promise((resolve) => setTimeout(resolve, 0));
  read = labelBoxes();
  if ((read.stale === 0 && map.loaded()) || performance.now() > until) break;
  await new Promise((resolve) => setTimeout(resolve, 100));
}
const { boxes, stale, rendered } = read;
const overlaps = [];
for (let i = 0; i < boxes.length; i++) {
  for (let j = i + 1; j < boxes.length; j++) {
    const a = boxes[i], b = boxes[j];
    if (a.x0 < b.x1 - 2 && b.x0 < a.x1 - 2 && a.y0 < b.y1 - 2 && b.y0 < a.y1 - 2) overlaps.push(`${a.img} × ${b.img}`);
  }
}
// rendered, atRest : pour lire un échec (rien de dessiné, ou carte jamais au repos)
return JSON.stringify({ labels: boxes.length, overlaps, stale, rendered, atRest: map.loaded() });
