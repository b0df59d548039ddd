// Espaces aériens d'une page imprimée : remplissage, bande intérieure, limite, bandes des zones
// réglementées, puis leurs étiquettes (piles de cartouches sur le fond OpenTopoMap, étiquettes
// de la carte ailleurs), rangées pour la pose sans chevauchement.
import {
  mmToPrintPx, PRINT_LABEL_SCALE, PRINT_LINE_SCALE, PRINT_REFERENCE_SCALE, rotatedBounds,
} from './PrintSymbolSizes.js';
import { LABEL_PRIORITY } from './PrintLabels.js';
import { insetZoneLabelOptions, projectedRings } from './zoneLabelInset.js';
import { finite, ringsOf, tracePath, cssSize, drawImageCentered, safe } from './PrintLayerKit.js';

const STACK_TYPES = new Set(['CTR', 'TMA', 'CTA', 'ATZ', 'MATZ', 'RESTRICTED', 'DANGER', 'PROHIBITED', 'TRA', 'TSA', 'TMZ', 'RMZ']);
const INNER_BAND_TYPES = new Set(['TMA', 'CTA', 'CTR', 'ATZ', 'MATZ']);

// --- Espaces aériens ---

export function drawAirspaces(ctx, tr, features, b, o) {
  for (const f of features) {
    const rings = ringsOf(f?.geometry);
    if (!rings.length) continue;
    const p = f.properties ?? {};
    const st = safe(b.styleAirspace, f) ?? {};
    const color = st.color ?? '#1d4ed8';
    ctx.save();
    if (st.fillOpacity > 0) {
      ctx.globalAlpha = st.fillOpacity;
      ctx.fillStyle = st.fillColor ?? color;
      for (const r of rings) tracePath(ctx, tr, r, true), ctx.fill();
      ctx.globalAlpha = 1;
    }
    const cls = String(p.class ?? '').toUpperCase();
    const type = String(p.type ?? '').toUpperCase();
    if (cls === 'D' || INNER_BAND_TYPES.has(type)) {
      ctx.strokeStyle = '#00008b';
      ctx.globalAlpha = 0.12;
      ctx.lineWidth = Math.max(1, 14 * PRINT_LINE_SCALE);
      ctx.lineCap = 'butt';
      ctx.lineJoin = 'round';
      for (const r of rings) tracePath(ctx, tr, r, true), ctx.stroke();
      ctx.globalAlpha = 1;
    }
    ctx.strokeStyle = color;
    ctx.lineWidth = (st.weight ?? 1.5) * PRINT_LINE_SCALE;
    ctx.lineCap = st.lineCap ?? 'butt';
    ctx.lineJoin = 'round';
    const dash = Array.isArray(st.dashArray) ? st.dashArray
      : typeof st.dashArray === 'string' ? st.dashArray.split(/[ ,]+/).map(Number).filter(finite) : [];
    ctx.setLineDash(dash.map((d) => d * PRINT_LINE_SCALE));
    for (const r of rings) tracePath(ctx, tr, r, true), ctx.stroke();
    ctx.restore();
  }
  if (o.aspFilters?.RESTRICTED !== false && typeof b.restrictedBands === 'function') {
    const bands = safe(b.restrictedBands, features)?.features ?? [];
    ctx.save();
    ctx.fillStyle = '#b32614';
    ctx.globalAlpha = 0.25;
    for (const band of bands) {
      if (band?.properties?.rT !== 'f') continue;
      const rings = ringsOf(band.geometry);
      if (!rings.length) continue;
      ctx.beginPath();
      for (const r of rings) tracePath(ctx, tr, r, true, false);
      ctx.fill('evenodd');
    }
    ctx.restore();
  }
  if (o.visible('asp_label')) drawAirspaceLabels(ctx, tr, features, b, o);
}

// Rang d'un espace : cartouche d'un espace que la route traverse avant les autres.
const aspPriority = (o, f) => (o.crossed(f) ? LABEL_PRIORITY.major : LABEL_PRIORITY.other);

function drawAirspaceLabels(ctx, tr, features, b, o) {
  if (o.mapSource === 'aip') {
    if (typeof b.groupAirspaceStacks !== 'function' || typeof b.buildAspLabelCanvas !== 'function') return;
    const shown = features.filter((f) => STACK_TYPES.has(String(f?.properties?.type ?? '').toUpperCase())
      && (!b.getFilterCategory || o.aspFilters?.[b.getFilterCategory(f)] !== false));
    for (const stack of safe(b.groupAirspaceStacks, shown) ?? []) {
      const c = safe(b.geoCenter, stack[0]?.geometry);
      if (!c) continue;
      const width = (safe(b.aspLabelWidthPx, o.zoom, c[0]) ?? 0) * (o.scale / PRINT_REFERENCE_SCALE);
      if (!(width > 0)) continue;
      const canvas = safe(b.buildAspLabelCanvas, stack.map((f) => f.properties ?? {}), width);
      if (!canvas) continue;
      const p = tr.toPx(c[0], c[1]);
      const w = canvas.width, h = canvas.height;
      o.labels.push({
        priority: stack.some((f) => o.crossed(f)) ? LABEL_PRIORITY.major : LABEL_PRIORITY.other,
        order: 2,
        variants: [{
          w, h,
          positions: [{ x: p.x - w / 2, y: p.y - h / 2 }, { x: p.x - w / 2, y: p.y - h * 1.5 }, { x: p.x - w / 2, y: p.y + h / 2 }],
          draw: (g, q) => drawImageCentered(g, canvas, { x: q.x + w / 2, y: q.y + h / 2 }, w, h),
          text: String(stack[0]?.properties?.name ?? ''),
        }],
      });
    }
    return;
  }
  const k = PRINT_LABEL_SCALE.asp_label;
  const placements = safe(b.aspLabelPlacements, { features, projectFn: (lat, lng) => tr.toPx(lat, lng), scale: k }) ?? [];
  for (const pl of placements) {
    const { w, h } = cssSize(pl.canvas);
    if (!w || !h) continue;
    const W = w * k, H = h * k;
    const deg = (c) => (pl.isCircle ? 0 : (c.angleRad * 180) / Math.PI);
    const given = Array.isArray(pl.options) && pl.options.length ? pl.options : [{ cx: pl.cx, cy: pl.cy, angleRad: pl.angleRad }];
    // l'étiquette reste dans sa zone, sans couper sa limite
    const options = insetZoneLabelOptions(given.map((c) => (pl.isCircle ? { ...c, angleRad: 0 } : c)), {
      W, H, rings: projectedRings(pl.feature?.geometry, (lat, lng) => tr.toPx(lat, lng)), gap: mmToPrintPx(0.6), circle: Boolean(pl.isCircle),
    });
    o.labels.push({
      priority: pl.feature ? aspPriority(o, pl.feature) : LABEL_PRIORITY.other,
      order: 2,
      variants: [{
        boxes: options.map((c) => ({ ...rotatedBounds(c.cx, c.cy, W, H, deg(c)), pos: c })),
        draw: (g, c) => drawImageCentered(g, pl.canvas, { x: c.cx, y: c.cy }, W, H, deg(c)),
        text: String(pl.feature?.properties?.name ?? ''),
      }],
    });
  }
}
