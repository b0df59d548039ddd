// Habillage du cadre d'une page imprimée : en-tête, avertissement de la marge du bas, échelle
// graphique, et coins des cartes de l'échelle et de la légende.
import { state } from '../state.js';
import { PRINT_Z_OSM } from '../config.js';
import { tileResolution } from '../utils/geo.js';
import { getPrintSourceLabel } from './PrintSource.js';
import { mmToPrintPx } from './PrintSymbolSizes.js';
import { scaleBarChoice, frenchNumber } from './printGeometry.js';
import { usableArea } from './PrintLayers.js';
import { placeCards } from './cardPlacement.js';

// Avertissement dans la marge du bas, en rouge.
export function drawNote(ctx, tr, text) {
  ctx.save();
  ctx.font = `${Math.round(mmToPrintPx(2.4))}px "Barlow Condensed"`;
  ctx.fillStyle = '#b91c1c';
  ctx.textAlign = 'left';
  ctx.textBaseline = 'middle';
  ctx.fillText(text, tr.margin, tr.pageH - tr.margin / 2);
  ctx.restore();
}

export function drawHeader(ctx, tr, scale, pageNum, totalPages) {
  const size = Math.round(mmToPrintPx(2.5));
  const y = mmToPrintPx(2.5) + (tr.margin - mmToPrintPx(2.5)) / 2;
  ctx.save();
  ctx.font = `${size}px "Barlow Condensed"`;
  ctx.fillStyle = '#444';
  ctx.textBaseline = 'middle';
  const name = state.currentNavName && String(state.currentNavName).trim() ? String(state.currentNavName) : 'Skarvel';
  ctx.textAlign = 'left';
  ctx.fillText(['Skarvel', name, `1:${frenchNumber(scale)}`, getPrintSourceLabel(state.mapSource)].join('  ·  '), tr.margin, y);
  ctx.textAlign = 'right';
  ctx.fillText(`${pageNum}/${totalPages}`, tr.pageW - tr.margin, y);
  ctx.textAlign = 'center';
  ctx.fillText(new Date().toLocaleDateString('fr-FR'), tr.pageW / 2, y);
  ctx.restore();
}

// Échelle graphique en deux barres, milles nautiques puis kilomètres, dans une carte au coin bas
// gauche de la zone utile. layout seul (sans dessin) quand draw est faux : sa boîte.
// Carte de l'échelle ; `at` : son coin haut gauche (coin bas gauche de la zone utile sinon).
export function scaleBar(ctx, tr, bounds, draw = true, at = null) {
  const meanLat = (bounds.nw.lat + bounds.se.lat) / 2;
  const pxPerNm = (1852 / tileResolution(PRINT_Z_OSM, meanLat)) * tr.tpxX;
  const mm = mmToPrintPx;
  const fs = mm(2.4);
  ctx.save();
  ctx.font = `500 ${fs}px "Barlow Condensed"`;
  const fmt = (v) => frenchNumber(v, 2);
  const rows = [
    { bar: scaleBarChoice(pxPerNm), unit: 'NM' },
    { bar: scaleBarChoice(pxPerNm / 1.852), unit: 'km' },
  ];
  const pad = mm(1.6);
  const rowH = fs + mm(0.9) + mm(1.2);
  const gap = mm(1.4);
  const half0 = ctx.measureText('0').width / 2;
  const w = Math.max(...rows.map((r) => pad + half0 + r.bar.lengthPx + ctx.measureText(fmt(r.bar.totalNm)).width / 2 + mm(0.8) + ctx.measureText(r.unit).width + pad));
  const h = pad + rowH * 2 + gap + pad;
  const x = at ? at.x : tr.margin + mm(2);
  const y = at ? at.y : tr.margin + tr.usableH - mm(2) - h;
  const box = { x0: x, y0: y, x1: x + w, y1: y + h };
  if (!draw) {
    ctx.restore();
    return box;
  }
  ctx.fillStyle = 'rgba(255,255,255,0.88)';
  ctx.strokeStyle = 'rgba(0,0,0,0.25)';
  ctx.lineWidth = mm(0.15);
  ctx.beginPath();
  ctx.roundRect ? ctx.roundRect(x, y, w, h, mm(1)) : ctx.rect(x, y, w, h);
  ctx.fill();
  ctx.stroke();
  const bx = x + pad + half0;
  rows.forEach(({ bar, unit }, r) => {
    const by = y + pad + fs + mm(0.9) + r * (rowH + gap);
    const seg = bar.lengthPx / bar.segments;
    for (let i = 0; i < bar.segments; i++) {
      ctx.fillStyle = i % 2 === 0 ? '#1d2733' : '#fff';
      ctx.fillRect(bx + i * seg, by, seg, mm(1.2));
      ctx.fillStyle = '#1d2733';
      ctx.fillRect(bx + i * seg - mm(0.075), by - mm(0.5), mm(0.15), mm(0.5));
    }
    ctx.fillRect(bx + bar.lengthPx - mm(0.075), by - mm(0.5), mm(0.15), mm(0.5));
    ctx.strokeStyle = '#1d2733';
    ctx.strokeRect(bx, by, bar.lengthPx, mm(1.2));
    ctx.fillStyle = '#1d2733';
    ctx.textAlign = 'center';
    ctx.textBaseline = 'alphabetic';
    for (const l of bar.labels) ctx.fillText(fmt(l.nm), bx + l.index * seg, by - mm(0.6));
    ctx.textAlign = 'left';
    ctx.fillText(unit, bx + bar.lengthPx + ctx.measureText(fmt(bar.totalNm)).width / 2 + mm(0.8), by - mm(0.6));
  });
  ctx.restore();
  return box;
}

export const cornerOf = (card) => (card ? { x: card.box.x0, y: card.box.y0 } : null);

// Coins des cartes de l'échelle (bas gauche d'habitude) et de la légende (bas droit).
export function placedCards(ctx, tr, bounds, furniture, entries, obstacles) {
  const scale = scaleBar(ctx, tr, bounds, false);
  const legend = furniture ? furniture.legendSize(ctx, entries) : null;
  const cards = [{ id: 'scale', w: scale.x1 - scale.x0, h: scale.y1 - scale.y0, corner: 'bl' }];
  if (legend) cards.push({ id: 'legend', w: legend.w, h: legend.h, corner: 'br' });
  return placeCards(usableArea(tr), cards, obstacles, { inset: mmToPrintPx(2) });
}
