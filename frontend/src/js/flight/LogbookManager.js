// Carnet de vol : une ligne par vol enregistré, gardée dans la base à part des traces (le quota
// de 20 traces ne l'efface pas), montrée dans le panneau des vols enregistrés, corrigeable à la
// main, exportée en CSV et imprimée sur une page PDF.
import { t } from '../i18n.js';
import { getBridge } from '../bridge.js';
import { dbGetLogbook, dbPutLogbookEntry, hasNativeDb } from '../storage/DbClient.js';
import { loadOptionalModule } from '../utils/optionalModule.js';
import {
  correctedEntry, formatLogDuration, isoInstant, isSimulatorEntry, logbookCsv, logbookEntryFromTrack, logbookTotalsBySource,
} from './logbookModel.js';

const LOCAL_LOGBOOK_KEY = 'skarvel_logbook';
// Vols stockés dont la ligne du carnet reste à écrire (marqués avant l'écriture : un arrêt
// brutal entre la trace et la ligne la laisse marquée).
export const PENDING_LOGBOOK_KEY = 'skarvel_logbook_pending';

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

// Écrit une ligne ; un échec (texte anglais de SQLite, stockage local plein) devient une phrase
// en français, le détail va à la console.
async function persist(entry) {
  try {
    if (deps.hasDb()) {
      await deps.put(entry);
      return;
    }
    const list = localEntries().filter((e) => e.id !== entry.id);
    list.push(entry);
    deps.storage()?.setItem(LOCAL_LOGBOOK_KEY, JSON.stringify(list));
  } catch (err) {
    console.warn('[carnet] écriture impossible', err);
    throw new Error(t('logbook.writeError'));
  }
}

function pendingIds() {
  try {
    const list = JSON.parse(deps.storage()?.getItem(PENDING_LOGBOOK_KEY) ?? '[]');
    return Array.isArray(list) ? list.filter((id) => typeof id === 'string') : [];
  } catch {
    return [];
  }
}

function setPending(trackId, pending) {
  try {
    const rest = pendingIds().filter((id) => id !== trackId);
    if (pending) rest.push(trackId);
    deps.storage()?.setItem(PENDING_LOGBOOK_KEY, JSON.stringify(rest));
  } catch (err) {
    console.warn('[carnet] marque de ligne à écrire', err);
  }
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
// Un échec est dit au pilote (options.quiet : seulement rejeté) ; la ligne reste à écrire et
// sera refaite de la trace stockée au prochain démarrage (restorePendingLogbookLines).
export async function recordLogbookForTrack(doc, { quiet = false } = {}) {
  if (!doc?.id) return null;
  const previous = entries.find((e) => e.id === `log-${doc.id}`);
  if (previous?.edited) {
    setPending(doc.id, false);
    return previous;
  }
  setPending(doc.id, true);
  let plane = {};
  try {
    plane = (await deps.aircraft()) ?? {};
  } catch {
    plane = {};
  }
  const reg = String(plane.registration ?? ''), type = String(plane.type ?? '');
  const aircraft = reg && type && reg !== type ? `${reg} (${type})` : reg || type;
  const entry = { ...logbookEntryFromTrack(doc, { aircraft }), aircraftRegistration: reg, aircraftType: type };
  try {
    await persist(entry);
  } catch (err) {
    if (!quiet) deps.alert(t('logbook.lineError'));
    throw err;
  }
  setPending(doc.id, false);
  entries = [...entries.filter((e) => e.id !== entry.id), entry].sort(byOffBlockDesc);
  deps.render();
  return entry;
}

// Lignes manquantes des vols stockés dont l'écriture a échoué ou a été interrompue : refaites
// de la trace stockée (getTrack : document entier ou null quand le vol n'existe plus).
export async function restorePendingLogbookLines(getTrack) {
  const restored = [];
  for (const id of pendingIds()) {
    if (entries.some((e) => e.trackId === id)) {
      setPending(id, false);
      continue;
    }
    let doc = null;
    try {
      doc = await getTrack(id);
    } catch (err) {
      console.warn('[carnet] vol illisible', id, err);
      continue;
    }
    if (!doc) {
      setPending(id, false);
      continue;
    }
    try {
      restored.push(await recordLogbookForTrack(doc, { quiet: true }));
    } catch (err) {
      console.warn('[carnet] ligne toujours impossible à écrire', id, err);
    }
  }
  return restored;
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

async function exportLogbookCsv() {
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

// Texte coupé à la largeur de sa colonne (mm), points de suspension compris.
export function fitToWidth(text, widthMm, measure) {
  const s = String(text ?? '');
  if (measure(s) <= widthMm) return s;
  const chars = Array.from(s);
  let n = chars.length;
  while (n > 0 && measure(`${chars.slice(0, n).join('').trimEnd()}…`) > widthMm) n--;
  return n > 0 ? `${chars.slice(0, n).join('').trimEnd()}…` : '';
}

// Page A4 paysage : une ligne par vol, du plus ancien au plus récent, les séances au simulateur
// marquées « SIM », puis les totaux des vols et, à part, ceux du simulateur.
async function printLogbookPdf() {
  const { loadJsPdf } = await import('../print/JsPdfLoader.js');
  const { savePdfNative } = await import('../print/PdfSave.js');
  const JsPdf = await loadJsPdf();
  const pdf = new JsPdf({ orientation: 'landscape', unit: 'mm', format: 'a4' });
  const RIGHT = 285;
  const cols = [
    [t('logbook.col.date'), 12], [t('logbook.col.aircraft'), 32], [t('logbook.col.departure'), 68], [t('logbook.col.arrival'), 108],
    [t('logbook.col.offBlock'), 148], [t('logbook.col.onBlock'), 174], [t('logbook.col.block'), 200], [t('logbook.col.flight'), 214],
    [t('logbook.col.landings'), 228], ['', 238], [t('logbook.col.remarks'), 250],
  ];
  const widthOf = (i) => (i + 1 < cols.length ? cols[i + 1][1] : RIGHT) - cols[i][1] - 2;
  const cut = (text, i) => fitToWidth(text, widthOf(i), (s) => pdf.getTextWidth(s));
  const hhmm = (ms) => isoInstant(ms).slice(11, 16);
  let y = 0;
  const header = () => {
    pdf.setFontSize(16);
    pdf.text(t('logbook.title'), 12, 16);
    pdf.setFontSize(9);
    y = 28;
    cols.forEach(([label, x], i) => pdf.text(cut(label, i), x, y));
    pdf.line(12, y + 2, RIGHT, y + 2);
  };
  header();
  const list = [...entries].sort((a, b) => (a.offBlockMs ?? 0) - (b.offBlockMs ?? 0));
  for (const e of list) {
    y += 7;
    if (y > 180) {
      // au-delà d'une page, les vols continuent sur la suivante (rien n'est omis)
      pdf.addPage();
      header();
      y += 7;
    }
    const values = [e.date, e.aircraft, e.departure, e.arrival, hhmm(e.offBlockMs), hhmm(e.onBlockMs),
      formatLogDuration(e.blockMin), formatLogDuration(e.flightMin), String(e.landings),
      isSimulatorEntry(e) ? t('logbook.simMark') : '', e.remarks];
    values.forEach((v, i) => pdf.text(cut(v, i), cols[i][1], y));
  }
  const { flights, simulator } = logbookTotalsBySource(list);
  y += 9;
  pdf.line(12, y - 5, RIGHT, y - 5);
  const totalLine = (label, tot) => {
    pdf.text(label, 12, y);
    pdf.text(formatLogDuration(tot.blockMin), cols[6][1], y);
    pdf.text(formatLogDuration(tot.flightMin), cols[7][1], y);
    pdf.text(String(tot.landings), cols[8][1], y);
  };
  totalLine(t('logbook.totals', { flights: flights.flights }), flights);
  if (simulator.flights > 0) {
    y += 6;
    totalLine(t('logbook.simTotals', { sessions: simulator.flights }), simulator);
    pdf.text(t('logbook.simMark'), cols[9][1], y);
  }
  const bytes = pdf.output('arraybuffer');
  return savePdfNative(bytes, 'carnet-de-vol.pdf');
}

const cellText = (tag, text, cls) => {
  const el = document.createElement(tag);
  el.textContent = text;
  if (cls) el.className = cls;
  return el;
};

// Remarques, précédées de la marque des séances au simulateur (une remarque ne la cache pas).
function remarksCell(e) {
  const td = document.createElement('td');
  td.className = 'logbook-remarks';
  if (isSimulatorEntry(e)) td.append(cellText('span', t('logbook.simMark'), 'track-sim-badge'));
  if (e.remarks) td.append(document.createTextNode(isSimulatorEntry(e) ? ` ${e.remarks}` : e.remarks));
  return td;
}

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
      cellText('td', String(e.landings), 'logbook-landings'), remarksCell(e),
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
  const { flights, simulator } = logbookTotalsBySource(entries);
  const totalRow = (cls, label, tot) => {
    const row = document.createElement('tr');
    row.className = cls;
    row.append(cellText('td', label), cellText('td', ''), cellText('td', ''), cellText('td', ''),
      cellText('td', formatLogDuration(tot.blockMin)), cellText('td', formatLogDuration(tot.flightMin)), cellText('td', String(tot.landings)),
      cellText('td', ''), cellText('td', ''));
    table.append(row);
  };
  totalRow('logbook-total', t('logbook.totals', { flights: flights.flights }), flights);
  if (simulator.flights > 0) totalRow('logbook-total logbook-sim-total', t('logbook.simTotals', { sessions: simulator.flights }), simulator);
  container.replaceChildren(actions, table);
}
