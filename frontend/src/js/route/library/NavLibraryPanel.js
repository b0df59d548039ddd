// Liste des navigations du panneau « PLANS DE VOL » : la ligne de la navigation courante
// (#activeNav) et la bibliothèque des autres (#navList dans le dialogue navLibraryDialog), avec
// filtre, ouverture par clic, renommage par double clic et suppression confirmée sur place.
import { state } from '../../state.js';
import { getDateLocale, t } from '../../i18n.js';
import { el } from '../../utils/dom.js';
import { aircraftProfileById, aircraftSummaryById, selectedAircraftPerformance } from '../../storage/AircraftManager.js';
import { renderActiveRouteSummary } from '../ActiveRoutePanel.js';
import { formatNavDuration, navDistanceNm, validRoutePoints } from './navDocument.js';
import { createNavDurationCache, navAircraftName, navDateParts, navMinutes, otherNavRows } from './navListModel.js';
import { alertUser, byId, errorText } from './navRouteContext.js';

const ROW_LOAD_DELAY_MS = 220;

const AIRCRAFT_LOOKUP = {
  profileById: aircraftProfileById,
  summaryById: aircraftSummaryById,
  selectedSpeedKt: () => selectedAircraftPerformance().groundSpeedKt,
};

// actions : { startRename(index), deleteNav(index, options) }.
export function createNavLibraryPanel(store, actions) {
  const durations = createNavDurationCache();
  let pendingRowLoad = null;
  let dialogWired = false;

  const dateParts = (doc) => navDateParts(doc, getDateLocale());
  const aircraftName = (doc) => navAircraftName(doc, AIRCRAFT_LOOKUP);

  function wireLibraryDialog() {
    const dialog = byId('navLibraryDialog');
    const filter = byId('navLibraryFilter');
    if (!dialog || !filter) return;
    const title = byId('navLibraryTitle');
    if (title) title.textContent = t('save.open.label');
    filter.placeholder = t('save.summary.filter');
    filter.setAttribute('aria-label', t('save.summary.filter'));
    const close = byId('closeNavLibrary');
    if (close) close.setAttribute('aria-label', t('save.summary.close'));
    if (dialogWired) return;
    dialogWired = true;
    byId('openNavLibrary')?.addEventListener('click', () => {
      if (typeof dialog.showModal === 'function' && !dialog.open) dialog.showModal();
      else dialog.setAttribute('open', '');
      filter.focus();
    });
    close?.addEventListener('click', () => {
      if (typeof dialog.close === 'function') dialog.close();
      else dialog.removeAttribute('open');
    });
    filter.addEventListener('input', () => renderNavList());
    // Échap ferme la liste, même depuis le filtre (un champ de recherche de WebKit garde sinon la
    // touche pour lui et la boîte reste ouverte).
    dialog.addEventListener('keydown', (ev) => {
      if (ev.key !== 'Escape') return;
      ev.preventDefault();
      ev.stopPropagation();
      if (typeof dialog.close === 'function') dialog.close();
      else dialog.removeAttribute('open');
    }, true);
  }

  function closeLibrary() {
    const dialog = byId('navLibraryDialog');
    if (dialog?.open && typeof dialog.close === 'function') dialog.close();
  }

  function askDelete(row, doc, index) {
    row.classList.add('confirming-delete');
    const group = el('div', 'nav-delete-confirm');
    group.setAttribute('role', 'group');
    const text = el('span', 'nav-delete-confirm-text', t('save.delete.confirm', { name: String(doc.name ?? '') }));
    const confirm = el('button', 'btn nav-delete-confirm-btn', t('save.delete.action'));
    confirm.type = 'button';
    const cancel = el('button', 'btn', t('save.delete.cancel'));
    cancel.type = 'button';
    group.append(text, confirm, cancel);
    for (const b of [confirm, cancel]) b.addEventListener('click', (ev) => ev.stopPropagation());
    cancel.addEventListener('click', () => renderNavList());
    confirm.addEventListener('click', () => {
      confirm.disabled = true;
      cancel.disabled = true;
      actions.deleteNav(index, { confirmed: true }).then((ok) => {
        if (!ok) renderNavList();
      });
    });
    row.replaceChildren(group);
    confirm.focus();
  }

  function navRow(doc, index, isCurrent) {
    const row = el('div', isCurrent ? 'nav-row active' : 'nav-row');
    const item = el('div', 'nav-item');
    const left = el('div', 'nav-item-left');
    const name = el('div', 'nav-item-name', String(doc.name ?? ''));
    name.id = `nav-name-${index}`;
    name.title = t('save.rename.hint');
    const { date, time } = dateParts(doc);
    const aircraft = aircraftName(doc);
    const when = `${date} ${time}`.trim();
    left.append(name, el('div', 'nav-item-sub', aircraft ? `${aircraft} · ${when}` : when));
    const right = el('div', 'nav-item-right');
    const distanceNm = navDistanceNm(doc.points);
    const dist = el('div', 'nav-item-dist', String(Math.round(distanceNm)));
    dist.append(el('em', '', ' NM'));
    const minutes = navMinutes(doc, distanceNm, AIRCRAFT_LOOKUP, durations);
    const meta = el('div', 'nav-item-meta', `${formatNavDuration(minutes)} · ${validRoutePoints(doc.points).length} ${t('save.meta.wpt')}`);
    right.append(dist, meta);
    item.append(left, right);
    const del = el('button', 'nav-item-del', '✕');
    del.type = 'button';
    del.title = t('save.delete.title');
    del.setAttribute('aria-label', t('save.delete.aria', { name: String(doc.name ?? '') }));
    del.addEventListener('click', (ev) => {
      ev.stopPropagation();
      askDelete(row, doc, index);
    });
    row.append(item, del);
    if (!isCurrent) {
      row.addEventListener('click', () => {
        if (pendingRowLoad !== null) return;
        pendingRowLoad = setTimeout(() => {
          pendingRowLoad = null;
          store.loadNav(index)
            .then((ok) => { if (ok) closeLibrary(); })
            .catch((err) => alertUser(t('save.unavailable', { error: errorText(err) })));
        }, ROW_LOAD_DELAY_MS);
      });
    }
    name.addEventListener('dblclick', (ev) => {
      ev.stopPropagation();
      if (pendingRowLoad !== null) clearTimeout(pendingRowLoad);
      pendingRowLoad = null;
      actions.startRename(index);
    });
    return row;
  }

  function renderNavList() {
    renderActiveRouteSummary();
    if (typeof document === 'undefined') return;
    const listEl = byId('navList');
    const activeEl = byId('activeNav');
    if (!listEl || !activeEl) return;
    wireLibraryDialog();
    const list = store.currentList();
    durations.retain(list.map((doc) => String(doc.id ?? '')));
    const current = list.findIndex((d) => d.id === state.currentNavId);
    activeEl.replaceChildren(current >= 0 ? navRow(list[current], current, true) : el('div', 'nav-active-empty', t('save.active.empty')));
    const { others, shown } = otherNavRows(list, current, {
      query: byId('navLibraryFilter')?.value ?? '',
      aircraftName,
      dateText: (doc) => dateParts(doc).date,
    });
    const count = byId('openNavCount');
    if (count) count.textContent = String(others.length);
    const exportBtn = byId('exportActiveNavBtn');
    if (exportBtn) exportBtn.disabled = current < 0;
    if (shown.length === 0) {
      listEl.replaceChildren(el('div', 'nav-list-empty', t(list.length > 0 ? 'save.open.empty' : 'save.empty')));
      return;
    }
    listEl.replaceChildren(...shown.map(({ doc, index }) => navRow(doc, index, false)));
  }

  return { renderNavList };
}
