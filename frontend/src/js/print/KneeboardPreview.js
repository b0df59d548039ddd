// Aperçus du kneeboard : datacard zoomable, fréquences, météo, NOTAM, VAC et réglages de la carte.
import { getDateLocale, t } from '../i18n.js';
import { loadOptionalModule } from '../utils/optionalModule.js';
import { closeKneeboardDialog, dlg, kneeboardHooks } from './kneeboardSession.js';
import {
  frequencySynthesis, hasFrenchAirfield, loadDiagram, loadNotam, loadWeather, mapPageCount,
  weatherItem,
} from './KneeboardDocument.js';
import { f3, fAlt, fHM, fMS, fNm } from './kneeboardFormat.js';
import { vacDetails } from './kneeboardAirfields.js';
import { headingColumnTitle } from './kneeboardNavLog.js';
import { notesParagraph } from './KneeboardDatacardPage.js';
import { el, roleBadge, roleLabel, section, toggle } from './KneeboardWidgets.js';
import { startMapPlacement } from './PrintManager.js';
import { routeZoneActivityElement } from '../route/RouteZoneActivity.js';

const CAT_COLORS = { VFR: '#22c55e', MVFR: '#a855f7', IFR: '#ef4444', LIFR: '#b91c1c' };

// Heure locale « HH:MM » d'un horodatage.
function hhmm(ms) {
  const d = new Date(ms);
  return `${String(d.getHours()).padStart(2, '0')}:${String(d.getMinutes()).padStart(2, '0')}`;
}

function datacardSheet(d) {
  const m = d.model;
  const sheet = el('div', 'kb-sheet');
  const headRow = el('div', 'kb-dc-head');
  headRow.append(el('span', 'kb-dc-pad', 'DATA CARD'), el('span', 'kb-dc-nav', m.navName), el('span', 'kb-dc-date', m.date));
  sheet.appendChild(headRow);
  const pilotRow = el('div', 'kb-dc-row');
  pilotRow.append(el('span', 'kb-dc-label', t('kb.dc.aircraft')), el('b', '', [m.immat, m.type].filter((s) => s).join('  ')), el('span', 'kb-dc-label', t('kb.dc.pilot')));
  const pilot = el('input', 'kb-pilot');
  pilot.value = m.pilot;
  pilot.addEventListener('input', () => (m.pilot = pilot.value));
  pilotRow.appendChild(pilot);
  sheet.appendChild(pilotRow);
  const table = el('table', 'kb-log');
  const hr = el('tr');
  for (const h of ['#', 'WAYPOINT', 'ALT', headingColumnTitle(m), 'Dist', 'ETE', 'ETO', 'ATO', 'NOTES']) hr.appendChild(el('th', '', h));
  table.appendChild(hr);
  for (const w of m.waypoints) {
    const tr = el('tr');
    for (const v of [w.idx, w.name, fAlt(w.legAltFt), f3(w.hdg), fNm(w.distNm), w.unflyable ? 'XWIND' : fMS(w.eteMin), '', '', (w.vors ?? []).join(' ')]) tr.appendChild(el('td', '', v));
    table.appendChild(tr);
  }
  if (m.altnLeg) {
    const tr = el('tr', 'kb-log-altn');
    for (const v of ['↳', `ALTN ${m.altn?.icao ?? ''}`, '', f3(m.altnLeg.hdg), fNm(m.altnLeg.distNm), fMS(m.altnLeg.eteMin), '', '', (m.altnVors ?? []).join(' ')]) tr.appendChild(el('td', '', v));
    table.appendChild(tr);
  }
  sheet.appendChild(table);
  const notes = notesParagraph(m);
  if (notes) sheet.appendChild(el('div', 'kb-dc-notes', notes));
  sheet.appendChild(el('div', 'kb-dc-foot', `TOTAL ${fNm(m.totals.distNm)} NM · ${fHM(m.totals.timeMin)} ${m.windOn ? t('kb.dc.withWind') : t('kb.dc.noWind')}`));
  return sheet;
}

// Feuille zoomable et déplaçable comme une carte.
function mountZoomable(host, sheet) {
  const view = { z: 1, x: 0, y: 18 };
  const stage = el('div', 'kb-stage');
  stage.appendChild(sheet);
  const apply = () => (sheet.style.transform = `translate(${view.x}px, ${view.y}px) scale(${view.z})`);
  const clampZ = (z) => Math.min(4, Math.max(0.4, z));
  const fitView = () => {
    const w = sheet.offsetWidth || 520;
    view.z = clampZ(Math.min(1, ((host.clientWidth || w) - 36) / w));
    view.x = ((host.clientWidth || w) - w * view.z) / 2;
    view.y = 18;
    apply();
  };
  const zoomAt = (factor, cx, cy) => {
    const z = clampZ(view.z * factor);
    view.x = cx - ((cx - view.x) * z) / view.z;
    view.y = cy - ((cy - view.y) * z) / view.z;
    view.z = z;
    apply();
  };
  stage.addEventListener('wheel', (e) => {
    e.preventDefault();
    const r = stage.getBoundingClientRect();
    if (e.ctrlKey) zoomAt(Math.exp(-0.01 * e.deltaY), e.clientX - r.left, e.clientY - r.top);
    else {
      view.x -= e.deltaX;
      view.y -= e.deltaY;
      apply();
    }
  }, { passive: false });
  stage.addEventListener('pointerdown', (e) => {
    if (e.button !== 0 || e.target.closest('input, textarea, select, button, a')) return;
    const sx = e.clientX - view.x, sy = e.clientY - view.y;
    const move = (m) => {
      view.x = m.clientX - sx;
      view.y = m.clientY - sy;
      apply();
    };
    const up = () => {
      window.removeEventListener('pointermove', move);
      window.removeEventListener('pointerup', up);
    };
    window.addEventListener('pointermove', move);
    window.addEventListener('pointerup', up);
  });
  const tools = el('div', 'kb-zoom');
  for (const [label, fn] of [['−', () => zoomAt(1 / 1.25, stage.clientWidth / 2, stage.clientHeight / 2)], ['⤢', fitView], ['+', () => zoomAt(1.25, stage.clientWidth / 2, stage.clientHeight / 2)]]) {
    const b = el('button', '', label);
    b.type = 'button';
    b.addEventListener('click', fn);
    tools.appendChild(b);
  }
  host.append(stage, tools);
  requestAnimationFrame(fitView);
}

export function renderPreview(d) {
  const { doc, preview } = d;
  preview.replaceChildren();
  const view = doc.view;
  const stillHere = () => dlg === d && d.doc.view === view;
  if (view === 'datacard') {
    preview.appendChild(el('div', 'kb-legend', t('kb.dc.legend')));
    mountZoomable(preview, datacardSheet(d));
  } else if (view === 'freq') {
    previewFrequencies(d);
  } else if (view === 'weather') {
    previewWeather(d, stillHere);
  } else if (view === 'notam') {
    previewNotam(d, stillHere);
  } else if (view.startsWith('vac:')) {
    previewVac(d, view, stillHere);
  } else if (view === 'map') {
    previewMap(d);
  } else if (view === 'zones' && doc.zoneActivity) {
    preview.append(section(t('kb.zones.title'), 'NOTAM · SUP AIP'), routeZoneActivityElement(doc.zoneActivity, { controls: false }));
  }
}

function previewFrequencies(d) {
  const { model, preview } = d;
  const syn = frequencySynthesis(model);
  if (!syn.hasContent) {
    preview.append(el('div', 'kb-empty', t('kb.freq.empty')), el('div', 'kb-empty-sub', t('kb.freq.emptySub')));
    return;
  }
  const s1 = section(t('kb.freq.airports'), t('kb.freq.airportsSub'));
  for (const a of syn.airfields) {
    const h = el('div', 'kb-ad-head');
    h.append(roleBadge(a.role), el('b', '', a.icao), el('span', '', a.name));
    s1.appendChild(h);
    for (const f of a.freqs) {
      const row = el('div', f.primary ? 'kb-freq is-primary' : 'kb-freq');
      row.append(el('span', 'kb-tag', f.tag), el('span', '', f.name), el('b', '', f.value));
      s1.appendChild(row);
    }
  }
  const rec = (title, sub, list) => {
    const s = section(title, sub);
    for (const r of list) {
      const row = el('div', 'kb-freq');
      row.append(el('span', 'kb-tag', r.tag), el('span', '', r.name), el('span', '', [r.lower, r.upper].filter((x) => x).join(' → ')), el('span', '', r.freqName), el('b', '', r.value));
      s.appendChild(row);
    }
    return s;
  };
  preview.append(s1, rec(t('kb.freq.info'), t('kb.freq.infoSub'), syn.info), rec(t('kb.freq.zones'), t('kb.freq.zonesSub'), syn.zones));
}

function previewWeather(d, stillHere) {
  const { model, doc, preview } = d;
  const head = section(t('kb.wx.head'), 'NOAA AWC');
  preview.appendChild(head);
  const selected = model.airfields;
  if (!selected.some((a) => a.wx)) {
    preview.appendChild(el('div', 'kb-empty', t('kb.wx.none')));
    return;
  }
  const status = el('div', 'kb-status', t('kb.wx.loading'));
  preview.appendChild(status);
  Promise.all([loadWeather(model, doc), loadOptionalModule('weather/MetarTafLayer.js')]).then(([w, wxMod]) => {
    if (!stillHere()) return;
    const ages = { metar: wxMod?.metarAgeStatus, taf: wxMod?.tafAgeStatus };
    const ageText = (kind, st) => {
      const span = el('span', st.expired ? 'kb-wx-age is-expired' : 'kb-wx-age', `${kind} ${wxMod?.formatNoaaAgeMinutes?.(st.minutes) ?? ''}`);
      if (st.expired) span.title = t('kb.wx.expired');
      return span;
    };
    if (w.status === 'error') {
      status.textContent = t('kb.wx.unavailable', { error: w.message });
      return;
    }
    head.querySelector('.kb-section-sub').textContent = `NOAA AWC · ${t('kb.updated', { time: hhmm(w.fetchedAt) })}${w.fromCache ? ' (cache)' : ''}`;
    status.remove();
    for (const a of selected.filter((x) => x.wx || true)) {
      const item = weatherItem(a, w, ages);
      const card = el('div', a.wx ? 'kb-wx' : 'kb-wx is-off');
      const sw = toggle(a.wx, (v) => {
        a.wx = v;
        kneeboardHooks.renderRail(d);
        renderPreview(d);
      });
      const cat = el('span', 'kb-cat', item.category || 'N/A');
      cat.style.background = CAT_COLORS[item.category] ?? '#94a3b8';
      const h = el('div', 'kb-wx-head');
      h.append(sw, cat, el('b', '', a.icao), el('span', '', a.name), roleBadge(a.role));
      card.appendChild(h);
      if (item.metarAge || item.tafAge) {
        const agesRow = el('div', 'kb-wx-ages');
        if (item.metarAge) agesRow.appendChild(ageText('METAR', item.metarAge));
        if (item.tafAge) agesRow.appendChild(ageText('TAF', item.tafAge));
        card.appendChild(agesRow);
      }
      if (!item.metar && !item.taf) card.appendChild(el('div', 'kb-empty', t('kb.wx.noDataFor', { icao: a.icao })));
      if (item.metar) card.appendChild(el('pre', 'kb-raw', item.metar));
      if (item.taf) card.appendChild(el('pre', 'kb-raw', item.taf));
      preview.appendChild(card);
    }
  });
}

function previewNotam(d, stillHere) {
  const { model, doc, preview } = d;
  const head = section('NOTAM', 'SIA · SOFIA-Briefing');
  preview.appendChild(head);
  if (!hasFrenchAirfield(model)) {
    preview.append(el('div', 'kb-empty', t('kb.notam.none')), el('div', 'kb-empty-sub', t('kb.notam.noneSub')));
    return;
  }
  const status = el('div', 'kb-status', t('kb.notam.loading'));
  preview.appendChild(status);
  loadNotam(model, doc).then(async (n) => {
    if (!stillHere()) return;
    kneeboardHooks.renderRail(d);
    if (n.status === 'error') {
      status.textContent = t('kb.notam.unavailable', { error: n.message });
      const retry = el('button', 'kb-retry', t('kb.notam.retry'));
      retry.type = 'button';
      retry.addEventListener('click', () => {
        doc.notam = null;
        renderPreview(d);
      });
      preview.appendChild(retry);
      return;
    }
    head.querySelector('.kb-section-sub').textContent = `SIA · ${n.mode === 'route' ? t('kb.notam.routePib') : t('kb.notam.aeroPib')} · ${t('kb.updated', { time: hhmm(n.fetchedAt) })}`;
    status.remove();
    const blocks = n.blocks.filter((b) => b.categories?.length);
    if (!blocks.length) {
      preview.appendChild(el('div', 'kb-empty', t('kb.notam.empty')));
      return;
    }
    const render = await loadOptionalModule('ui/NotamRender.js');
    for (const b of blocks) {
      const s = section(b.title, b.subtitle);
      const body = el('div', 'kb-notams');
      // Rendu HTML du module NOTAM (textes échappés par lui) ; sinon en texte brut.
      if (render?.notamCategoriesHtml) body.innerHTML = render.notamCategoriesHtml(b.categories);
      else for (const c of b.categories) for (const x of c.notams) body.appendChild(el('pre', 'kb-raw', `${x.id} ${x.text}`));
      s.appendChild(body);
      preview.appendChild(s);
    }
  });
}

function previewVac(d, view, stillHere) {
  const { model, doc, preview } = d;
  const a = model.airfields.find((x) => `vac:${x.key}` === view);
  if (!a) {
    preview.appendChild(el('div', 'kb-empty', t('kb.airfieldNotFound')));
    return;
  }
  const det = vacDetails(a.feature, model.day);
  preview.appendChild(section(`VAC · ${a.icao}`, `${a.name} · ${roleLabel(a.role)}${a.vac ? '' : ` · ${t('kb.vac.notIncluded')}`}`));
  const frame = el('div', 'kb-vac-frame');
  const tags = el('div', 'kb-vac-tags');
  tags.append(roleBadge(a.role), el('span', '', `RWY ${det.runways.map((r) => r.desig).join(' · ')}`), el('span', '', `ALT ${det.elevFt ?? ''} ft`), el('span', '', t('kb.vac.decl', { decl: det.declText })));
  const diag = el('div', 'kb-vac-diagram', t('kb.vac.diagramLoading'));
  frame.append(tags, diag);
  preview.appendChild(frame);
  loadDiagram(doc, a).then((r) => {
    if (!stillHere()) return;
    if (r.status === 'ready') {
      const img = el('img');
      img.alt = '';
      img.src = `data:image/svg+xml;charset=utf-8,${encodeURIComponent(r.svg)}`;
      diag.replaceChildren(img);
    } else diag.textContent = t('kb.vac.diagramError', { error: r.message });
  });
  const info = el('div', 'kb-vac-info');
  info.append(el('div', '', det.coordText), el('div', '', [det.elevFt !== null ? `${det.elevFt} ft` : '', det.elevM !== null ? `${det.elevM} m` : '', det.hpa !== null ? `${det.hpa} hPa` : ''].filter((s) => s).join(' · ')));
  for (const f of det.freqs) info.appendChild(el('div', 'kb-freq', `${f.tag} ${f.name} ${f.value}`));
  for (const r of det.runways) info.appendChild(el('div', 'kb-rwy', `${r.desig} ${r.hdg} ${r.dim} ${r.surf} ${r.main ? t('kb.rwy.yes') : t('kb.rwy.no')} ${r.extras}`));
  if (det.eph) info.appendChild(el('div', 'kb-eph', t('kb.eph.line', { dawn: det.eph.dawn, sunrise: det.eph.sunrise, sunset: det.eph.sunset, dusk: det.eph.dusk })));
  preview.appendChild(info);
}

function previewMap(d) {
  const { model, doc, preview } = d;
  const s1 = section(t('kb.map.onKneeboard'));
  s1.appendChild(toggle(doc.mapOn, (v) => {
    doc.mapOn = v;
    kneeboardHooks.renderRail(d);
    renderPreview(d);
  }));
  const scale = el('select', 'kb-map-scale');
  for (const v of [250000, 500000]) {
    const o = el('option', '', `1 : ${v.toLocaleString(getDateLocale())}`);
    o.value = String(v);
    o.selected = model.mapScale === v;
    scale.appendChild(o);
  }
  scale.addEventListener('change', () => {
    model.mapScale = Number(scale.value);
    doc.mapPages = null;
    kneeboardHooks.renderRail(d);
    renderPreview(d);
  });
  const count = doc.mapOn ? mapPageCount(model, doc) : null;
  s1.append(scale, el('div', 'kb-note', doc.mapOn ? t(count > 1 ? 'kb.map.pages.many' : 'kb.map.pages.one', { count: count ?? '—' }) : t('kb.map.off')));
  const s2 = section(t('kb.map.separate'));
  const fmt = el('select', 'kb-sep-format');
  for (const [v, l] of [['a4-landscape', t('kb.map.format.a4Landscape')], ['a4-portrait', t('kb.map.format.a4Portrait')], ['a5-landscape', t('kb.map.format.a5Landscape')], ['a5-portrait', t('kb.map.format.a5Portrait')]]) {
    const o = el('option', '', l);
    o.value = v;
    o.selected = doc.separate.format === v;
    fmt.appendChild(o);
  }
  fmt.addEventListener('change', () => (doc.separate.format = fmt.value));
  const sc = el('select', 'kb-sep-scale');
  for (const v of [500000, 250000, 100000]) {
    const o = el('option', '', `1 : ${v.toLocaleString(getDateLocale())}`);
    o.value = String(v);
    o.selected = doc.separate.scale === v;
    sc.appendChild(o);
  }
  sc.addEventListener('change', () => (doc.separate.scale = Number(sc.value)));
  const go = el('button', 'kb-placement', t('kb.map.placement'));
  go.type = 'button';
  go.id = 'kbPlacementBtn';
  go.addEventListener('click', () => {
    const { format, scale: s } = doc.separate;
    closeKneeboardDialog();
    startMapPlacement(s, format);
  });
  s2.append(fmt, sc, el('div', 'kb-hint', t('kb.map.separateHint')), go);
  preview.append(s1, s2);
}
