// Dialogue du kneeboard : ouverture, barre d'actions, rail des pages avec interrupteurs, ajout
// d'un aérodrome et génération du PDF (progression sur le bouton, enregistrement).
import { getBridge } from '../bridge.js';
import { t } from '../i18n.js';
import { state } from '../state.js';
import { loadOptionalModule } from '../utils/optionalModule.js';
import { loadJsPdf } from './JsPdfLoader.js';
import {
  createDocState, frequencySynthesis, hasFrenchAirfield, mapPageCount, pageCount,
} from './KneeboardDocument.js';
import { buildKneeboardModel } from './KneeboardModel.js';
import { airfieldKey, featureLatLng, icaoOf } from './kneeboardAirfields.js';
import { buildKneeboardPdf, kneeboardFileName } from './KneeboardPdf.js';
import { renderPreview } from './KneeboardPreview.js';
import { closeKneeboardDialog, dlg, kneeboardHooks, setKneeboardDialog } from './kneeboardSession.js';
import { el, roleBadge, toggle } from './KneeboardWidgets.js';
import { pdfSavedWithoutPicker, savePdfNative } from './PdfSave.js';
import { ensurePrintAssetsLoaded, renderRoutePageCanvas } from './PrintManager.js';
import { addPrintTextLayer } from './PrintTextLayer.js';

export { closeKneeboardDialog, dlg };

// --- Dialogue ---

export async function openKneeboardDialog() {
  if (state.flightPositionSource) return;
  if ((state.routePoints?.length ?? 0) < 2) {
    alert(t('kneeboard.needWaypoints'));
    return;
  }
  closeKneeboardDialog();
  const root = el('div', 'kb-backdrop');
  root.id = 'kbModal';
  root.addEventListener('click', (e) => {
    if (e.target === root) closeKneeboardDialog();
  });
  const box = el('div', 'kb-dialog');
  box.appendChild(el('div', 'kb-loading', t('kneeboard.preparing')));
  root.appendChild(box);
  document.body.appendChild(root);
  const mine = { root, model: null, doc: null };
  setKneeboardDialog(mine);
  let model;
  try {
    model = await buildKneeboardModel();
  } catch (err) {
    if (dlg !== mine) return;
    box.replaceChildren(el('div', 'kb-error', t('kneeboard.prepareError', { error: err?.message ?? err })));
    return;
  }
  if (dlg !== mine) return;
  mine.model = model;
  mine.doc = createDocState(model);
  renderShell(mine, box);
}

function renderShell(d, box) {
  d.box = box;
  box.replaceChildren();
  const bar = el('div', 'kb-bar');
  bar.append(el('span', 'kb-title', 'KNEEBOARD'), el('span', 'kb-subtitle', t('kb.sub')));
  const cancel = el('button', 'kb-cancel', t('kb.cancel'));
  cancel.type = 'button';
  cancel.addEventListener('click', () => closeKneeboardDialog());
  const gen = el('button', 'kb-generate', t('kneeboard.generate'));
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

const plural = (n, one, many) => t(n > 1 ? many : one, { n });

export function renderRail(d) {
  const { model, doc, rail } = d;
  rail.replaceChildren();
  const head = el('div', 'kb-rail-head');
  head.append(el('span', '', 'PAGES'), el('span', 'kb-count', `${pageCount(model, doc)} p.`));
  rail.appendChild(head);
  rail.appendChild(tile(d, { view: 'datacard', title: 'Datacard', subtitle: t('kb.datacard.sub'), badge: el('span', 'kb-badge', '1') }));
  const syn = frequencySynthesis(model);
  const sectors = new Set(syn.info.map((r) => r.name)).size;
  rail.appendChild(tile(d, {
    view: 'freq', title: t('kb.freq.title'), on: doc.freqOn, muted: !syn.hasContent, onToggle: (v) => (doc.freqOn = v),
    subtitle: syn.hasContent
      ? t('kb.freq.sub', { airfields: syn.airfields.length, sectors, zones: plural(syn.zones.length, 'kb.airspaces.one', 'kb.airspaces.many') })
      : t('kb.freq.none'),
  }));
  const wxCount = model.airfields.filter((a) => a.wx).length;
  rail.appendChild(tile(d, { view: 'weather', title: t('kb.weather.title'), on: doc.weatherOn, onToggle: (v) => (doc.weatherOn = v), subtitle: t('kb.weather.sub', { airfields: plural(wxCount, 'kb.airfields.one', 'kb.airfields.many') }) }));
  const french = hasFrenchAirfield(model);
  const n = doc.notam?.status === 'ready' ? doc.notam : null;
  const notamSub = !french ? t('kb.notam.noFrench')
    : n ? t(n.mode === 'route' ? 'kb.notam.route' : 'kb.notam.aero', { count: n.pib?.nbNotams ?? 0 }) : 'PIB SIA / SOFIA-Briefing';
  rail.appendChild(tile(d, { view: 'notam', title: 'NOTAM', on: doc.notamOn, muted: !french, onToggle: (v) => (doc.notamOn = v), subtitle: notamSub }));
  if (doc.zoneActivity) {
    rail.appendChild(tile(d, { view: 'zones', title: t('kb.zones.title'), on: doc.zonesOn, onToggle: (v) => (doc.zonesOn = v), subtitle: t('kb.zones.sub', { count: doc.zoneActivity.zones.length }) }));
  }
  const withPage = model.airfields.filter((a) => a.vac).length;
  rail.appendChild(el('div', 'kb-group', t('kb.vacGroup', { count: withPage, total: model.airfields.length })));
  if (!model.airfields.length) rail.appendChild(el('div', 'kb-empty', t('kb.noAirfield')));
  for (const a of model.airfields) {
    rail.appendChild(tile(d, { view: `vac:${a.key}`, title: a.icao || '—', subtitle: a.name, on: a.vac, badge: roleBadge(a.role), onToggle: (v) => (a.vac = v) }));
  }
  rail.appendChild(el('div', 'kb-group', t('kb.mapGroup')));
  const count = doc.mapOn ? mapPageCount(model, doc) : null;
  rail.appendChild(tile(d, { view: 'map', title: t('kb.map.title'), on: doc.mapOn, onToggle: (v) => (doc.mapOn = v), subtitle: `${count ?? '—'} page(s) · 1:${model.mapScale / 1000}k` }));
  const add = el('div', 'kb-add');
  const input = el('input', 'kb-add-input');
  input.id = 'kbAddIcao';
  input.placeholder = t('kb.addIcao');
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

kneeboardHooks.renderRail = renderRail;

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
      alert(t('kb.notFound', { code }));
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
    alert(t('kb.addError', { error: err?.message ?? err }));
  } finally {
    input.disabled = false;
  }
}

async function generateKneeboard(d, btn) {
  d.generating = true;
  btn.disabled = true;
  btn.textContent = t('kneeboard.generating');
  try {
    const JsPDF = await loadJsPdf();
    if (d.doc.mapOn) await ensurePrintAssetsLoaded();
    const pdf = await buildKneeboardPdf(JsPDF, d.model, d.doc, {
      onStep: (s) => (btn.textContent = s),
      renderMapPage: (b, scale, n, total) => renderRoutePageCanvas(b, scale, 148, 210, n, total),
      addTextLayer: addPrintTextLayer,
    });
    btn.textContent = t('kneeboard.saving');
    const name = kneeboardFileName(d.model.navName);
    if (getBridge()) {
      const path = await savePdfNative(pdf.output('arraybuffer'), name);
      if (path) {
        closeKneeboardDialog();
        if (pdfSavedWithoutPicker()) alert(t('kneeboard.savedTo', { path }));
        if (pdf.kneeboardNotes?.length) alert(t('print.incomplete', { details: pdf.kneeboardNotes.join('\n') }));
      }
    } else {
      pdf.save(name);
      closeKneeboardDialog();
    }
  } catch (err) {
    alert(t('kneeboard.error', { error: err?.message ?? err }));
  } finally {
    d.generating = false;
    btn.disabled = false;
    btn.textContent = t('kneeboard.generate');
    if (d.stale && dlg === d) {
      d.stale = false;
      renderShell(d, d.box);
    }
  }
}

// Changement de langue : le dialogue ouvert est redessiné avec son état (après une génération en cours).
if (typeof document !== 'undefined') {
  document.addEventListener('skarvel:language-changed', () => {
    if (!dlg?.model) return;
    if (dlg.generating) dlg.stale = true;
    else renderShell(dlg, dlg.box);
  });
}
