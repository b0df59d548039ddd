// Export de la navigation courante en fichier chiffré et import de fichiers de navigation
// (format dans NavFiles) : boîte d'enregistrement du programme, ou téléchargement sans lui.
// Avec le programme, export et import aussi aux formats des autres outils (RouteFormats) et
// import d'un fichier déposé sur la fenêtre.
import { t } from '../../i18n.js';
import { getBridge } from '../../bridge.js';
import { state } from '../../state.js';
import { dbPutNavigation, hasNativeDb } from '../../storage/DbClient.js';
import { exportFileName } from './navDocument.js';
import { exportNavContent, parseNavFileText, planNavImport } from './NavFiles.js';
import { writeLocalList } from './NavStore.js';
import { togglePanel } from '../../ui/PanelManager.js';
import { alertUser, errorText } from './navRouteContext.js';
import {
  carriesFiles, convertForeignRoute, decodeImportBytes, droppedFile, isForeignRouteFile, MAX_IMPORT_BYTES, NOT_TEXT,
  TOO_LARGE_TEXT,
} from '../../model/RouteFormats.js';

// Entrées renommées « nom (2) », « nom (3) »… quand leur nom est déjà pris.
export function withFreeNames(list, entries) {
  const names = new Set(list.map((d) => d?.name));
  return entries.map((entry) => {
    if (!entry || typeof entry !== 'object') return entry;
    const base = String(entry.name ?? '');
    let name = base;
    for (let k = 2; names.has(name); k++) name = `${base} (${k})`;
    names.add(name);
    return name === entry.name ? entry : { ...entry, name };
  });
}

const IMPORT_ATTENTION_MS = 4000;
const byId = (id) => (typeof document !== 'undefined' ? document.getElementById(id) : null);

// Phrase qui dit où sont allés les plans importés (`tr` : la traduction).
export function importResultText(added, tr) {
  const list = Array.isArray(added) ? added : [];
  if (list.length === 0) return tr('save.import.none');
  if (list.length === 1) return tr('save.import.doneOne', { name: String(list[0]?.name ?? '') });
  return tr('save.import.doneMany', { count: list.length });
}

// Format choisi dans le panneau (« json » : le fichier du programme).
function chosenExportFormat() {
  const value = typeof document !== 'undefined' ? document.getElementById('exportNavFormat')?.value : null;
  return value || 'json';
}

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
      const format = chosenExportFormat();
      const api = getBridge();
      if (format !== 'json') {
        if (!api) throw new Error(t('save.export.nativeOnly'));
        await api.invoke('route_export', { format, navigation: doc });
        return true;
      }
      const content = await exportNavContent(doc);
      const defaultName = exportFileName(doc.name);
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

  // Texte d'un fichier à importer, ou null (trop gros ou illisible : le pilote est prévenu).
  async function readImportFile(file, unreadable) {
    if (file.size > MAX_IMPORT_BYTES) {
      alertUser(TOO_LARGE_TEXT);
      return null;
    }
    try {
      return decodeImportBytes(new Uint8Array(await file.arrayBuffer()));
    } catch (err) {
      console.warn(`[navigations] ${unreadable}:`, err);
      alertUser(err?.message === NOT_TEXT ? NOT_TEXT : t('save.importInvalid'));
      return null;
    }
  }

  async function importNavs(input) {
    const file = input?.files?.[0];
    if (!file) return false;
    let text;
    try {
      text = await readImportFile(file, 'fichier illisible');
    } finally {
      input.value = '';
    }
    return text === null ? false : importNavText(file.name, text);
  }

  // Fichier du programme (chiffré ou en clair) ou d'un autre outil, converti par le cœur : la
  // phrase du cœur est montrée telle quelle quand il refuse le fichier.
  async function importNavText(fileName, text) {
    let entries;
    if (isForeignRouteFile(fileName, text)) {
      const api = getBridge();
      try {
        if (!api) throw new Error(t('save.export.nativeOnly'));
        entries = await convertForeignRoute(api, fileName, text);
      } catch (err) {
        console.warn('[navigations] fichier refusé:', err);
        alertUser(errorText(err));
        return false;
      }
    } else {
      try {
        entries = await parseNavFileText(text);
      } catch (err) {
        console.warn('[navigations] fichier refusé:', err);
        alertUser(t('save.importInvalid'));
        return false;
      }
    }
    await store.flushBeforeChange();
    // Un plan venu d'un autre outil sous un nom déjà listé est ajouté sous un nom voisin (le
    // fichier du programme garde sa règle : un nom listé n'est pas ajouté deux fois).
    if (isForeignRouteFile(fileName, text)) entries = withFreeNames(store.currentList(), entries);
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
    showImportResult(added);
    return true;
  }

  // Où est allé l'import : une phrase dans le panneau des plans (ouvert s'il ne l'était pas, un
  // fichier déposé sur la carte l'y amène) et le bouton « Autres plans » signalé un moment.
  function showImportResult(added) {
    const msg = byId('navImportMsg');
    if (!msg) return;
    msg.textContent = importResultText(added, t);
    msg.hidden = false;
    if (!byId('savePanel')?.classList.contains('open')) togglePanel('savePanel', 'saveBtn');
    const open = byId('openNavLibrary');
    if (open && added.length > 0) {
      open.classList.add('is-attention');
      setTimeout(() => open.classList.remove('is-attention'), IMPORT_ATTENTION_MS);
    }
  }

  async function importDroppedFile(file) {
    if (!file) return false;
    const text = await readImportFile(file, 'fichier déposé illisible');
    return text === null ? false : importNavText(file.name, text);
  }

  // Un fichier déposé n'importe où sur la fenêtre est importé (sans quoi la vue l'ouvrirait).
  let dropInstalled = false;
  function initNavFileDrop(target = globalThis.document) {
    if (dropInstalled || !target) return;
    dropInstalled = true;
    target.addEventListener('dragover', (e) => {
      if (!carriesFiles(e.dataTransfer)) return;
      e.preventDefault();
      if (e.dataTransfer) e.dataTransfer.dropEffect = 'copy';
    });
    target.addEventListener('drop', (e) => {
      const file = droppedFile(e.dataTransfer);
      if (!file) return;
      e.preventDefault();
      importDroppedFile(file).catch((err) => console.warn('[navigations] dépôt:', err));
    });
  }

  return { exportActiveNav, importNavs, importNavText, initNavFileDrop };
}
