// Magasin des navigations : la liste en mémoire, la navigation courante, son enregistrement
// automatique, son chargement, le démarrage et le rechargement après synchronisation. Lit et
// écrit par le client de base de données, ou la clé locale « skarvel_navs » en mode navigateur.
// Une instance par page (créée par StorageManager) ; le dessin de la liste lui est donné.
import { state } from '../../state.js';
import { isPlainObject } from '../../utils/object.js';
import { loadPrefs, savePrefs } from '../../storage/PrefsManager.js';
import { dbGetNavigations, dbPutNavigation, dbPutNavigations, hasNativeDb } from '../../storage/DbClient.js';
import { buildNavDocument, lastNavIndex, repairNavList, routeContentText } from './navDocument.js';
import { alertUser, applyNavToRoute, closeSavePanel, errorText, finiteSortOrder, navDirty, serializeCurrentRoute } from './navRouteContext.js';
import { t } from '../../i18n.js';

export const NAVS_STORAGE_KEY = 'skarvel_navs';
export const AUTOSAVE_DELAY_MS = 1000;

function readLocalList() {
  try {
    const raw = globalThis.localStorage?.getItem(NAVS_STORAGE_KEY);
    const parsed = raw ? JSON.parse(raw) : [];
    return Array.isArray(parsed) ? parsed.filter(isPlainObject) : [];
  } catch {
    return [];
  }
}

// Lève quand le stockage local refuse (plein, indisponible).
export function writeLocalList(list) {
  if (!globalThis.localStorage) throw new Error('stockage local indisponible');
  globalThis.localStorage.setItem(NAVS_STORAGE_KEY, JSON.stringify(list));
}

export function rememberLast(doc) {
  if (!doc || typeof doc.name !== 'string' || !doc.name) return;
  savePrefs({ lastNavId: doc.id, lastNavName: doc.name, lastNavDate: doc.date ?? null })
    .catch((err) => console.warn('[navigations] préférences de la dernière navigation:', err));
}

export function forgetLast() {
  savePrefs({ lastNavId: null, lastNavName: null, lastNavDate: null })
    .catch((err) => console.warn('[navigations] préférences de la dernière navigation:', err));
}

export function createNavStore() {
  let navs = [];
  let initialised = false;
  let autosaveTimer = null;
  // Date et contenu (sans centre ni zoom) de la navigation courante tels que montrés.
  let shownDate = null;
  let shownContent = null;
  let renderList = () => {};

  // La liste : en mode navigateur relue à chaque accès (et réécrite quand des id ont été
  // inventés) ; en mode natif le cache, ou la copie locale avant le démarrage du magasin.
  function currentList() {
    if (!hasNativeDb() || !initialised) {
      const list = readLocalList();
      if (repairNavList(list) > 0 && !hasNativeDb()) {
        try {
          writeLocalList(list);
        } catch (err) {
          console.warn('[navigations] écriture locale impossible:', err);
        }
      }
      navs = list;
    }
    return navs;
  }

  const listNavs = () => currentList().slice();

  // Écrit un document (natif) ou la liste entière (navigateur).
  async function storeOne(doc, list) {
    if (hasNativeDb()) await dbPutNavigation(doc);
    else writeLocalList(list);
  }

  // Contenu montré : celui de la route affichée maintenant (ou celui donné).
  function markShown(doc, route = serializeCurrentRoute()) {
    shownDate = doc?.date ?? null;
    shownContent = doc ? routeContentText(route) : null;
  }

  function hasPendingChange() {
    if (autosaveTimer !== null) return true;
    if (state.currentNavId == null) return false;
    return routeContentText(serializeCurrentRoute()) !== shownContent;
  }

  // Document de la navigation courante construit depuis la route affichée.
  function currentRouteDocument(previous, route = serializeCurrentRoute()) {
    return buildNavDocument({
      id: previous.id, name: previous.name, date: new Date().toISOString(), sortOrder: finiteSortOrder(previous),
    }, route);
  }

  // Écrit la navigation courante entière. Le contenu montré n'est enregistré qu'après une
  // écriture réussie : un échec laisse le changement en attente, il sera réécrit au prochain essai.
  async function writeCurrentNav({ refreshList = true } = {}) {
    const list = currentList();
    const index = list.findIndex((d) => d.id === state.currentNavId);
    if (index < 0) {
      state.currentNavId = null;
      state.currentNavName = null;
      return false;
    }
    const previous = list[index];
    const route = serializeCurrentRoute();
    const doc = currentRouteDocument(previous, route);
    list[index] = doc;
    try {
      await storeOne(doc, list);
    } catch (err) {
      if (list[index] === doc) list[index] = previous;
      throw err;
    }
    markShown(doc, route);
    rememberLast(doc);
    if (refreshList) renderList();
    navDirty(false);
    return true;
  }

  function cancelAutosave() {
    if (autosaveTimer !== null) clearTimeout(autosaveTimer);
    autosaveTimer = null;
  }

  function scheduleAutosave() {
    if (state.currentNavId == null) return;
    cancelAutosave();
    autosaveTimer = setTimeout(() => {
      autosaveTimer = null;
      writeCurrentNav().catch((err) => console.warn('[autosave] échec:', err));
    }, AUTOSAVE_DELAY_MS);
  }

  // Écrit le changement en attente, et seulement s'il y en a un : réécrire une navigation
  // inchangée lui donnerait une date neuve qui gagnerait à tort la synchronisation.
  async function flushAutosave({ refreshList = true } = {}) {
    const pending = hasPendingChange();
    cancelAutosave();
    if (!pending) return false;
    return writeCurrentNav({ refreshList });
  }

  // Vidage avant une opération qui change la liste sans toucher à la route affichée (renommage,
  // suppression d'une autre navigation, import, export) : un échec est journalisé, le changement
  // reste en attente et sera réécrit. Répond si le vidage a réussi.
  async function flushBeforeChange(options) {
    try {
      await flushAutosave(options);
      return true;
    } catch (err) {
      console.warn('[autosave] échec:', err);
      return false;
    }
  }

  async function initStorage() {
    const local = readLocalList();
    repairNavList(local);
    if (hasNativeDb()) {
      const answer = await dbGetNavigations();
      if (hasNativeDb()) {
        initialised = true;
        const fromDb = Array.isArray(answer) ? answer.filter(isPlainObject) : [];
        if (fromDb.length > 0) {
          repairNavList(fromDb);
          navs = fromDb;
        } else {
          navs = local;
          // Migration unique depuis le mode navigateur.
          if (local.length > 0) await dbPutNavigations(local);
        }
        return listNavs();
      }
    }
    initialised = true;
    navs = currentList();
    return listNavs();
  }

  async function reloadNavsFromDb() {
    if (!hasNativeDb()) return null;
    const answer = await dbGetNavigations();
    if (!Array.isArray(answer)) return null;
    const list = answer.filter(isPlainObject);
    repairNavList(list);
    navs = list;
    const index = list.findIndex((d) => d.id === state.currentNavId);
    if (index >= 0 && !hasPendingChange()) {
      const doc = list[index];
      if (doc.date !== shownDate || doc.name !== state.currentNavName) {
        await loadNav(index, { closePanel: false, saveCurrent: false, force: true, keepView: true });
      }
    }
    renderList();
    return listNavs();
  }

  async function loadNav(index, { closePanel: close = true, saveCurrent = true, force = false, keepView = false } = {}) {
    const doc = currentList()[index];
    if (!isPlainObject(doc)) return false;
    if (doc.id === state.currentNavId && !force) {
      state.currentNavName = doc.name;
      if (close) closeSavePanel();
      return true;
    }
    // Quitter la navigation remplacerait la route affichée : un changement qui n'a pas pu être
    // écrit arrête le changement de navigation, pour ne rien perdre.
    if (saveCurrent) {
      try {
        await flushAutosave();
      } catch (err) {
        console.warn('[autosave] échec:', err);
        alertUser(t('save.unavailable', { error: errorText(err) }));
        return false;
      }
    }
    applyNavToRoute(doc, { keepView });
    rememberLast(doc);
    navDirty(false);
    markShown(doc);
    renderList();
    if (close) closeSavePanel();
    return true;
  }

  function loadLastNav() {
    const index = lastNavIndex(currentList(), loadPrefs());
    if (index < 0) return Promise.resolve(false);
    return loadNav(index, { closePanel: false, saveCurrent: false });
  }

  // Plus de navigation courante (supprimée) : rien n'est montré.
  function clearCurrent() {
    state.currentNavId = null;
    state.currentNavName = null;
    markShown(null);
  }

  return {
    currentList,
    listNavs,
    storeOne,
    markShown,
    clearCurrent,
    hasPendingChange,
    currentRouteDocument,
    cancelAutosave,
    scheduleAutosave,
    flushAutosave,
    flushBeforeChange,
    initStorage,
    reloadNavsFromDb,
    loadNav,
    loadLastNav,
    setListRenderer(fn) { renderList = typeof fn === 'function' ? fn : () => {}; },
    renderList: () => renderList(),
  };
}
