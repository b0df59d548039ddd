// Navigations du pilote : assemble le magasin (liste, navigation courante, enregistrement
// automatique), le formulaire de création, la liste et la bibliothèque du panneau « PLANS DE
// VOL », le renommage et la suppression, l'export et l'import des fichiers. Les opérations
// publiques, appelées par l'application et ses boutons, sont exportées d'ici.
import { createNavStore } from '../route/library/NavStore.js';
import { createNavCreateForm } from '../route/library/NavCreateForm.js';
import { createNavLibraryPanel } from '../route/library/NavLibraryPanel.js';
import { createNavEditing } from '../route/library/NavRenameDelete.js';
import { createNavFileTransfer } from '../route/library/NavFileTransfer.js';

export { validRoutePoints } from '../route/library/navDocument.js';
export { NAVS_STORAGE_KEY, AUTOSAVE_DELAY_MS } from '../route/library/NavStore.js';

const store = createNavStore();
const render = () => library.renderNavList();
const editing = createNavEditing(store, render);
const library = createNavLibraryPanel(store, editing);
store.setListRenderer(render);
const form = createNavCreateForm(store);
const files = createNavFileTransfer(store, render);

export const {
  listNavs, hasPendingChange, cancelAutosave, scheduleAutosave, flushAutosave, initStorage, reloadNavsFromDb,
  loadNav, loadLastNav,
} = store;
export const { promptNewFlightPlan, cancelNewFlightPlan, confirmNewFlightPlan, initFlightPlanPanel } = form;
export const { renderNavList } = library;
export const { startRename, deleteNav } = editing;
export const { exportActiveNav, importNavs, importNavText, initNavFileDrop } = files;
