// Renommage d'une navigation sur place (le nom de sa ligne devient un champ) et suppression
// confirmée ; la navigation courante supprimée laisse une route vide et n'est plus restaurée.
import { state } from '../../state.js';
import { t } from '../../i18n.js';
import { el } from '../../utils/dom.js';
import { isPlainObject } from '../../utils/object.js';
import { dbDeleteNavigation, hasNativeDb } from '../../storage/DbClient.js';
import { forgetLast, rememberLast, writeLocalList } from './NavStore.js';
import { alertUser, byId, errorText, navDirty, resetRouteContext } from './navRouteContext.js';

// renderNavList : redessin de la liste après chaque opération.
export function createNavEditing(store, renderNavList) {
  async function renameNav(id, value) {
    await store.flushBeforeChange({ refreshList: false });
    const list = store.currentList();
    const target = list.find((d) => d.id === id);
    if (!target) return;
    const previousName = target.name;
    const isCurrent = target.id === state.currentNavId;
    target.name = value;
    if (isCurrent) state.currentNavName = value;
    try {
      await store.storeOne(target, list);
    } catch (err) {
      target.name = previousName;
      if (isCurrent) state.currentNavName = previousName;
      throw err;
    }
    if (isCurrent) rememberLast(target);
  }

  function startRename(index) {
    const nameEl = byId(`nav-name-${index}`);
    if (!nameEl || nameEl.querySelector('input')) return;
    const doc = store.currentList()[index];
    if (!doc) return;
    const input = el('input', 'nav-rename-input');
    input.type = 'text';
    input.value = String(doc.name ?? '');
    nameEl.replaceChildren(input);
    input.focus();
    input.select();
    let done = false;
    const commit = async () => {
      if (done) return;
      done = true;
      const value = input.value.trim();
      try {
        if (value && value !== doc.name) await renameNav(doc.id, value);
      } catch (err) {
        alertUser(t('save.renameError', { error: errorText(err) }));
      }
      renderNavList();
    };
    input.addEventListener('click', (ev) => ev.stopPropagation());
    input.addEventListener('keydown', (ev) => {
      ev.stopPropagation();
      if (ev.key === 'Enter') {
        ev.preventDefault();
        commit();
      } else if (ev.key === 'Escape') {
        ev.preventDefault();
        done = true;
        renderNavList();
      }
    });
    input.addEventListener('blur', () => commit());
  }

  async function deleteNav(index, { confirmed = false } = {}) {
    if (confirmed !== true) return false;
    const doc = store.currentList()[index];
    if (!isPlainObject(doc)) return false;
    const wasCurrent = doc.id === state.currentNavId;
    // Supprimer la courante abandonne son changement en attente ; sinon il est écrit d'abord.
    if (wasCurrent) store.cancelAutosave();
    else await store.flushBeforeChange();
    const live = store.currentList();
    const at = live.findIndex((d) => d.id === doc.id);
    if (at < 0) return false;
    live.splice(at, 1);
    try {
      if (hasNativeDb()) await dbDeleteNavigation(doc.id);
      else writeLocalList(live);
    } catch (err) {
      live.splice(at, 0, doc);
      alertUser(t('save.deleteError', { error: errorText(err) }));
      renderNavList();
      return false;
    }
    if (wasCurrent) {
      store.clearCurrent();
      resetRouteContext([]);
      forgetLast();
      navDirty(false);
    }
    renderNavList();
    return true;
  }

  return { startRename, deleteNav };
}
