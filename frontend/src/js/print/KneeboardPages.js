// Pages PDF du kneeboard (A5 portrait, mm, Courier) dessinées en texte et traits vectoriels :
// datacard, fréquences radio, météo, NOTAM (et page d'erreur), page aérodrome. Noir sur blanc,
// grilles grises fines, peu d'aplats. Positions en mm depuis le coin haut-gauche (lignes de base).
import { pdfSafe, fNm, f3, fMS, fHM, fAlt, fThousands, headingColumnTitle } from './KneeboardModel.js';

export const PAGE = Object.freeze({ w: 148, h: 210, M: 7, W: 134, bottom: 203 });
const { M, W } = PAGE;
export const INK = [20, 24, 31];
export const GRID = [150, 156, 162];
export const MUTE = [107, 113, 120];
export const HEAD = [236, 238, 240];
const BODY = [40, 44, 51];
const ERR = { fill: [255, 244, 244], border: [220, 160, 160], text: [170, 60, 70] };
const CAT_COLORS = { VFR: [34, 197, 94], MVFR: [168, 85, 247], IFR: [239, 68, 68], LIFR: [185, 28, 28] };
const UNKNOWN_CAT = [148, 163, 184];

function font(doc, size, style = 'normal', color = INK) {
  doc.setFont(doc.__kbFamily ?? 'courier', style);
  doc.setFontSize(size);
  doc.setTextColor(...color);
}

// Le texte perd des caractères à la fin jusqu'à tenir dans la largeur.
export function fit(doc, text, width) {
  let s = String(text ?? '');
  while (s && doc.getTextWidth(s) > width) s = s.slice(0, -1);
  return s;
}

function box(doc, x, y, w, h, { fill = null, stroke = INK, lw = 0.3 } = {}) {
  doc.setLineWidth(lw);
  doc.setDrawColor(...stroke);
  if (fill) {
    doc.setFillColor(...fill);
    doc.rect(x, y, w, h, 'FD');
  } else doc.rect(x, y, w, h, 'S');
}

function line(doc, x0, y0, x1, y1, color = GRID, lw = 0.2) {
  doc.setLineWidth(lw);
  doc.setDrawColor(...color);
  doc.line(x0, y0, x1, y1);
}

// --- Datacard ---

const LOG_COLS = [['#', 7], ['WAYPOINT', 28], ['ALT', 12], ['Hdg°M', 12], ['Dist', 11], ['ETE', 12], ['ETO', 12], ['ATO', 12], ['NOTES', 28]];

// Hauteur d'une rangée du log selon sa position et le nombre de rangées.
export const logRowHeight = (top, rows) => Math.min(7, Math.max(4.5, (210 - 15 - 5 - top) / rows));

function cellBand(doc, y, cells) {
  const h = 9;
  box(doc, M, y, W, h);
  let x = M;
  cells.forEach(([label, frac, value, bold], i) => {
    const w = W * frac;
    if (i > 0) line(doc, x, y, x, y + h);
    font(doc, 5.5, 'normal', MUTE);
    doc.text(pdfSafe(label), x + 2, y + 3.2);
    if (value) {
      font(doc, 7.5, bold ? 'bold' : 'normal');
      doc.text(fit(doc, pdfSafe(value), w - 3), x + 2, y + h - 2.2);
    }
    x += w;
  });
  return y + h;
}

function signedKt(v) {
  const r = Math.round(v);
  return `${r > 0 ? '+' : r < 0 ? '-' : ''}${Math.abs(r)} kt`;
}

function drawAerodromeTable(doc, y, model) {
  const widths = [16, 22, 24, 24, 24, 24];
  const heads = ['TERR', 'ICAO', 'GND', 'TWR', 'ATIS', 'RWY'];
  const rows = [['DEP', model.dep], ['ARR', model.arr], ['ALTN', model.altn]];
  const totalW = widths.reduce((a, b) => a + b, 0);
  box(doc, M, y, totalW, 5, { fill: HEAD });
  font(doc, 6, 'bold', MUTE);
  let x = M;
  heads.forEach((h, i) => {
    doc.text(h, x + widths[i] / 2, y + 3.6, { align: 'center' });
    x += widths[i];
  });
  const top = y;
  y += 5;
  for (const [role, s] of rows) {
    const vals = [role, s?.icao, s?.gnd, s?.twr, s?.atis, s?.rwy];
    x = M;
    vals.forEach((v, i) => {
      font(doc, 7, i === 1 ? 'bold' : 'normal', i === 0 ? MUTE : INK);
      doc.text(fit(doc, pdfSafe(v ?? ''), widths[i] - 3), x + widths[i] / 2, y + 4.2, { align: 'center' });
      x += widths[i];
    });
    y += 6;
    if (role !== 'ALTN') line(doc, M, y, M + totalW, y);
  }
  x = M;
  for (let i = 0; i + 1 < widths.length; i++) {
    x += widths[i];
    line(doc, x, top + 5, x, y);
  }
  box(doc, M, top, totalW, y - top);
  return y;
}

function altnArrow(doc, cx, cy) {
  doc.setDrawColor(...MUTE);
  doc.setFillColor(...MUTE);
  doc.setLineWidth(0.3);
  doc.line(cx - 1.4, cy - 1, cx - 1.4, cy + 1);
  doc.line(cx - 1.4, cy + 1, cx + 1.4, cy + 1);
  doc.triangle(cx + 1.4, cy + 0.3, cx + 1.4, cy + 1.7, cx + 2.4, cy + 1, 'F');
}

function drawNavLog(doc, y, model) {
  const wps = model.waypoints ?? [];
  const hasAltn = Boolean(model.altnLeg);
  const rows = wps.length + (hasAltn ? 1 : 0);
  const rh = logRowHeight(y, rows);
  const xs = [];
  let x = M;
  for (const [, w] of LOG_COLS) { xs.push(x); x += w; }
  const colX = (name) => xs[LOG_COLS.findIndex(([n]) => n === name)];
  const colW = (name) => LOG_COLS.find(([n]) => n === name)[1];
  box(doc, M, y, W, 5, { fill: HEAD });
  font(doc, 6, 'bold', MUTE);
  LOG_COLS.forEach(([n, w], i) => {
    if (n === 'WAYPOINT' || n === 'NOTES') doc.text(n, xs[i] + 1.5, y + 3.6);
    else doc.text(n === 'Hdg°M' ? headingColumnTitle(model) : n, xs[i] + w / 2, y + 3.6, { align: 'center' });
    if (i > 0) line(doc, xs[i], y, xs[i], y + 5);
  });
  y += 5;
  const half = rh / 2;
  const chev = half * 0.5;
  const top = y;
  const bodyH = rh * rows;
  if (hasAltn) {
    doc.setFillColor(247, 248, 249);
    const ry = top + rh * wps.length;
    doc.rect(M, ry, colW('#') + colW('WAYPOINT'), rh, 'F');
    doc.rect(colX('ETO'), ry, W - (colX('ETO') - M), rh, 'F');
  }
  // verticales
  LOG_COLS.forEach(([n], i) => {
    if (i === 0) return;
    if (n === 'ALT') {
      line(doc, xs[i], top, xs[i], top + half);
      line(doc, xs[i], top + bodyH - half, xs[i], top + bodyH);
    } else line(doc, xs[i], top, xs[i], top + bodyH);
  });
  // horizontales : niveau point et niveau branche
  for (let k = 1; k < rows; k++) {
    const yy = top + k * rh;
    line(doc, M, yy, colX('ALT') - chev, yy);
    line(doc, colX('ETO'), yy, M + W, yy);
  }
  for (let k = 0; k < rows; k++) {
    const yy = top + k * rh + half;
    line(doc, colX('ALT'), yy, colX('ETO'), yy);
  }
  box(doc, M, top, W, bodyH);
  const vorLines = rh >= 6.5 ? 2 : 1;
  const drawVors = (vors, rowTop) => {
    font(doc, 5.6, 'normal');
    const list = (vors ?? []).slice(0, vorLines).map(pdfSafe);
    const mid = rowTop + half;
    list.forEach((v, i) => {
      const yy = list.length === 1 ? mid + 1 : mid + (i === 0 ? -0.3 : 2.3);
      doc.text(fit(doc, v, colW('NOTES') - 2), colX('NOTES') + 1.5, yy);
    });
  };
  wps.forEach((w, k) => {
    const rowTop = top + k * rh;
    const base = rowTop + half + 1.2;
    font(doc, 7, 'normal', MUTE);
    doc.text(String(w.idx), colX('#') + colW('#') / 2, base, { align: 'center' });
    font(doc, 7, 'normal', INK);
    doc.text(fit(doc, pdfSafe(w.name), 25), colX('WAYPOINT') + 1.5, base);
    drawVors(w.vors, rowTop);
  });
  const legText = (k, alt, hdg, dist, ete) => {
    const yy = top + k * rh + 1.3;
    const mid = (n) => colX(n) + colW(n) / 2;
    font(doc, 7, 'normal');
    if (alt !== '') doc.text(alt, mid('ALT'), yy, { align: 'center' });
    font(doc, 7, 'bold');
    doc.text(hdg, mid('Hdg°M'), yy, { align: 'center' });
    font(doc, 7, 'normal');
    doc.text(dist, mid('Dist'), yy, { align: 'center' });
    doc.text(ete, mid('ETE'), yy, { align: 'center' });
    doc.setDrawColor(...GRID);
    doc.setLineWidth(0.2);
    const bx = colX('ALT');
    const by = top + k * rh;
    doc.line(bx, by - half, bx - chev, by);
    doc.line(bx - chev, by, bx, by + half);
  };
  wps.forEach((w, k) => {
    if (k === 0) return;
    legText(k, fAlt(w.legAltFt), f3(w.hdg), fNm(w.distNm), w.unflyable ? 'XWIND' : fMS(w.eteMin));
  });
  if (hasAltn) {
    const k = wps.length;
    const rowTop = top + k * rh;
    altnArrow(doc, colX('#') + colW('#') / 2, rowTop + half - 0.5);
    font(doc, 7, 'normal');
    doc.text(fit(doc, pdfSafe(`ALTN ${model.altn?.icao ?? ''}`.trim()), 25), colX('WAYPOINT') + 1.5, rowTop + half + 1.2);
    drawVors(model.altnVors, rowTop);
    legText(k, '', f3(model.altnLeg.hdg), fNm(model.altnLeg.distNm), fMS(model.altnLeg.eteMin));
  }
  return { top: top - 5, bottom: top + bodyH, rowHeight: rh, vorLines };
}

// Paragraphe NOTES : fréquences et points de report annotés.
export function notesParagraph(model) {
  const items = [];
  for (const f of model.freqs ?? []) {
    const s = ['COM', f.label, f.freq].filter((x) => x).join(' ');
    if (s !== 'COM') items.push(f.note ? `${s} (${f.note})` : s);
  }
  for (const r of model.reps ?? []) {
    const s = ['REP', r.code, r.label].filter((x) => x).join(' ');
    if (s !== 'REP') items.push(r.note ? `${s} (${r.note})` : s);
  }
  return items.join('   ·   ');
}

const litres = (v) => (typeof v === 'number' && Number.isFinite(v) ? `${Math.round(v)} L` : '____');

export function drawDatacard(doc, model) {
  let y = M;
  doc.setLineWidth(0.3);
  box(doc, M, y, W, 11);
  box(doc, M, y, 22, 11, { fill: HEAD });
  font(doc, 7.5, 'bold');
  doc.text('DATA', M + 11, y + 4.6, { align: 'center' });
  doc.text('CARD', M + 11, y + 8.6, { align: 'center' });
  font(doc, 6, 'normal', MUTE);
  doc.text('NAV', M + 24, y + 3.5);
  font(doc, 8.5, 'bold');
  doc.text(fit(doc, pdfSafe(model.navName), 76), M + 24, y + 8.6);
  line(doc, M + W - 34, y, M + W - 34, y + 11);
  font(doc, 6, 'normal', MUTE);
  doc.text('DATE', M + W - 32, y + 3.5);
  font(doc, 8);
  doc.text(pdfSafe(model.date), M + W - 32, y + 8.6);
  y += 11;
  y = cellBand(doc, y, [['AVION', 0.5, [model.immat, model.type].filter((s) => s).join('  '), true], ['PILOTE', 0.5, model.pilot, false]]);
  const gs = [];
  if (model.gsAvgKt !== null && model.gsAvgKt !== undefined) gs.push(`${Math.round(model.gsAvgKt)} kt`);
  if (model.fuel?.consoLph) gs.push(`${Math.round(model.fuel.consoLph)} L/h`);
  if (model.headwindKt !== null && model.headwindKt !== undefined) gs.push(signedKt(model.headwindKt));
  y = cellBand(doc, y, [['GS · CONSO · HW', 0.5, gs.join(' · '), true], ['SR DEP (UTC)', 0.25, model.sr, true], ['SS ARR (UTC)', 0.25, model.ss, true]]);
  y = cellBand(doc, y, ['M/R', 'TAXI', 'T/O', 'LDG', 'STOP'].map((l) => [l, 0.2, '', false]));
  y = drawAerodromeTable(doc, y, model);
  const log = drawNavLog(doc, y, model);
  y = log.bottom;
  const notes = notesParagraph(model);
  if (notes && y < 197 - 20) {
    font(doc, 6, 'normal', MUTE);
    doc.text('NOTES', M, y + 4);
    font(doc, 6.5, 'normal');
    const lines = doc.splitTextToSize(pdfSafe(notes), W);
    lines.forEach((l, i) => {
      if (y + 9 + i * 3 < 196) doc.text(l, M, y + 9 + i * 3);
    });
  }
  box(doc, M, 197, W, 6, { fill: HEAD });
  const tot = model.totals ?? {};
  font(doc, 7, 'bold');
  doc.text(pdfSafe(`TOTAL ${fNm(tot.distNm) || '0'} NM · ${fHM(tot.timeMin)} ${model.windOn ? 'avec vent' : 'sans vent'}`), M + 2, 201.2);
  font(doc, 7);
  const fu = model.fuel ?? {};
  const auton = typeof fu.autonMin === 'number' && Number.isFinite(fu.autonMin) ? fHM(fu.autonMin) : '____';
  doc.text(pdfSafe(`MIN ${fu.minReason ? '—' : litres(fu.minL)} · FOB ${litres(fu.fobL)} · AUTON ${auton}`), M + W - 2, 201.2, { align: 'right' });
  // Raisons des chiffres absents, au-dessus du pied.
  const why = [];
  if (fu.minReason) why.push(`MIN : ${fu.minReason}`);
  if ((model.waypoints ?? []).some((w) => w.unflyable)) why.push('XWIND : vent traversier égal ou supérieur à la vitesse propre, branche impossible telle que prévue');
  if (why.length) {
    font(doc, 6, 'normal', MUTE);
    const lines = why.flatMap((w) => doc.splitTextToSize(pdfSafe(w), W));
    lines.forEach((l, i) => doc.text(l, M + W, 195.6 - (lines.length - 1 - i) * 2.6, { align: 'right' }));
  }
  return log;
}

// --- Fréquences ---

function freqHeader(doc) {
  font(doc, 9, 'bold');
  doc.text('FRÉQUENCES RADIO', M, M + 4.5);
  font(doc, 5.5, 'normal', MUTE);
  doc.text('Aéroports · info vol · zones', M + W, M + 4.5, { align: 'right' });
  line(doc, M, M + 6.5, M + W, M + 6.5, INK, 0.5);
  return M + 6.5 + 4;
}

const plural = (n, one, many) => `${n} ${n > 1 ? many : one}`;

// Pages des fréquences ; retourne le nombre de pages dessinées.
export function drawFrequencyPages(doc, synth) {
  let pages = 1;
  let y = freqHeader(doc);
  let atTop = true;
  const ensure = (h) => {
    if (y + h > PAGE.bottom) {
      doc.addPage();
      pages++;
      y = freqHeader(doc);
      atTop = true;
      return true;
    }
    return false;
  };
  const section = (title, counter) => {
    ensure(14);
    font(doc, 7, 'bold');
    doc.text(title, M, y);
    font(doc, 6, 'normal', MUTE);
    doc.text(counter, M + W, y, { align: 'right' });
    line(doc, M, y + 4.6 - 3.4, M + W, y + 4.6 - 3.4, INK, 0.35);
    y += 4.6 - 3.4 + 2 + 3.4;
    atTop = true;
  };
  const separator = () => {
    if (!atTop) {
      line(doc, M, y - 3.2, M + W, y - 3.2, GRID, 0.15);
      y += 2.2;
    }
    atTop = false;
  };
  const ads = synth.airfields ?? [];
  if (ads.length) {
    section('AÉROPORTS', plural(ads.length, 'terrain', 'terrains'));
    for (const a of ads) {
      const rowsN = Math.ceil(a.freqs.length / 2);
      if (ensure(5 + 5)) atTop = true;
      separator();
      font(doc, 6, 'normal', MUTE);
      const role = pdfSafe(a.roleLabel ?? '');
      doc.text(role, M + W, y, { align: 'right' });
      const roleW = doc.getTextWidth(role);
      font(doc, 7.5, 'bold');
      doc.text(pdfSafe(a.icao || '—'), M, y);
      font(doc, 6, 'normal', MUTE);
      doc.text(fit(doc, pdfSafe(a.name), W - 10.5 - roleW - 2), M + 10.5, y);
      y += 5;
      for (let r = 0; r < rowsN; r++) {
        if (ensure(5)) atTop = false;
        for (let c = 0; c < 2; c++) {
          const f = a.freqs[r * 2 + c];
          if (!f) continue;
          const cx = M + c * 70;
          font(doc, 8.5, 'bold');
          const v = pdfSafe(f.value);
          doc.text(v, cx + 64, y, { align: 'right' });
          const vw = doc.getTextWidth(v);
          font(doc, 5.5, 'bold', MUTE);
          doc.text(pdfSafe(f.tag), cx, y);
          font(doc, 6, 'normal');
          doc.text(fit(doc, pdfSafe(f.name), 64 - 10.5 - vw - 1), cx + 10.5, y);
        }
        y += 5;
      }
    }
    y += 5;
  }
  const records = (title, counter, list) => {
    if (!list.length) return;
    section(title, counter);
    for (const r of list) {
      ensure(5.4);
      separator();
      font(doc, 5.5, 'bold', MUTE);
      doc.text(pdfSafe(r.tag), M, y);
      font(doc, 9, 'bold');
      doc.text(pdfSafe(r.value), M + W, y, { align: 'right' });
      font(doc, 6.4, 'normal');
      const band = [r.lower, r.upper].filter((s) => s).join(' → ');
      doc.text(fit(doc, pdfSafe([r.name, band].filter((s) => s).join('   ·   ')), W - 40), M + 16, y);
      y += 5.4;
    }
    y += 5;
  };
  const info = synth.info ?? [];
  records('INFORMATIONS DE VOL', `${new Set(info.map((r) => r.name)).size} SIV`, info);
  const zones = synth.zones ?? [];
  records('ZONES', plural(zones.length, 'espace', 'espaces'), zones);
  return pages;
}

// --- Météo ---

function headerBox(doc, title, right) {
  box(doc, M, M, W, 9);
  font(doc, 9, 'bold');
  doc.text(title, M + 2, M + 6);
  font(doc, right.size ?? 6, 'normal', MUTE);
  doc.text(pdfSafe(right.text), M + W - 2, M + 6, { align: 'right' });
  return M + 9 + 3;
}

const localTime = (ms) => {
  const d = new Date(ms);
  const p = (n) => String(n).padStart(2, '0');
  return `${p(d.getDate())}/${p(d.getMonth() + 1)} ${p(d.getHours())}:${p(d.getMinutes())}`;
};

// items : [{icao, name, roleLabel, category, metar, taf}] ; error : texte ou null.
export function drawWeatherPages(doc, { items, error = null, fetchedAt = Date.now() }) {
  const head = () => headerBox(doc, 'MÉTÉO · METAR / TAF', { text: `NOAA AWC · ${localTime(fetchedAt)}` });
  let y = head();
  let pages = 1;
  if (error) {
    box(doc, M, y, W, 6, { fill: ERR.fill, stroke: ERR.border });
    font(doc, 6.5, 'normal', ERR.text);
    doc.text('Service NOAA indisponible — METAR / TAF à relever avant le vol.', M + 2, y + 4);
    y += 8;
  }
  for (const it of items) {
    font(doc, 6.6);
    const mLines = it.metar ? doc.splitTextToSize(it.metar, W - 14) : [];
    const tLines = it.taf ? doc.splitTextToSize(it.taf, W - 14) : [];
    const est = 7 + ((mLines.length || 1) + tLines.length) * 3 + 4;
    if (y + est > PAGE.bottom) {
      doc.addPage();
      pages++;
      y = head();
    }
    box(doc, M, y, W, 6, { fill: [244, 245, 247], stroke: GRID });
    const cat = CAT_COLORS[it.category] ?? UNKNOWN_CAT;
    doc.setFillColor(...cat);
    doc.roundedRect(M + 1.5, y + 1.3, 13, 3.4, 0.6, 0.6, 'F');
    font(doc, 5.6, 'bold', [255, 255, 255]);
    doc.text(CAT_COLORS[it.category] ? it.category : 'N/A', M + 8, y + 3.9, { align: 'center' });
    font(doc, 8, 'bold');
    doc.text(String(it.icao ?? ''), M + 17, y + 4.2);
    font(doc, 6, 'normal', MUTE);
    doc.text(doc.splitTextToSize(String(it.name ?? ''), W - 64)[0] ?? '', M + 33, y + 4.2);
    doc.text(String(it.roleLabel ?? ''), M + W - 2, y + 4.2, { align: 'right' });
    y += 6 + 3.5;
    if (!mLines.length && !tLines.length) {
      font(doc, 6.5, 'italic', MUTE);
      doc.text(`Pas de donnée NOAA pour ${it.icao}.`, M + 1, y);
      y += 5;
    } else {
      for (const [label, lines] of [['METAR', mLines], ['TAF', tLines]]) {
        if (!lines.length) continue;
        font(doc, 5.5, 'normal', MUTE);
        doc.text(label, M + 1, y);
        font(doc, 6.6, 'normal', BODY);
        lines.forEach((l, i) => doc.text(l, M + 13, y + i * 3));
        y += lines.length * 3 + 1.5;
      }
    }
    y += 2.5;
  }
  return pages;
}

// --- NOTAM ---

const fmtUtc = (v) => {
  const d = new Date(v);
  if (!v || Number.isNaN(d.getTime())) return String(v ?? '');
  const p = (n) => String(n).padStart(2, '0');
  return `${p(d.getUTCDate())}/${p(d.getUTCMonth() + 1)} ${p(d.getUTCHours())}:${p(d.getUTCMinutes())}`;
};

function notamHeader(doc, pib) {
  const right = pib?.productionDate ? `PIB ${pib.productionDate} UTC` : 'SIA / SOFIA-Briefing';
  return headerBox(doc, 'NOTAM', { text: right, size: 5.5 });
}

// blocks : [{title, subtitle, categories: [{label, notams}]}] ; pib : {productionDate, validFrom, validTo, count}.
export function drawNotamPages(doc, { pib = {}, blocks = [] }) {
  let pages = 1;
  let y = notamHeader(doc, pib);
  const newPage = () => {
    doc.addPage();
    pages++;
    y = notamHeader(doc, pib);
  };
  const keep = (h) => {
    if (y + h > PAGE.bottom) newPage();
  };
  if (pib.validFrom || pib.validTo) {
    font(doc, 5.6, 'normal', MUTE);
    const count = Number.isFinite(pib.count) ? ` · ${pib.count} NOTAM` : '';
    doc.text(pdfSafe(`Validité ${fmtUtc(pib.validFrom)} → ${fmtUtc(pib.validTo)} UTC${count}`), M, y + 2);
    y += 5;
  }
  for (const b of blocks) {
    if (!b.categories?.length) continue;
    keep(9);
    box(doc, M, y, W, 5.5, { fill: HEAD });
    font(doc, 7.5, 'bold');
    const title = pdfSafe(b.title);
    doc.text(title, M + 1.5, y + 3.9);
    const tw = doc.getTextWidth(title);
    font(doc, 5.5, 'normal', MUTE);
    doc.text(fit(doc, pdfSafe(b.subtitle), W - tw - 6 - 3), M + W - 1.5, y + 3.9, { align: 'right' });
    y += 5.5 + 3.5;
    for (const c of b.categories) {
      keep(5);
      font(doc, 6, 'bold');
      const label = pdfSafe(String(c.label ?? '').toUpperCase());
      doc.text(label, M, y);
      line(doc, M + doc.getTextWidth(label) + 1.5, y - 1, M + W, y - 1, GRID, 0.15);
      y += 4;
      for (const n of c.notams ?? []) {
        font(doc, 6.4, 'normal');
        const lines = doc.splitTextToSize(pdfSafe(n.text), W - 3);
        const hasDates = n.start || n.end;
        const h = 3 + (hasDates ? 2.8 : 0) + lines.length * 3 + 2;
        keep(h);
        font(doc, 6.6, 'bold');
        doc.text(pdfSafe(n.id), M, y);
        const flags = [];
        if (n.type === 'R' && n.referred) flags.push(`REMPL ${n.referred}`);
        if (n.type === 'C') flags.push(`ANNULE ${n.referred ?? ''}`.trim());
        if (n.permanent) flags.push('PERM');
        if (n.estimated) flags.push('EST');
        font(doc, 5.2, 'normal', MUTE);
        if (flags.length) doc.text(pdfSafe(flags.join(' · ')), M + W, y, { align: 'right' });
        y += 2.8;
        if (hasDates) {
          doc.text(pdfSafe(`${n.start ?? ''} → ${n.end ?? ''} UTC`), M, y);
          y += 2.8;
        }
        font(doc, 6.4, 'normal', BODY);
        lines.forEach((l, i) => doc.text(l, M + 1.5, y + i * 3));
        y += lines.length * 3;
        line(doc, M, y - 1.5, M + W, y - 1.5, GRID, 0.1);
        y += 1;
      }
    }
  }
  return pages;
}

export function drawNotamErrorPage(doc, message) {
  headerBox(doc, 'NOTAM', { text: 'SIA / SOFIA-Briefing', size: 5.5 });
  font(doc, 6.6, 'normal', ERR.text);
  // La raison suit une phrase close : sa première lettre en capitale.
  const reason = String(message ?? '').replace(/^\p{Ll}/u, (c) => c.toUpperCase());
  const lines = doc.splitTextToSize(pdfSafe(`NOTAM indisponibles — à consulter sur le site du SIA avant le vol. ${reason}`.trim()), W - 6);
  const h = lines.length * 3 + 4;
  box(doc, M, 15, W, h, { fill: ERR.fill, stroke: ERR.border });
  font(doc, 6.6, 'normal', ERR.text);
  lines.forEach((l, i) => doc.text(l, M + 3, 15 + 4 + i * 3));
}

// --- Page aérodrome ---

const orDash = (v) => (v === null || v === undefined || v === '' ? '—' : String(v));

// a : {icao, name, roleLabel} ; d : vacDetails ; diagram : {png, error} (png en data URL).
export function drawAerodromePage(doc, a, d, diagram = {}) {
  box(doc, M, M, W, 15);
  font(doc, 13, 'bold');
  doc.text(pdfSafe(a.icao || '—'), M + 2, M + 6);
  font(doc, 7);
  doc.text(pdfSafe(doc.splitTextToSize(String(a.name ?? ''), W - 52)[0] ?? ''), M + 2, M + 10);
  font(doc, 6, 'normal', MUTE);
  doc.text(pdfSafe(`VAC · ${a.roleLabel ?? ''}`), M + 2, M + 13.5);
  const elev = d.elevFt !== null && d.elevFt !== undefined ? `${d.elevFt} ft${d.hpa !== null && d.hpa !== undefined ? ` · ${d.hpa} hPa` : ''}` : '';
  [d.coordText, elev, d.declText ? `Décl. ${d.declText}` : ''].forEach((s, i) => {
    if (s) doc.text(pdfSafe(s), M + W - 2, M + 4 + i * 3.3, { align: 'right' });
  });
  const blocks = [];
  if (d.freqs?.length) {
    const rows = Math.ceil(d.freqs.length / 3);
    blocks.push({ h: 4 + rows * 8.6, draw: (y) => {
      font(doc, 6.5, 'bold', MUTE);
      doc.text('FRÉQUENCES', M, y + 3);
      d.freqs.forEach((f, i) => {
        const cx = M + (i % 3) * (W / 3);
        const cy = y + 4 + Math.floor(i / 3) * 8.6;
        font(doc, 4.8, 'bold', MUTE);
        doc.text(fit(doc, `${f.tag} ${f.name}`.trim(), W / 3 - 2), cx, cy + 3);
        font(doc, 8.5, 'bold');
        doc.text(String(f.value), cx, cy + 7);
      });
    } });
  }
  if (d.runways?.length) {
    const extras = d.runways.filter((r) => r.extras);
    blocks.push({ h: 4 + 5 + d.runways.length * 5.6 + extras.length * 3.4, draw: (y) => {
      font(doc, 6.5, 'bold', MUTE);
      doc.text('PISTES', M, y + 3);
      const cols = [11, 13, 28, 22, 15, 15, 30];
      const heads = ['Piste', 'Cap', 'Dimensions', 'Surface', 'TORA', 'LDA', 'Princ.'];
      box(doc, M, y + 4, W, 5, { fill: HEAD, stroke: GRID, lw: 0.2 });
      let x = M + 1;
      font(doc, 5, 'bold', MUTE);
      heads.forEach((h, i) => { doc.text(h, x, y + 7.5); x += cols[i]; });
      let yy = y + 9;
      for (const r of d.runways) {
        x = M + 1;
        const vals = [r.desig, r.hdg, r.dim, r.surf, r.tora === null ? '' : fThousands(r.tora), r.lda === null ? '' : fThousands(r.lda), r.main ? 'oui' : 'non'];
        vals.forEach((v, i) => {
          font(doc, 5.6, i === 0 ? 'bold' : 'normal');
          doc.text(fit(doc, orDash(v), cols[i] - 2.5), x, yy + 4);
          x += cols[i];
        });
        yy += 5.6;
        line(doc, M, yy, M + W, yy, GRID, 0.1);
      }
      for (const r of extras) {
        font(doc, 5, 'bold', MUTE);
        doc.text(String(r.desig), M + 1, yy + 2.6);
        font(doc, 5, 'normal', MUTE);
        doc.text(fit(doc, r.extras, W - 10), M + 9, yy + 2.6);
        yy += 3.4;
      }
    } });
  }
  if (d.eph) {
    blocks.push({ h: 4 + 7, draw: (y) => {
      font(doc, 6.5, 'bold', MUTE);
      doc.text('ÉPHÉMÉRIDES  ·  UTC, AUJOURD’HUI', M, y + 3);
      box(doc, M, y + 4, W, 7, { stroke: GRID, lw: 0.2 });
      [['Aurore', d.eph.dawn], ['Lever', d.eph.sunrise], ['Coucher', d.eph.sunset], ['Crépuscule', d.eph.dusk]].forEach(([l, v], i) => {
        const cx = M + i * (W / 4) + 2;
        font(doc, 4.8, 'normal', MUTE);
        doc.text(l, cx, y + 6.5);
        font(doc, 7.5, 'bold');
        doc.text(`${v} Z`, cx, y + 10);
      });
    } });
  }
  const totalH = blocks.reduce((s, b) => s + b.h, 0) + Math.max(0, blocks.length - 1) * 2.2;
  let y = PAGE.bottom - totalH;
  for (const b of blocks) {
    b.draw(y);
    y += b.h + 2.2;
  }
  const boxTop = M + 15 + 1.5;
  const boxBottom = Math.max(boxTop + 50, PAGE.bottom - totalH - (blocks.length ? 2.5 : 0));
  const bw = W, bh = boxBottom - boxTop;
  if (diagram.png) {
    const k = Math.min((bw - 2) / 1176, (bh - 2) / 1004);
    const w = 1176 * k, h = 1004 * k;
    doc.addImage(diagram.png, 'PNG', M + (bw - w) / 2, boxTop + (bh - h) / 2, w, h, undefined, 'FAST');
  } else {
    box(doc, M, boxTop, bw, bh, { stroke: GRID, lw: 0.2 });
    font(doc, 7, 'italic', MUTE);
    const note = diagram.error ? `Diagramme indisponible (${pdfSafe(diagram.error)})` : 'Diagramme indisponible.';
    const lines = doc.splitTextToSize(note, bw - 6);
    doc.text(lines, M + bw / 2, boxTop + bh / 2 - ((lines.length - 1) * 3) / 2, { align: 'center', lineHeightFactor: 3 / (7 * 0.3528) });
  }
  return { diagramBox: { x: M, y: boxTop, w: bw, h: bh } };
}
