// Export de la navigation courante en fichier chiffré et import de fichiers de navigation
// (format dans NavFiles) : boîte d'enregistrement du programme, ou téléchargement sans lui.
import { t } from '../i18n.js';
import { getBridge } from '../bridge.js';
import { state } from '../state.js';
import { dbPutNavigation, hasNativeDb } from './DbClient.js';
import { exportFileName } from './navDocument.js';
import { exportNavContent, parseNavFileText, planNavImport } from './NavFiles.js';
import { writeLocalList } from './NavStore.js';
import { alertUser, errorText } from './navRouteContext.js';

function download(content, fileName) {
  const blob = new Blob([content], { type: 'application/json' });
  const url = URL.createObjectURL(blob);
  const a = document.createElement('a');
  a.href = url;
  a.download = fileName;
  document.body.appendChild(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 0);
}

// renderNavList : redessin de la liste après un import.
export function createNavFileTransfer(store, renderNavList) {
  // Document exporté : la navigation courante telle que le pilote la voit ; quand son dernier
  // changement n'a pas pu être écrit, il est construit depuis la route affichée.
  function exportedDocument() {
    const stored = store.currentList().find((d) => d.id === state.currentNavId);
    if (!stored || !store.hasPendingChange()) return stored ?? null;
    return store.currentRouteDocument(stored);
  }

  async function exportActiveNav() {
    await store.flushBeforeChange();
    const doc = exportedDocument();
    if (!doc) return false;
    try {
      const content = await exportNavContent(doc);
      const defaultName = exportFileName(doc.name);
      const api = getBridge();
      if (api) await api.invoke('save_json', { defaultName, content });
      else download(content, defaultName);
      return true;
    } catch (err) {
      console.warn('[navigations] export impossible:', err);
      alertUser(t('save.unavailable', { error: errorText(err) }));
      return false;
    }
  }

  // N'écrit que les navigations ajoutées (une écriture chacune) : réécrire la liste entière
  // donnerait une date neuve à toutes et pourrait effacer une navigation tirée entre-temps. Une
  // écriture refusée arrête l'import ; la liste en mémoire garde exactement ce qui a été écrit.
  async function storeImported(added) {
    const list = store.currentList();
    if (!hasNativeDb()) {
      list.push(...added);
      try {
        writeLocalList(list);
      } catch (err) {
        list.splice(list.length - added.length, added.length);
        throw err;
      }
      return;
    }
    for (const doc of added) {
      await dbPutNavigation(doc);
      const live = store.currentList();
      if (!live.some((d) => d.id === doc.id)) live.push(doc);
    }
  }

  async function importNavs(input) {
    const file = input?.files?.[0];
    if (!file) return false;
    let entries;
    try {
      let text;
      try {
        text = await file.text();
      } finally {
        input.value = '';
      }
      entries = await parseNavFileText(text);
    } catch (err) {
      console.warn('[navigations] fichier refusé:', err);
      alertUser(t('save.importInvalid'));
      return false;
    }
    await store.flushBeforeChange();
    const added = planNavImport(store.currentList(), entries);
    try {
      if (added.length > 0) await storeImported(added);
    } catch (err) {
      console.warn('[navigations] import interrompu:', err);
      alertUser(t('save.importInvalid'));
      renderNavList();
      return false;
    }
    renderNavList();
    return true;
  }

  return { exportActiveNav, importNavs };
}
