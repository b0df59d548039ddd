// Noms des terrains lus dans le fond de carte des pays installés : ils remplacent ceux du
// fichier livré (données déjà chargées comprises) et sont oubliés quand ces fonds changent.
import { state } from '../state.js';
import {
  addInstalledAirfieldNames, installedAirfieldNameEntries, forgetInstalledAirfieldNames, AIRFIELD_NAMES_EVENT,
} from '../data/GeojsonDataManager.js';
import { applyInstalledAirfieldNames } from '../data/airfieldNames.js';
import { M } from './overlayState.js';
import { publishLayer } from './overlayRegistry.js';

// Sources des pays installés : celles des couches « <pays>_aerodrome-point » du fond OACI.
function basemapAerodromeSources(map) {
  const ids = typeof map.getLayersOrder === 'function' ? map.getLayersOrder() : (map.getStyle?.()?.layers ?? []).map((l) => l.id);
  const out = new Set();
  for (const id of ids) {
    if (!id.endsWith('aerodrome-point')) continue;
    const source = map.getLayer(id)?.source;
    if (source && source !== 'world') out.add(source);
  }
  return [...out];
}

// Aérodromes des tuiles chargées du fond de carte (dès le zoom 8) : leurs noms remplacent ceux
// du fichier de terrains livré (données déjà lues comprises), puis les autres lecteurs
// (recherche, planches) en sont prévenus.
export function readBasemapAirfieldNames(map = state.map?.getMaplibreMap?.()) {
  if (!map || typeof map.querySourceFeatures !== 'function') return 0;
  const pois = [];
  for (const source of basemapAerodromeSources(map)) {
    try {
      for (const f of map.querySourceFeatures(source, { sourceLayer: 'pois', filter: ['==', ['get', 'kind'], 'aerodrome'] })) {
        pois.push({ type: 'Feature', properties: f.properties, geometry: f.geometry });
      }
    } catch {
      // source pas encore chargée
    }
  }
  if (!pois.length || !addInstalledAirfieldNames(pois)) return 0;
  return renameLoadedAirfields();
}

// Fonds de carte des pays changés (retrait, mise à jour) : les noms lus dans les anciens sont
// oubliés, les terrains reprennent le nom du fichier livré jusqu'aux prochaines tuiles lues.
export function basemapPacksChanged(status) {
  const list = Array.isArray(status?.countries) ? status.countries : [];
  const sig = list.filter((c) => c?.installed === true && c.pmtilesUrl && c.active !== false).map((c) => String(c.pmtilesUrl)).sort().join('|');
  const changed = M.basemapSignature !== null && sig !== M.basemapSignature;
  M.basemapSignature = sig;
  if (!changed) return 0;
  forgetInstalledAirfieldNames();
  const fc = M.data.get('apt');
  if (!fc?.shippedFile) return 0;
  let restored = 0;
  for (const f of fc.features) {
    for (const p of new Set([f.properties, f._sourceProperties])) {
      if (!p || typeof p.shippedName !== 'string') continue;
      p.name = p.shippedName;
      delete p.shippedName;
      if (p === f.properties) restored++;
    }
  }
  if (restored) republishRenamedAirfields(restored);
  return restored;
}

function republishRenamedAirfields(changed) {
  M.memo.delete('apt');
  M.published.delete('apt');
  if (M.enabled.includes('apt')) publishLayer('apt');
  if (typeof document !== 'undefined') document.dispatchEvent(new CustomEvent(AIRFIELD_NAMES_EVENT, { detail: { changed } }));
}

function renameLoadedAirfields() {
  const fc = M.data.get('apt');
  if (!fc?.shippedFile) return 0;
  const entries = installedAirfieldNameEntries();
  const changed = applyInstalledAirfieldNames(fc.features, entries);
  if (!changed) return 0;
  // Les propriétés d'origine (fiche, rôles) portent le même nom que la couche.
  for (const f of fc.features) {
    const src = f._sourceProperties;
    if (src && src !== f.properties && typeof f.properties.shippedName === 'string') {
      src.shippedName = f.properties.shippedName;
      src.name = f.properties.name;
    }
  }
  republishRenamedAirfields(changed);
  return changed;
}
