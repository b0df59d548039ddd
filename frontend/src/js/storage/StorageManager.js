// Navigations du pilote : assemble le magasin (liste, navigation courante, enregistrement
// automatique), le formulaire de création, la liste et la bibliothèque du panneau « PLANS DE
// VOL », le renommage et la suppression, l'export et l'import des fichiers. Les opérations
// publiques, appelées par l'application et ses boutons, sont exportées d'ici.
import { createNavStore } from './NavStore.js';
import { createNavCreateForm } from './NavCreateForm.js';
import { createNavLibraryPanel } from './NavLibraryPanel.js';
import { createNavEditing } from './NavRenameDelete.js';
import { createNavFileTransfer } from './NavFileTransfer.js';

export { validRoutePoints } from './navDocument.js';
export { NAVS_STORAGE_KEY, AUTOSAVE_DELAY_MS } from './NavStore.js';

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
