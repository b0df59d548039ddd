// Kneeboard : aperçu plein écran du document de vol (rail des pages avec interrupteurs, aperçu de
// la page choisie), génération du PDF A5 portrait et départ de l'impression séparée de la carte.
// Tout texte venu de l'extérieur (noms, METAR, NOTAM, messages) n'entre dans la page que par
// textContent.
import { state } from '../state.js';
import { getBridge } from '../bridge.js';
import { loadOptionalModule, optionalFunction } from '../utils/optionalModule.js';
import { isFrenchIcao, sofiaWaypoint, fetchAeroNotams, fetchRouteNotams, sectionsFromRoutePib, aerodromesFromAeroPib } from '../data/SiaFranceManager.js';
import { loadJsPdf, PDF_IMAGE_COMPRESSION } from './JsPdfLoader.js';
import { savePdfNative, pdfSavedWithoutPicker } from './PdfSave.js';
import { startMapPlacement, ensurePrintAssetsLoaded, renderRoutePageCanvas } from './PrintManager.js';
import { pageBoundsFromCenter, cleanFileStem } from './printGeometry.js';
import {
  buildKneeboardModel, vacDetails, airfieldFreqList, kneeboardMapPages, featureLatLng, icaoOf, airfieldKey,
  fNm, f3, fMS, fHM, fAlt,
} from './KneeboardModel.js';
import {
  drawDatacard, drawFrequencyPages, drawWeatherPages, drawNotamPages, drawNotamErrorPage, drawAerodromePage, notesParagraph,
} from './KneeboardPages.js';

export { buildKneeboardModel, vacDetails, airfieldFreqList };

export const ROLE_LABELS = Object.freeze({ dep: 'DÉPART', arr: 'ARRIVÉE', altn: 'DÉGAGEMENT', enroute: 'EN ROUTE' });
const ROLE_COLORS = { dep: '#38bdf8', arr: '#34d399', altn: '#fbbf24', enroute: '#64748b' };
const CAT_COLORS = { VFR: '#22c55e', MVFR: '#a855f7', IFR: '#ef4444', LIFR: '#b91c1c' };

let dlg = null; // {root, model, doc}

const el = (tag, cls, textValue) => {
  const e = document.createElement(tag);
  if (cls) e.className = cls;
  if (textValue !== undefined && textValue !== null) e.textContent = String(textValue);
  return e;
};

// --- État du document ---

export function frequencySynthesis(model) {
  const airfields = model.airfields
    .map((a) => ({ icao: a.icao, name: a.name, role: a.role, roleLabel: ROLE_LABELS[a.role], freqs: airfieldFreqList(a.feature) }))
    .filter((a) => a.freqs.length);
  const info = model.routeAsp?.info ?? [];
  const zones = model.routeAsp?.zones ?? [];
  return { airfields, info, zones, hasContent: airfields.length + info.length + zones.length > 0 };
}

export const hasFrenchAirfield = (model) => model.airfields.some((a) => isFrenchIcao(a.icao));

export function createDocState(model) {
  return {
    view: 'datacard',
    freqOn: frequencySynthesis(model).hasContent,
    weatherOn: model.airfields.length > 0,
    notamOn: hasFrenchAirfield(model),
    mapOn: true,
    separate: { format: 'a4-landscape', scale: 500000 },
    weather: null,
    notam: null,
    vacSvg: new Map(),
    mapPages: null,
  };
}

function mapPageCenters(model) {
  const pts = [...state.routePoints];
  if (state.alternateAirport && Number.isFinite(state.alternateAirport.lat)) pts.push(state.alternateAirport);
  return kneeboardMapPages(pts, model.mapScale);
}

function mapPageCount(model, doc) {
  if (doc.mapPages?.scale === model.mapScale) return doc.mapPages.count;
  let count;
  try {
    count = mapPageCenters(model).length;
  } catch {
    count = 1;
  }
  doc.mapPages = { scale: model.mapScale, count };
  return count;
}

export function pageCount(model, doc) {
  return 1
    + (doc.freqOn && frequencySynthesis(model).hasContent ? 1 : 0)
    + (doc.weatherOn && model.airfields.some((a) => a.wx) ? 1 : 0)
    + (doc.notamOn && hasFrenchAirfield(model) ? 1 : 0)
    + model.airfields.filter((a) => a.vac).length
    + (doc.mapOn ? mapPageCount(model, doc) : 0);
}

// --- Chargements uniques ---

function once(doc, field, start) {
  const cur = doc[field];
  if (cur?.status === 'ready' || cur?.status === 'error') return Promise.resolve(cur);
  if (cur?.status === 'loading') return cur.promise;
  const promise = start().then(
    (value) => (doc[field] = { status: 'ready', ...value }),
    (err) => (doc[field] = { status: 'error', message: err?.message ?? String(err) }),
  );
  doc[field] = { status: 'loading', promise };
  return promise;
}

function loadWeather(model, doc) {
  return once(doc, 'weather', async () => {
    const api = getBridge();
    if (!api) throw new Error('pont natif absent');
    const ids = model.airfields.map((a) => a.icao).filter((s) => s);
    const answer = await api.invoke('noaa_metar_taf', { ids });
    return { metars: answer?.metars ?? [], tafs: answer?.tafs ?? [], fetchedAt: Date.now(), fromCache: answer?.fromCache === true };
  });
}

export function notamRequest(model) {
  const dep = model.airfields.find((a) => a.role === 'dep' && isFrenchIcao(a.icao));
  const arr = model.airfields.find((a) => a.role === 'arr' && isFrenchIcao(a.icao));
  if (dep && arr && dep.icao !== arr.icao && state.routePoints.length >= 2) {
    const mids = state.routePoints.slice(1, -1).map((p) => sofiaWaypoint(p)).filter((s) => s);
    const alternates = model.airfields.filter((a) => a.role === 'altn' && isFrenchIcao(a.icao)).map((a) => a.icao);
    return { mode: 'route', items: [dep.icao, ...mids, arr.icao], alternates };
  }
  const codes = [...new Set(model.airfields.map((a) => a.icao).filter((c) => isFrenchIcao(c)))];
  return { mode: 'aero', codes };
}

const pibMeta = (pib) => ({ productionDate: pib?.dateProd ?? '', validFrom: pib?.validFrom ?? '', validTo: pib?.validTo ?? '', count: Number.isFinite(pib?.nbNotams) ? pib.nbNotams : null });

function loadNotam(model, doc) {
  return once(doc, 'notam', async () => {
    const req = notamRequest(model);
    if (req.mode === 'route') {
      const pib = await fetchRouteNotams(req.items, { alternates: req.alternates });
      return { mode: 'route', pib, blocks: sectionsFromRoutePib(pib), fetchedAt: Date.now() };
    }
    if (!req.codes.length) throw new Error('Aucun aérodrome français sur cette navigation.');
    const pib = await fetchAeroNotams(req.codes);
    const blocks = aerodromesFromAeroPib(pib).map((ad) => {
      const a = model.airfields.find((x) => x.icao === ad.code);
      return { title: ad.code, subtitle: [a ? ROLE_LABELS[a.role] : '', ad.name].filter((s) => s).join(' · '), categories: ad.categories };
    });
    return { mode: 'aero', pib, blocks, fetchedAt: Date.now() };
  });
}

function loadDiagram(doc, a) {
  const cur = doc.vacSvg.get(a.key);
  if (cur?.status === 'ready' || cur?.status === 'error') return Promise.resolve(cur);
  if (cur?.status === 'loading') return cur.promise;
  const promise = (async () => {
    const fn = await optionalFunction('map/AirfieldDiagram.js', 'loadAirfieldDiagramSvg');
    if (!fn) throw new Error('module indisponible');
    return { status: 'ready', svg: await fn(a.feature) };
  })().catch((err) => ({ status: 'error', message: err?.message ?? String(err) }))
    .then((v) => (doc.vacSvg.set(a.key, v), v));
  doc.vacSvg.set(a.key, { status: 'loading', promise });
  return promise;
}

// SVG autonome → PNG (data URL) aux dimensions demandées, fond blanc.
function rasterizeSvg(svg, wPx, hPx) {
  return new Promise((resolve, reject) => {
    const img = new Image();
    img.onload = () => {
      const c = document.createElement('canvas');
      c.width = Math.max(1, wPx);
      c.height = Math.max(1, hPx);
      const ctx = c.getContext('2d');
      ctx.fillStyle = '#fff';
      ctx.fillRect(0, 0, c.width, c.height);
      ctx.drawImage(img, 0, 0, c.width, c.height);
      resolve(c.toDataURL('image/png'));
    };
    img.onerror = () => reject(new Error('SVG non rendu'));
    img.src = `data:image/svg+xml;charset=utf-8,${encodeURIComponent(svg)}`;
  });
}

// --- Dialogue ---

export function closeKneeboardDialog() {
  dlg?.root.remove();
  dlg = null;
}

export async function openKneeboardDialog() {
  if (state.flightPositionSource) return;
  if ((state.routePoints?.length ?? 0) < 2) {
    alert('Tracez au moins 2 waypoints avant de générer un kneeboard.');
    return;
  }
  closeKneeboardDialog();
  const root = el('div', 'kb-backdrop');
  root.id = 'kbModal';
  root.addEventListener('click', (e) => {
    if (e.target === root) closeKneeboardDialog();
  });
  const box = el('div', 'kb-dialog');
  box.appendChild(el('div', 'kb-loading', 'Préparation du kneeboard…'));
  root.appendChild(box);
  document.body.appendChild(root);
  const mine = { root, model: null, doc: null };
  dlg = mine;
  let model;
  try {
    model = await buildKneeboardModel();
  } catch (err) {
    if (dlg !== mine) return;
    box.replaceChildren(el('div', 'kb-error', `Erreur de préparation : ${err?.message ?? err}`));
    return;
  }
  if (dlg !== mine) return;
  mine.model = model;
  mine.doc = createDocState(model);
  renderShell(mine, box);
}

function renderShell(d, box) {
  box.replaceChildren();
  const bar = el('div', 'kb-bar');
  bar.append(el('span', 'kb-title', 'KNEEBOARD'), el('span', 'kb-subtitle', 'Document de vol — datacard · météo · NOTAM · VAC · carte'));
  const cancel = el('button', 'kb-cancel', 'Annuler');
  cancel.type = 'button';
  cancel.addEventListener('click', () => closeKneeboardDialog());
  const gen = el('button', 'kb-generate', '▶ Générer PDF');
  gen.type = 'button';
  gen.id = 'kbGenerateBtn';
  gen.addEventListener('click', () => generateKneeboard(d, gen));
  bar.append(cancel, gen);
  const body = el('div', 'kb-body');
  const rail = el('div', 'kb-rail');
  const preview = el('div', 'kb-preview');
  body.append(rail, preview);
  box.append(bar, body);
  d.rail = rail;
  d.preview = preview;
  renderRail(d);
  renderPreview(d);
}

function toggle(checked, onChange) {
  const input = el('input', 'kb-switch');
  input.type = 'checkbox';
  input.checked = checked;
  input.addEventListener('click', (e) => e.stopPropagation());
  input.addEventListener('change', () => onChange(input.checked));
  return input;
}

function tile(d, { view, title, subtitle, on, muted = false, badge, onToggle }) {
  const t = el('div', 'kb-tile');
  t.tabIndex = 0;
  t.dataset.view = view;
  if (d.doc.view === view) t.classList.add('is-selected');
  if (on === false) t.classList.add('is-off');
  if (muted) t.classList.add('is-muted');
  const txt = el('div', 'kb-tile-text');
  txt.append(el('div', 'kb-tile-title', title), el('div', 'kb-tile-sub', subtitle));
  if (badge) t.appendChild(badge);
  t.appendChild(txt);
  if (onToggle) t.appendChild(toggle(on, (v) => {
    onToggle(v);
    renderRail(d);
    if (d.doc.view === view) renderPreview(d);
  }));
  const show = () => {
    d.doc.view = view;
    renderRail(d);
    renderPreview(d);
  };
  t.addEventListener('click', show);
  t.addEventListener('keydown', (e) => {
    if (e.key === 'Enter' || e.key === ' ') {
      e.preventDefault();
      show();
    }
  });
  return t;
}

function roleBadge(role) {
  const b = el('span', 'kb-role', ROLE_LABELS[role] ?? role);
  b.style.background = ROLE_COLORS[role] ?? '#64748b';
  if (role === 'enroute') b.style.color = '#f1f5f9';
  return b;
}

const plural = (n, one, many) => `${n} ${n > 1 ? many : one}`;

function renderRail(d) {
  const { model, doc, rail } = d;
  rail.replaceChildren();
  const head = el('div', 'kb-rail-head');
  head.append(el('span', '', 'PAGES'), el('span', 'kb-count', `${pageCount(model, doc)} p.`));
  rail.appendChild(head);
  rail.appendChild(tile(d, { view: 'datacard', title: 'Datacard', subtitle: 'Log de navigation A5', badge: el('span', 'kb-badge', '1') }));
  const syn = frequencySynthesis(model);
  const sectors = new Set(syn.info.map((r) => r.name)).size;
  rail.appendChild(tile(d, {
    view: 'freq', title: 'Fréquences', on: doc.freqOn, muted: !syn.hasContent, onToggle: (v) => (doc.freqOn = v),
    subtitle: syn.hasContent ? `${syn.airfields.length} AD · ${sectors} SIV · ${plural(syn.zones.length, 'zone', 'zones')}` : 'aucune fréquence détectée',
  }));
  const wxCount = model.airfields.filter((a) => a.wx).length;
  rail.appendChild(tile(d, { view: 'weather', title: 'Météo', on: doc.weatherOn, onToggle: (v) => (doc.weatherOn = v), subtitle: `METAR / TAF · ${plural(wxCount, 'terrain', 'terrains')}` }));
  const french = hasFrenchAirfield(model);
  const n = doc.notam?.status === 'ready' ? doc.notam : null;
  const notamSub = !french ? 'aucun terrain français'
    : n ? `${n.pib?.nbNotams ?? 0} NOTAM · PIB ${n.mode === 'route' ? 'route' : 'aérodrome'}` : 'PIB SIA / SOFIA-Briefing';
  rail.appendChild(tile(d, { view: 'notam', title: 'NOTAM', on: doc.notamOn, muted: !french, onToggle: (v) => (doc.notamOn = v), subtitle: notamSub }));
  const withPage = model.airfields.filter((a) => a.vac).length;
  rail.appendChild(el('div', 'kb-group', `CARTES VAC ${withPage}/${model.airfields.length}`));
  if (!model.airfields.length) rail.appendChild(el('div', 'kb-empty', 'Aucun aérodrome détecté'));
  for (const a of model.airfields) {
    rail.appendChild(tile(d, { view: `vac:${a.key}`, title: a.icao || '—', subtitle: a.name, on: a.vac, badge: roleBadge(a.role), onToggle: (v) => (a.vac = v) }));
  }
  rail.appendChild(el('div', 'kb-group', 'CARTE'));
  const count = doc.mapOn ? mapPageCount(model, doc) : null;
  rail.appendChild(tile(d, { view: 'map', title: 'Carte de route', on: doc.mapOn, onToggle: (v) => (doc.mapOn = v), subtitle: `${count ?? '—'} page(s) · 1:${model.mapScale / 1000}k` }));
  const add = el('div', 'kb-add');
  const input = el('input', 'kb-add-input');
  input.id = 'kbAddIcao';
  input.placeholder = 'Ajouter un OACI…';
  input.maxLength = 4;
  input.style.textTransform = 'uppercase';
  const plus = el('button', 'kb-add-btn', '+');
  plus.type = 'button';
  const run = () => addAirfield(d, input);
  plus.addEventListener('click', run);
  input.addEventListener('keydown', (e) => {
    if (e.key === 'Enter') run();
  });
  add.append(input, plus);
  rail.appendChild(add);
}

async function addAirfield(d, input) {
  const code = input.value.trim().toUpperCase();
  if (!/^[A-Z0-9]{4}$/.test(code)) {
    input.focus();
    return;
  }
  const known = d.model.airfields.find((a) => a.icao === code);
  if (known) {
    d.doc.view = `vac:${known.key}`;
    input.value = '';
    renderRail(d);
    renderPreview(d);
    return;
  }
  input.disabled = true;
  try {
    const gdm = await loadOptionalModule('data/GeojsonDataManager.js');
    const fc = await gdm.loadManagedGeojson('apt');
    const f = (fc?.features ?? []).find((x) => icaoOf(x) === code);
    if (!f) {
      alert(`Aérodrome ${code} introuvable.`);
      return;
    }
    const latlng = featureLatLng(f);
    const a = { key: airfieldKey(code, latlng), icao: code, name: String((f._sourceProperties ?? f.properties)?.name ?? ''), role: 'enroute', latlng, feature: f, wx: true, vac: true };
    d.model.airfields.push(a);
    d.doc.weather = null;
    input.value = '';
    d.doc.view = `vac:${a.key}`;
    renderRail(d);
    renderPreview(d);
  } catch (err) {
    alert(`Ajout impossible : ${err?.message ?? err}`);
  } finally {
    input.disabled = false;
  }
}

// --- Aperçus ---

function section(title, sub) {
  const s = el('div', 'kb-section');
  const h = el('div', 'kb-section-head');
  h.append(el('span', 'kb-section-title', title));
  if (sub) h.append(el('span', 'kb-section-sub', sub));
  s.appendChild(h);
  return s;
}

function datacardSheet(d) {
  const m = d.model;
  const sheet = el('div', 'kb-sheet');
  const headRow = el('div', 'kb-dc-head');
  headRow.append(el('span', 'kb-dc-pad', 'DATA CARD'), el('span', 'kb-dc-nav', m.navName), el('span', 'kb-dc-date', m.date));
  sheet.appendChild(headRow);
  const pilotRow = el('div', 'kb-dc-row');
  pilotRow.append(el('span', 'kb-dc-label', 'AVION'), el('b', '', [m.immat, m.type].filter((s) => s).join('  ')), el('span', 'kb-dc-label', 'PILOTE'));
  const pilot = el('input', 'kb-pilot');
  pilot.value = m.pilot;
  pilot.addEventListener('input', () => (m.pilot = pilot.value));
  pilotRow.appendChild(pilot);
  sheet.appendChild(pilotRow);
  const table = el('table', 'kb-log');
  const hr = el('tr');
  for (const h of ['#', 'WAYPOINT', 'ALT', 'Hdg°M', 'Dist', 'ETE', 'ETO', 'ATO', 'NOTES']) hr.appendChild(el('th', '', h));
  table.appendChild(hr);
  for (const w of m.waypoints) {
    const tr = el('tr');
    for (const v of [w.idx, w.name, fAlt(w.legAltFt), f3(w.hdg), fNm(w.distNm), fMS(w.eteMin), '', '', (w.vors ?? []).join(' ')]) tr.appendChild(el('td', '', v));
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
  sheet.appendChild(el('div', 'kb-dc-foot', `TOTAL ${fNm(m.totals.distNm)} NM · ${fHM(m.totals.timeMin)} ${m.windOn ? 'avec vent' : 'sans vent'}`));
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

function renderPreview(d) {
  const { model, doc, preview } = d;
  preview.replaceChildren();
  const view = doc.view;
  const stillHere = () => dlg === d && d.doc.view === view;
  if (view === 'datacard') {
    preview.appendChild(el('div', 'kb-legend', 'Noir = calculé par Skarvel · cases vides = à remplir en vol'));
    mountZoomable(preview, datacardSheet(d));
  } else if (view === 'freq') {
    const syn = frequencySynthesis(model);
    if (!syn.hasContent) {
      preview.append(el('div', 'kb-empty', 'Aucune fréquence pertinente détectée sur cette navigation.'), el('div', 'kb-empty-sub', 'Ni terrain, ni SIV, ni zone radio le long de la route.'));
      return;
    }
    const s1 = section('Fréquences aéroport', 'terrains de la navigation');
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
    preview.append(s1, rec('Informations de vol', 'SIV traversés', syn.info), rec('Zones', 'espaces traversés avec radio', syn.zones));
  } else if (view === 'weather') {
    const head = section('Météo · METAR / TAF', 'NOAA AWC');
    preview.appendChild(head);
    const selected = model.airfields;
    if (!selected.some((a) => a.wx)) {
      preview.appendChild(el('div', 'kb-empty', 'Aucun aérodrome sélectionné pour la météo.'));
      return;
    }
    const status = el('div', 'kb-status', 'Récupération METAR / TAF…');
    preview.appendChild(status);
    loadWeather(model, doc).then((w) => {
      if (!stillHere()) return;
      if (w.status === 'error') {
        status.textContent = `Météo indisponible. ${w.message}`;
        return;
      }
      const t = new Date(w.fetchedAt);
      head.querySelector('.kb-section-sub').textContent = `NOAA AWC · maj ${String(t.getHours()).padStart(2, '0')}:${String(t.getMinutes()).padStart(2, '0')}${w.fromCache ? ' (cache)' : ''}`;
      status.remove();
      for (const a of selected.filter((x) => x.wx || true)) {
        const item = weatherItem(a, w);
        const card = el('div', a.wx ? 'kb-wx' : 'kb-wx is-off');
        const sw = toggle(a.wx, (v) => {
          a.wx = v;
          renderRail(d);
          renderPreview(d);
        });
        const cat = el('span', 'kb-cat', item.category || 'N/A');
        cat.style.background = CAT_COLORS[item.category] ?? '#94a3b8';
        const h = el('div', 'kb-wx-head');
        h.append(sw, cat, el('b', '', a.icao), el('span', '', a.name), roleBadge(a.role));
        card.appendChild(h);
        if (!item.metar && !item.taf) card.appendChild(el('div', 'kb-empty', `Pas de donnée NOAA pour ${a.icao}.`));
        if (item.metar) card.appendChild(el('pre', 'kb-raw', item.metar));
        if (item.taf) card.appendChild(el('pre', 'kb-raw', item.taf));
        preview.appendChild(card);
      }
    });
  } else if (view === 'notam') {
    const head = section('NOTAM', 'SIA · SOFIA-Briefing');
    preview.appendChild(head);
    if (!hasFrenchAirfield(model)) {
      preview.append(el('div', 'kb-empty', 'Aucun aérodrome français sur cette navigation.'), el('div', 'kb-empty-sub', 'Les NOTAM du SIA ne couvrent que les terrains français (LFxx).'));
      return;
    }
    const status = el('div', 'kb-status', 'Interrogation SOFIA-Briefing…');
    preview.appendChild(status);
    loadNotam(model, doc).then(async (n) => {
      if (!stillHere()) return;
      renderRail(d);
      if (n.status === 'error') {
        status.textContent = `NOTAM indisponibles : ${n.message}`;
        const retry = el('button', 'kb-retry', 'Réessayer');
        retry.type = 'button';
        retry.addEventListener('click', () => {
          doc.notam = null;
          renderPreview(d);
        });
        preview.appendChild(retry);
        return;
      }
      const t = new Date(n.fetchedAt);
      head.querySelector('.kb-section-sub').textContent = `SIA · ${n.mode === 'route' ? 'PIB route étroite' : 'PIB aérodrome'} · maj ${String(t.getHours()).padStart(2, '0')}:${String(t.getMinutes()).padStart(2, '0')}`;
      status.remove();
      const blocks = n.blocks.filter((b) => b.categories?.length);
      if (!blocks.length) {
        preview.appendChild(el('div', 'kb-empty', 'Aucun NOTAM en vigueur pour les critères choisis.'));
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
  } else if (view.startsWith('vac:')) {
    const a = model.airfields.find((x) => `vac:${x.key}` === view);
    if (!a) {
      preview.appendChild(el('div', 'kb-empty', 'Aérodrome introuvable.'));
      return;
    }
    const det = vacDetails(a.feature, model.day);
    preview.appendChild(section(`VAC · ${a.icao}`, `${a.name} · ${ROLE_LABELS[a.role]}${a.vac ? '' : ' · non incluse'}`));
    const frame = el('div', 'kb-vac-frame');
    const tags = el('div', 'kb-vac-tags');
    tags.append(roleBadge(a.role), el('span', '', `RWY ${det.runways.map((r) => r.desig).join(' · ')}`), el('span', '', `ALT ${det.elevFt ?? ''} ft`), el('span', '', `DÉCL ${det.declText}`));
    const diag = el('div', 'kb-vac-diagram', 'Génération du diagramme…');
    frame.append(tags, diag);
    preview.appendChild(frame);
    loadDiagram(doc, a).then((r) => {
      if (!stillHere()) return;
      if (r.status === 'ready') {
        const img = el('img');
        img.alt = '';
        img.src = `data:image/svg+xml;charset=utf-8,${encodeURIComponent(r.svg)}`;
        diag.replaceChildren(img);
      } else diag.textContent = `Diagramme indisponible. ${r.message}`;
    });
    const info = el('div', 'kb-vac-info');
    info.append(el('div', '', det.coordText), el('div', '', [det.elevFt !== null ? `${det.elevFt} ft` : '', det.elevM !== null ? `${det.elevM} m` : '', det.hpa !== null ? `${det.hpa} hPa` : ''].filter((s) => s).join(' · ')));
    for (const f of det.freqs) info.appendChild(el('div', 'kb-freq', `${f.tag} ${f.name} ${f.value}`));
    for (const r of det.runways) info.appendChild(el('div', 'kb-rwy', `${r.desig} ${r.hdg} ${r.dim} ${r.surf} ${r.main ? 'oui' : 'non'} ${r.extras}`));
    if (det.eph) info.appendChild(el('div', 'kb-eph', `Éphémérides (UTC · aujourd'hui) Aurore ${det.eph.dawn} Z · Lever ${det.eph.sunrise} Z · Coucher ${det.eph.sunset} Z · Crépuscule ${det.eph.dusk} Z`));
    preview.appendChild(info);
  } else if (view === 'map') {
    const s1 = section('Sur le kneeboard');
    s1.appendChild(toggle(doc.mapOn, (v) => {
      doc.mapOn = v;
      renderRail(d);
      renderPreview(d);
    }));
    const scale = el('select', 'kb-map-scale');
    for (const v of [250000, 500000]) {
      const o = el('option', '', `1 : ${v.toLocaleString('fr-FR')}`);
      o.value = String(v);
      o.selected = model.mapScale === v;
      scale.appendChild(o);
    }
    scale.addEventListener('change', () => {
      model.mapScale = Number(scale.value);
      doc.mapPages = null;
      renderRail(d);
      renderPreview(d);
    });
    const count = doc.mapOn ? mapPageCount(model, doc) : null;
    s1.append(scale, el('div', 'kb-note', doc.mapOn ? `${count ?? '—'} ${count > 1 ? 'pages' : 'page'} A5` : 'désactivée'));
    const s2 = section('Impression séparée');
    const fmt = el('select', 'kb-sep-format');
    for (const [v, l] of [['a4-landscape', 'A4 Paysage'], ['a4-portrait', 'A4 Portrait'], ['a5-landscape', 'A5 Paysage'], ['a5-portrait', 'A5 Portrait']]) {
      const o = el('option', '', l);
      o.value = v;
      o.selected = doc.separate.format === v;
      fmt.appendChild(o);
    }
    fmt.addEventListener('change', () => (doc.separate.format = fmt.value));
    const sc = el('select', 'kb-sep-scale');
    for (const v of [500000, 250000, 100000]) {
      const o = el('option', '', `1 : ${v.toLocaleString('fr-FR')}`);
      o.value = String(v);
      o.selected = doc.separate.scale === v;
      sc.appendChild(o);
    }
    sc.addEventListener('change', () => (doc.separate.scale = Number(sc.value)));
    const go = el('button', 'kb-placement', 'Mode placement →');
    go.type = 'button';
    go.id = 'kbPlacementBtn';
    go.addEventListener('click', () => {
      const { format, scale: s } = doc.separate;
      closeKneeboardDialog();
      startMapPlacement(s, format);
    });
    s2.append(fmt, sc, el('div', 'kb-hint', 'Tu placeras ensuite les pages directement sur la carte, puis génèreras le PDF.'), go);
    preview.append(s1, s2);
  }
}

export function weatherItem(a, w) {
  const metar = (w?.metars ?? []).find((m) => String(m?.icaoId ?? '').toUpperCase() === a.icao);
  const taf = (w?.tafs ?? []).find((m) => String(m?.icaoId ?? '').toUpperCase() === a.icao);
  return {
    icao: a.icao, name: a.name, roleLabel: ROLE_LABELS[a.role],
    category: String(metar?.fltCat ?? metar?.flightCategory ?? '').toUpperCase(),
    metar: String(metar?.rawOb ?? metar?.raw_text ?? ''),
    taf: String(taf?.rawTAF ?? taf?.raw_text ?? ''),
  };
}

// --- Génération ---

export function kneeboardFileName(navName) {
  return `${cleanFileStem(navName, 'kneeboard')}_kneeboard.pdf`;
}

// Construit le document complet ; onStep(texte) annonce les étapes.
export async function buildKneeboardPdf(JsPDF, model, doc, { onStep = () => {}, renderMapPage = null, rasterize = rasterizeSvg } = {}) {
  const pdf = new JsPDF({ orientation: 'p', unit: 'mm', format: 'a5' });
  let first = true;
  const next = () => {
    if (!first) pdf.addPage();
    first = false;
  };
  next();
  drawDatacard(pdf, model);
  const syn = frequencySynthesis(model);
  if (doc.freqOn && syn.hasContent) {
    onStep('Fréquences…');
    next();
    drawFrequencyPages(pdf, syn);
  }
  const wx = model.airfields.filter((a) => a.wx);
  if (doc.weatherOn && wx.length) {
    onStep('Météo…');
    const w = await loadWeather(model, doc);
    next();
    drawWeatherPages(pdf, { items: wx.map((a) => weatherItem(a, w.status === 'ready' ? w : null)), error: w.status === 'error' ? w.message : null, fetchedAt: w.fetchedAt ?? Date.now() });
  }
  if (doc.notamOn && hasFrenchAirfield(model)) {
    onStep('NOTAM…');
    const n = await loadNotam(model, doc);
    if (n.status === 'error') {
      next();
      drawNotamErrorPage(pdf, n.message);
    } else if (n.blocks.some((b) => b.categories?.length)) {
      next();
      drawNotamPages(pdf, { pib: pibMeta(n.pib), blocks: n.blocks });
    }
  }
  const vacs = model.airfields.filter((a) => a.vac);
  for (let i = 0; i < vacs.length; i++) {
    const a = vacs[i];
    onStep(`VAC ${i + 1}/${vacs.length}…`);
    const r = await loadDiagram(doc, a);
    next();
    const det = vacDetails(a.feature, model.day);
    let diagram = { error: r.status === 'error' ? r.message : null };
    if (r.status === 'ready') {
      try {
        // Taille de la boîte connue après la mise en page : on la calcule à vide d'abord.
        const probe = new JsPDF({ orientation: 'p', unit: 'mm', format: 'a5' });
        const { diagramBox } = drawAerodromePage(probe, a, det, {});
        const k = Math.min((diagramBox.w - 2) / 1176, (diagramBox.h - 2) / 1004);
        const px = (mm) => Math.round((mm * 200) / 25.4);
        diagram = { png: await rasterize(r.svg, px(1176 * k), px(1004 * k)) };
      } catch (err) {
        diagram = { error: err?.message ?? String(err) };
      }
    }
    drawAerodromePage(pdf, { icao: a.icao, name: a.name, roleLabel: ROLE_LABELS[a.role] }, det, diagram);
  }
  if (doc.mapOn && renderMapPage) {
    const centers = mapPageCenters(model);
    for (let i = 0; i < centers.length; i++) {
      onStep(`Carte ${i + 1}/${centers.length}…`);
      const bounds = pageBoundsFromCenter(centers[i], model.mapScale, 148, 210);
      const canvas = await renderMapPage(bounds, model.mapScale, i + 1, centers.length);
      next();
      pdf.addImage(canvas, 'PNG', 0, 0, 148, 210, undefined, PDF_IMAGE_COMPRESSION);
    }
  }
  return pdf;
}

async function generateKneeboard(d, btn) {
  btn.disabled = true;
  btn.textContent = 'Génération…';
  try {
    const JsPDF = await loadJsPdf();
    if (d.doc.mapOn) await ensurePrintAssetsLoaded();
    const pdf = await buildKneeboardPdf(JsPDF, d.model, d.doc, {
      onStep: (s) => (btn.textContent = s),
      renderMapPage: (b, scale, n, total) => renderRoutePageCanvas(b, scale, 148, 210, n, total),
    });
    btn.textContent = 'Enregistrement…';
    const name = kneeboardFileName(d.model.navName);
    if (getBridge()) {
      const path = await savePdfNative(pdf.output('arraybuffer'), name);
      if (path) {
        closeKneeboardDialog();
        if (pdfSavedWithoutPicker()) alert(`Kneeboard enregistré :\n${path}`);
      }
    } else {
      pdf.save(name);
      closeKneeboardDialog();
    }
  } catch (err) {
    alert(`Erreur génération kneeboard : ${err?.message ?? err}`);
  } finally {
    btn.disabled = false;
    btn.textContent = '▶ Générer PDF';
  }
}
