// Relecture d'une page de carte imprimée, à part du programme : mots de la couche de texte
// (pdftotext -bbox), positions attendues par les formules Web Mercator écrites ici, déclinaison
// du modèle WMM lue par la bibliothèque geomagnetism, pixels de la page rendue à 300 DPI.
//   node tests/app/print_chart_read.mjs <page.pdf> <n° de page> <page.ppm> <attendu.json> <sortie.json>
// attendu.json : {bounds: {nw, se}, wMM, hMM, points: {nom: {lat, lng}}}
// Sortie : mots, chevauchements, écarts, comptes de pixels ; le script shell décide.
import { execFileSync } from 'node:child_process';
import { readFileSync, writeFileSync } from 'node:fs';
import geomagnetism from 'geomagnetism';
import { readPpm, countNear } from './print_pixels.mjs';

const [pdf, pageNo, ppm, expectFile, outFile] = process.argv.slice(2);
const expect = JSON.parse(readFileSync(expectFile, 'utf8'));
const { bounds, wMM, hMM } = expect;
const PX = 300 / 25.4;
const margin = Math.round(10 * PX);
const usableW = Math.round(wMM * PX) - 2 * margin;
const usableH = Math.round(hMM * PX) - 2 * margin;

// Web Mercator, tuiles de 256 px au zoom 11.
const N = 256 * 2 ** 11;
const merc = (lat, lng) => {
  const phi = (lat * Math.PI) / 180;
  return { x: ((lng + 180) / 360) * N, y: ((1 - Math.log(Math.tan(phi) + 1 / Math.cos(phi)) / Math.PI) / 2) * N };
};
const A = merc(bounds.nw.lat, bounds.nw.lng);
const B = merc(bounds.se.lat, bounds.se.lng);
const toPx = (lat, lng) => {
  const p = merc(lat, lng);
  return { x: margin + ((p.x - A.x) * usableW) / (B.x - A.x), y: margin + ((p.y - A.y) * usableH) / (B.y - A.y) };
};
const fromPx = (x, y) => {
  const mx = A.x + ((x - margin) * (B.x - A.x)) / usableW;
  const my = A.y + ((y - margin) * (B.y - A.y)) / usableH;
  return { lat: (Math.atan(Math.sinh(Math.PI * (1 - (2 * my) / N))) * 180) / Math.PI, lng: (mx / N) * 360 - 180 };
};

// Mots de la page : boîtes en points PDF → pixels 300 DPI.
const html = execFileSync('pdftotext', ['-bbox', '-f', pageNo, '-l', pageNo, pdf, '-']).toString('utf8');
const words = [...html.matchAll(/<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)<\/word>/g)]
  .map((m) => ({ text: m[5], x0: (m[1] * 300) / 72, y0: (m[2] * 300) / 72, x1: (m[3] * 300) / 72, y1: (m[4] * 300) / 72 }));
const inFrame = (w) => w.x0 >= margin - 1 && w.y0 >= margin - 1 && w.x1 <= margin + usableW + 1 && w.y1 <= margin + usableH + 1;
const labels = words.filter(inFrame);
// Chevauchements entre mots (1 px de tolérance : les mots d'une même étiquette se suivent)
const overlaps = [];
for (let i = 0; i < labels.length; i++) {
  for (let j = i + 1; j < labels.length; j++) {
    const a = labels[i], b = labels[j];
    if (a.x0 < b.x1 - 1 && b.x0 < a.x1 - 1 && a.y0 < b.y1 - 1 && b.y0 < a.y1 - 1) overlaps.push(`${a.text} × ${b.text}`);
  }
}
// Étiquettes des points nommés : mot trouvé, distance de sa boîte au point calculé (mm), et
// recouvrement du symbole de 5,5 mm centré sur le point.
const points = {};
for (const [name, ll] of Object.entries(expect.points ?? {})) {
  const p = toPx(ll.lat, ll.lng);
  const w = labels.find((x) => x.text === name);
  const s = (5.5 * PX) / 2;
  points[name] = w ? {
    found: true,
    distMm: Math.hypot(Math.max(w.x0 - p.x, 0, p.x - w.x1), Math.max(w.y0 - p.y, 0, p.y - w.y1)) / PX,
    onSymbol: w.x0 < p.x + s && p.x - s < w.x1 && w.y0 < p.y + s && p.y - s < w.y1,
  } : { found: false };
}

const img = readPpm(ppm);
// Couleur du rectangle de placement (#ffcc00) dans le cadre.
const yellow = countNear(img, margin + 2, margin + 2, margin + usableW - 2, margin + usableH - 2, '#ffcc00', 14);
// Parallèles du graticule : part de pixels sombres le long de la rangée calculée et à 12 px de là.
const dark = (y) => countNear(img, margin + 30, Math.round(y), margin + usableW - 30, Math.round(y) + 1, '#1d2733', 70) / (usableW - 60);
const parallels = [];
for (let k = Math.ceil(bounds.se.lat * 2); k / 2 <= bounds.nw.lat; k++) {
  const y = toPx(k / 2, bounds.nw.lng).y;
  if (y < margin + 40 || y > margin + usableH - 40) continue;
  // ±2 px (0,17 mm) : rééchantillonnage de la page par pdftoppm
  parallels.push({ lat: k / 2, y, on: Math.max(dark(y - 2), dark(y - 1), dark(y), dark(y + 1), dark(y + 2)), off: dark(y + 12) });
}
// Isogones : le long de la rangée du milieu, déclinaison entière cherchée par dichotomie.
const model = geomagnetism.model(new Date(), { allowOutOfBoundsModel: true });
const decl = (x, y) => {
  const ll = fromPx(x, y);
  return model.point([ll.lat, ll.lng]).decl;
};
const isogones = [];
for (const yRow of [margin + usableH * 0.3, margin + usableH * 0.5, margin + usableH * 0.7]) {
  const xs = [];
  const step = 40;
  for (let x = margin; x + step <= margin + usableW; x += step) {
    const d0 = decl(x, yRow), d1 = decl(x + step, yRow);
    const level = Math.floor(Math.max(d0, d1));
    if (level <= Math.min(d0, d1) || level > Math.max(d0, d1)) continue;
    let lo = x, hi = x + step;
    for (let i = 0; i < 30; i++) {
      const mid = (lo + hi) / 2;
      if ((decl(lo, yRow) - level) * (decl(mid, yRow) - level) <= 0) hi = mid;
      else lo = mid;
    }
    xs.push({ level, x: (lo + hi) / 2 });
  }
  for (const { level, x } of xs) {
    // tireté de 3 mm, blanc de 1,5 mm : une fenêtre de 8 mm en hauteur tombe sur des traits
    const h = Math.round(4 * PX);
    isogones.push({ level, x, y: yRow, violet: countNear(img, Math.round(x) - 5, Math.round(yRow) - h, Math.round(x) + 6, Math.round(yRow) + h, '#7b2d8e', 45) });
  }
}

writeFileSync(outFile, JSON.stringify({ words: labels.length, overlaps, points, yellow, parallels, isogones }, null, 1));
