// Avis de la carte sur son fond : tuiles en ligne indisponibles (bouton du fond à chaque choix,
// avis sur la carte une fois par séance), état des données installées (bouton du fond OACI,
// avis « rien d'installé ») et ouverture du panneau des données depuis ces avis.
import { state } from '../state.js';
import { t } from '../i18n.js';
import { NEIGHBOURS, neighbourFn } from './neighbours.js';
import { reportFailure } from '../utils/outsideFailure.js';
import { showMapNotice, hideMapNotice } from '../ui/MapNotice.js';
import { rasterKeyOfSource } from './basemapSources.js';
import { setSourceWarning, clearSourceWarning, showSourceButtons } from './MapSourceButtons.js';

// Échec d'une tuile vu par MapLibre → échec lisible par la table : statut et corps du relais
// quand la page a pu le lire, sinon une absence de réseau (aucune réponse lisible).
export async function tileFailure(error) {
  const status = Number.isInteger(error?.status) && error.status > 0 ? error.status : null;
  if (!status) return { kind: 'connect', message: String(error?.message ?? error ?? '') };
  let body = '';
  try {
    body = typeof error.body?.text === 'function' ? await error.body.text() : String(error.body ?? '');
  } catch {
    body = '';
  }
  return { status, body: body.slice(0, 2000) };
}

// Le bouton du fond le dit à chaque choix du fond ; l'avis sur la carte, une fois par séance.
export const tileWarned = new Set();
const tileNoticeShown = new Set();

export async function onMapError(e) {
  const key = rasterKeyOfSource(e?.sourceId);
  if (!key || key !== state.mapSource || tileWarned.has(key)) return;
  tileWarned.add(key);
  const failure = await tileFailure(e.error);
  const sentence = reportFailure('basemap', failure);
  if (key !== state.mapSource) return;
  setSourceWarning(key, sentence);
  showSourceButtons(state.mapSource);
  if (tileNoticeShown.has(key)) return;
  tileNoticeShown.add(key);
  showMapNotice('basemap-tiles', sentence, {
    action: { label: t('outside.notice.openData'), run: () => openDataPanelIfClosed() },
    closeLabel: t('airport.close'),
  });
}

// --- état des données installées ----------------------------------------------------------

// Statut sans module de données installées (ou sans pont) : rien n'est prêt.
const NO_DATA_STATUS = Object.freeze({ ready: false, countries: [], worldUrl: null, terrainVersion: '0', dataDir: '' });

export async function readOaciStatus() {
  const refresh = await neighbourFn(NEIGHBOURS.oaci, 'refreshOaciDataStatus');
  if (!refresh) return { ...NO_DATA_STATUS };
  return refresh();
}

export function applyOaciStatusWarning(status, failed = false) {
  if (failed) setSourceWarning('oaci', t('map.warning.unavailable'));
  else if (status && status.ready) clearSourceWarning('oaci');
  else setSourceWarning('oaci', t('map.warning.oaciDataMissing'));
  if (!failed) showNoDataNotice(status);
}

// Rien d'installé (ni fond mondial ni pays complet) : les aérodromes fournis sont affichés et
// l'avis montre le chemin du panneau des données.
export function nothingInstalled(status) {
  if (!status || typeof status !== 'object') return false;
  const countries = Array.isArray(status.countries) ? status.countries : [];
  return !status.ready && !countries.some((c) => c && c.installed === true);
}

function showNoDataNotice(status) {
  if (!nothingInstalled(status)) {
    hideMapNotice('no-data');
    return;
  }
  showMapNotice('no-data', t('outside.notice.firstStart'), {
    tone: 'info',
    action: { label: t('outside.notice.openData'), run: () => openDataPanelIfClosed() },
    closeLabel: t('airport.close'),
  });
}

export async function openDataPanelIfClosed() {
  const panel = typeof document !== 'undefined' ? document.getElementById('dataPanel') : null;
  if (!panel || panel.classList.contains('open')) return;
  const toggle = await neighbourFn(NEIGHBOURS.panels, 'togglePanel');
  if (toggle) toggle('dataPanel', 'dataBtn');
}
