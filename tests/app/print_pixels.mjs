// Pixels d'une page PDF rendue par pdftoppm (PPM binaire, 300 DPI : la grille du rendu de page) :
// nombre de pixels proches d'une couleur dans un carré autour d'un point.
//   node tests/app/print_pixels.mjs <page.ppm> <x> <y> <demi-côté> <#rrggbb> [tolérance]
//   node tests/app/print_pixels.mjs <page.ppm> share <#rrggbb> [tolérance]   part (‰) de la page
import { readFileSync } from 'node:fs';

export function readPpm(file) {
  const buf = readFileSync(file);
  let pos = 0;
  const token = () => {
    while (/\s/.test(String.fromCharCode(buf[pos]))) pos++;
    if (buf[pos] === 0x23) while (buf[pos] !== 0x0a) pos++;
    while (/\s/.test(String.fromCharCode(buf[pos]))) pos++;
    const start = pos;
    while (!/\s/.test(String.fromCharCode(buf[pos]))) pos++;
    return buf.subarray(start, pos).toString('latin1');
  };
  if (token() !== 'P6') throw new Error('PPM P6 attendu');
  const width = Number(token());
  const height = Number(token());
  token();
  pos++;
  return { width, height, data: buf.subarray(pos) };
}

const rgb = (hex) => [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16));

export function countNear(img, x0, y0, x1, y1, hex, tol) {
  const [r, g, b] = rgb(hex);
  let n = 0;
  for (let y = Math.max(0, y0); y < Math.min(img.height, y1); y++) {
    for (let x = Math.max(0, x0); x < Math.min(img.width, x1); x++) {
      const i = (y * img.width + x) * 3;
      if (Math.abs(img.data[i] - r) <= tol && Math.abs(img.data[i + 1] - g) <= tol && Math.abs(img.data[i + 2] - b) <= tol) n++;
    }
  }
  return n;
}

if (process.argv[1]?.endsWith('print_pixels.mjs')) {
  const [file, a, ...rest] = process.argv.slice(2);
  const img = readPpm(file);
  if (a === 'share') {
    const [hex, tol = '24'] = rest;
    console.log(Math.round((countNear(img, 0, 0, img.width, img.height, hex, Number(tol)) * 1000) / (img.width * img.height)));
  } else {
    const [y, half, hex, tol = '40'] = rest;
    const x = Math.round(Number(a));
    const yy = Math.round(Number(y));
    const h = Number(half);
    console.log(countNear(img, x - h, yy - h, x + h + 1, yy + h + 1, hex, Number(tol)));
  }
}
