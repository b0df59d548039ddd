// Carnet de vol : une ligne par vol enregistré, gardée dans la base à part des traces (le quota
// de 20 traces ne l'efface pas), montrée dans le panneau des vols enregistrés, corrigeable à la
// main, exportée en CSV et imprimée sur une page PDF.
import { t } from '../i18n.js';
import { getBridge } from '../bridge.js';
import { dbGetLogbook, dbPutLogbookEntry, hasNativeDb } from './DbClient.js';
import { loadOptionalModule } from '../utils/optionalModule.js';
import {
  correctedEntry, formatLogDuration, isoInstant, logbookCsv, logbookEntryFromTrack, logbookTotals,
} from './logbookModel.js';

export const LOCAL_LOGBOOK_KEY = 'skarvel_logbook';

const defaults = {
  hasDb: () => hasNativeDb(),
  list: dbGetLogbook,
  put: dbPutLogbookEntry,
  storage: () => globalThis.localStorage,
  bridge: () => getBridge(),
  alert: (message) => {
    loadOptionalModule('ui/AppAlert.js')
      .then((m) => (m?.showAppAlert ? m.showAppAlert(message) : globalThis.alert?.(message)))
      .catch(() => {});
  },
  // Avion choisi au moment où le vol est stocké : immatriculation et nom du profil.
  aircraft: async () => {
    const m = await loadOptionalModule('storage/AircraftManager.js');
    const p = m?.getSelectedAircraftProfile?.();
    return { registration: String(p?.registration ?? '').trim(), type: String(p?.name ?? '').trim() };
  },
  render: () => {},
};
let deps = { ...defaults };
let entries = [];

export function setLogbookDependencies(patch) {
  deps = patch ? { ...deps, ...patch } : { ...defaults };
  entries = [];
}

function localEntries() {
  try {
    const list = JSON.parse(deps.storage()?.getItem(LOCAL_LOGBOOK_KEY) ?? '[]');
    return Array.isArray(list) ? list : [];
  } catch {
    return [];
  }
}

async function persist(entry) {
  if (deps.hasDb()) return deps.put(entry);
  const list = localEntries().filter((e) => e.id !== entry.id);
  list.push(entry);
  deps.storage()?.setItem(LOCAL_LOGBOOK_KEY, JSON.stringify(list));
  return null;
}

const byOffBlockDesc = (a, b) => (b?.offBlockMs ?? 0) - (a?.offBlockMs ?? 0);

export function logbookEntryForTrack(trackId) {
  const e = entries.find((x) => x.trackId === trackId);
  return e ? { ...e } : null;
}

export function getLogbookEntries() {
  return entries.map((e) => ({ ...e }));
}

export async function reloadLogbook() {
  try {
    const list = deps.hasDb() ? await deps.list() : localEntries();
    entries = (Array.isArray(list) ? list : []).filter((e) => e && typeof e.id === 'string').sort(byOffBlockDesc);
  } catch (err) {
    console.warn('[carnet] lecture impossible', err);
  }
  deps.render();
  return getLogbookEntries();
}

// Ligne du carnet d'un vol qui vient d'être stocké ; une ligne déjà corrigée à la main garde
// les corrections du pilote.
export async function recordLogbookForTrack(doc) {
  if (!doc?.id) return null;
  const previous = entries.find((e) => e.id === `log-${doc.id}`);
  if (previous?.edited) return previous;
  let plane = {};
  try {
    plane = (await deps.aircraft()) ?? {};
  } catch {
    plane = {};
  }
  const reg = String(plane.registration ?? ''), type = String(plane.type ?? '');
  const aircraft = reg && type && reg !== type ? `${reg} (${type})` : reg || type;
  const entry = { ...logbookEntryFromTrack(doc, { aircraft }), aircraftRegistration: reg, aircraftType: type };
  await persist(entry);
  entries = [...entries.filter((e) => e.id !== entry.id), entry].sort(byOffBlockDesc);
  deps.render();
  return entry;
}

export async function correctLogbookEntry(id, fields) {
  const entry = entries.find((e) => e.id === id);
  if (!entry) throw new Error(t('logbook.missing'));
  const next = correctedEntry(entry, fields);
  await persist(next);
  entries = entries.map((e) => (e.id === id ? next : e));
  deps.render();
  return next;
}

export async function exportLogbookCsv() {
  const api = deps.bridge();
  const content = logbookCsv(entries);
  if (api) return (await api.invoke('save_csv', { defaultName: 'carnet-de-vol.csv', content })) === true;
  const blob = new Blob([content], { type: 'text/csv;charset=utf-8' });
  const url = URL.createObjectURL(blob);
  const a = document.createElement('a');
  a.href = url;
  a.download = 'carnet-de-vol.csv';
  a.click();
  setTimeout(() => URL.revokeObjectURL(url), 0);
  return true;
}

// Page A4 paysage : une ligne par vol, du plus ancien au plus récent, puis les totaux.
export async function printLogbookPdf() {
  const { loadJsPdf } = await import('../print/JsPdfLoader.js');
  const { savePdfNative } = await import('../print/PdfSave.js');
  const JsPdf = await loadJsPdf();
  const pdf = new JsPdf({ orientation: 'landscape', unit: 'mm', format: 'a4' });
  const cols = [
    [t('logbook.col.date'), 12], [t('logbook.col.aircraft'), 36], [t('logbook.col.departure'), 78], [t('logbook.col.arrival'), 108],
    [t('logbook.col.offBlock'), 134], [t('logbook.col.onBlock'), 160], [t('logbook.col.block'), 186], [t('logbook.col.flight'), 202],
    [t('logbook.col.landings'), 218], [t('logbook.col.remarks'), 232],
  ];
  const hhmm = (ms) => isoInstant(ms).slice(11, 16);
  let y = 0;
  const header = () => {
    pdf.setFontSize(16);
    pdf.text(t('logbook.title'), 12, 16);
    pdf.setFontSize(9);
    y = 28;
    cols.forEach(([label, x]) => pdf.text(label, x, y));
    pdf.line(12, y + 2, 285, y + 2);
  };
  header();
  const list = [...entries].sort((a, b) => (a.offBlockMs ?? 0) - (b.offBlockMs ?? 0));
  for (const e of list) {
    y += 7;
    if (y > 190) {
      // au-delà d'une page, les vols continuent sur la suivante (rien n'est omis)
      pdf.addPage();
      header();
      y += 7;
    }
    const values = [e.date, e.aircraft, e.departure, e.arrival, hhmm(e.offBlockMs), hhmm(e.onBlockMs),
      formatLogDuration(e.blockMin), formatLogDuration(e.flightMin), String(e.landings), e.remarks];
    values.forEach((v, i) => pdf.text(String(v ?? '').slice(0, i === 9 ? 40 : 22), cols[i][1], y));
  }
  const tot = logbookTotals(list);
  y += 9;
  pdf.line(12, y - 5, 285, y - 5);
  pdf.text(t('logbook.totals', { flights: tot.flights }), 12, y);
  pdf.text(formatLogDuration(tot.blockMin), 186, y);
  pdf.text(formatLogDuration(tot.flightMin), 202, y);
  pdf.text(String(tot.landings), 218, y);
  const bytes = pdf.output('arraybuffer');
  return savePdfNative(bytes, 'carnet-de-vol.pdf');
}

const cellText = (tag, text, cls) => {
  const el = document.createElement(tag);
  el.textContent = text;
  if (cls) el.className = cls;
  return el;
};

function editRow(row, entry, redraw) {
  const tr = document.createElement('tr');
  tr.className = 'logbook-edit';
  const td = document.createElement('td');
  td.colSpan = 9;
  const field = (label, value, name) => {
    const l = document.createElement('label');
    l.append(cellText('span', label));
    const input = document.createElement('input');
    input.className = 'p-in';
    input.name = name;
    input.value = value;
    l.append(input);
    return l;
  };
  const block = field(t('logbook.col.block'), formatLogDuration(entry.blockMin).replace(':', 'h'), 'block');
  const flight = field(t('logbook.col.flight'), formatLogDuration(entry.flightMin).replace(':', 'h'), 'flight');
  const landings = field(t('logbook.col.landings'), String(entry.landings), 'landings');
  const remarks = field(t('logbook.col.remarks'), entry.remarks ?? '', 'remarks');
  const save = cellText('button', t('logbook.save'), 'btn is-primary logbook-save');
  save.type = 'button';
  const cancel = cellText('button', t('logbook.cancel'), 'btn logbook-cancel');
  cancel.type = 'button';
  cancel.addEventListener('click', redraw);
  save.addEventListener('click', () => {
    correctLogbookEntry(entry.id, {
      blockText: block.querySelector('input').value,
      flightText: flight.querySelector('input').value,
      landings: landings.querySelector('input').value,
      remarks: remarks.querySelector('input').value,
    }).then(redraw, (err) => deps.alert(err?.message ?? String(err)));
  });
  td.append(block, flight, landings, remarks, save, cancel);
  tr.append(td);
  row.replaceWith(tr);
  block.querySelector('input').focus();
}

// Vue du carnet dans un conteneur (le panneau des vols enregistrés).
export function renderLogbookView(container) {
  if (!container || typeof document === 'undefined') return;
  const redraw = () => renderLogbookView(container);
  const actions = document.createElement('div');
  actions.className = 'logbook-actions';
  const csv = cellText('button', t('logbook.csv'), 'btn logbook-csv');
  csv.type = 'button';
  csv.addEventListener('click', () => exportLogbookCsv().catch((err) => deps.alert(t('logbook.exportError', { error: err?.message ?? String(err) }))));
  const pdf = cellText('button', t('logbook.pdf'), 'btn logbook-pdf');
  pdf.type = 'button';
  pdf.addEventListener('click', () => printLogbookPdf().catch((err) => deps.alert(t('logbook.exportError', { error: err?.message ?? String(err) }))));
  actions.append(csv, pdf);
  if (!entries.length) {
    container.replaceChildren(actions, cellText('div', t('logbook.empty'), 'tracks-empty'));
    return;
  }
  const table = document.createElement('table');
  table.className = 'logbook-table';
  const head = document.createElement('tr');
  for (const key of ['date', 'aircraft', 'departure', 'arrival', 'block', 'flight', 'landings', 'remarks']) head.append(cellText('th', t(`logbook.col.${key}`)));
  head.append(cellText('th', ''));
  table.append(head);
  for (const e of entries) {
    const tr = document.createElement('tr');
    tr.className = 'logbook-row';
    tr.dataset.id = e.id;
    tr.append(
      cellText('td', e.date), cellText('td', e.aircraft || '—'), cellText('td', e.departure || '—'), cellText('td', e.arrival || '—'),
      cellText('td', formatLogDuration(e.blockMin), 'logbook-block'), cellText('td', formatLogDuration(e.flightMin), 'logbook-flight'),
      cellText('td', String(e.landings), 'logbook-landings'), cellText('td', e.remarks || (e.source === 'simulation' ? t('tracks.sim') : '')),
    );
    const edit = cellText('button', '✎', 'logbook-edit-btn');
    edit.type = 'button';
    edit.title = t('logbook.edit');
    edit.addEventListener('click', () => editRow(tr, e, redraw));
    const td = document.createElement('td');
    td.append(edit);
    tr.append(td);
    table.append(tr);
  }
  const tot = logbookTotals(entries);
  const total = document.createElement('tr');
  total.className = 'logbook-total';
  total.append(cellText('td', t('logbook.totals', { flights: tot.flights })), cellText('td', ''), cellText('td', ''), cellText('td', ''),
    cellText('td', formatLogDuration(tot.blockMin)), cellText('td', formatLogDuration(tot.flightMin)), cellText('td', String(tot.landings)),
    cellText('td', ''), cellText('td', ''));
  table.append(total);
  container.replaceChildren(actions, table);
}
