// Filtres des couches aéronautiques : catégories d'espaces et altitude du mode vol, bandes des
// zones réglementées, couronnes intérieures, types d'aérodromes désencombrés aux petites échelles.
import { state } from '../state.js';
import { getFilterCategory, passesAptFilters } from './OaciTheme.js';
import { applyAirportThinning } from './AirportThinning.js';
import { EMPTY, deps, M, isEnabled } from './overlayState.js';
import { passesFlightAirspaceAltitude, altitude } from './flightAirspaceAltitude.js';
import { rebuildLabels } from './overlayLabels.js';

const RZ_WIDTH_NM = 0.28125;
const APT_FILTER_LOGIC_VERSION = 2;

// --- Bandes des zones réglementées ---

export function buildRestrictedBandsForPrint(features) {
  const turf = globalThis.turf;
  const out = EMPTY();
  if (!turf?.buffer || !turf?.difference) return out;
  for (const f of features ?? []) {
    if (String(f?.properties?.type ?? '').toUpperCase() !== 'RESTRICTED' || !f.geometry) continue;
    try {
      const inner = turf.buffer(f, -RZ_WIDTH_NM, { units: 'nauticalmiles', steps: 8 });
      if (!inner?.geometry) continue;
      const band = turf.difference(turf.featureCollection([f, inner]));
      if (!band?.geometry) continue;
      out.features.push({ type: 'Feature', geometry: band.geometry, properties: { ...f.properties, rT: 'f' } });
    } catch {
      // géométrie refusée : pas de bande
    }
  }
  return out;
}

export function buildProhibitedBandsForPrint() {
  return EMPTY();
}

// --- Filtres ---

export const categoryOn = (f) => Boolean(state.aspFilters?.[getFilterCategory(f)]);

export function applyAirspaceFilters() {
  const asp = M.data.get('asp');
  if (!asp) return;
  const r = deps.renderer;
  if (!isEnabled('asp')) {
    r.setOverlayVisibility('asp_rz', false);
    M.published.delete('asp');
    return;
  }
  const alt = altitude();
  const passAlt = (f) => passesFlightAirspaceAltitude(f, alt);
  r.setSourceData('asp', { type: 'FeatureCollection', features: asp.features.filter((f) => categoryOn(f) && passAlt(f)) });
  if (M.crowns && M.crownsFor === asp) {
    r.setSourceData('asp-crown', { type: 'FeatureCollection', features: M.crowns.features.filter((f) => state.aspFilters?.[f.properties?._fcat] && passAlt(f)) });
  }
  if (state.aspFilters?.RESTRICTED) {
    if (!M.rzBands) M.rzBands = buildRestrictedBandsForPrint(asp.features);
    r.setSourceData('asp-rz', { type: 'FeatureCollection', features: M.rzBands.features.filter(passAlt) });
    r.setOverlayVisibility('asp_rz', true);
  } else {
    r.setOverlayVisibility('asp_rz', false);
  }
  M.published.set('asp', asp);
}

// Terrains retenus par les filtres, désencombrés entre eux aux petites échelles.
export function applyAirportFilter() {
  const apt = M.data.get('apt');
  if (!apt) return;
  if (!isEnabled('apt')) {
    M.published.delete('apt');
    return;
  }
  const features = apt.features.filter((f) => passesAptFilters(f));
  applyAirportThinning(features, deps.renderer.getOverlayZoomTuning?.());
  deps.renderer.setSourceData('apt', { type: 'FeatureCollection', features });
  M.published.set('apt', apt);
}

export function startCrowns() {
  const asp = M.data.get('asp');
  if (!asp || M.crownsFor === asp || M.crownsPending === asp) return;
  M.crownsPending = asp;
  Promise.resolve()
    .then(() => deps.renderer.computeCrowns(asp))
    .then((crowns) => {
      if (M.crownsPending === asp) M.crownsPending = null;
      if (M.data.get('asp') !== asp) return;
      M.crowns = crowns;
      M.crownsFor = asp;
      if (isEnabled('asp')) applyAirspaceFilters();
      else M.published.delete('asp');
    })
    .catch((err) => {
      if (M.crownsPending === asp) M.crownsPending = null;
      console.warn('[ASP] Couronnes intérieures indisponibles:', err);
    });
}

// Filtre des types d'aérodromes : appliqué tout de suite quand la couche est allumée, sinon à
// son rallumage.
export function setAirportFilter(name, on) {
  state.aptFilters[name] = Boolean(on);
  deps.savePrefs({ aptFilters: { ...state.aptFilters }, aptFilterLogicVersion: APT_FILTER_LOGIC_VERSION });
  if (isEnabled('apt')) {
    applyAirportFilter();
    rebuildLabels('apt', true);
  } else {
    M.published.delete('apt');
  }
}
