// Services du gestionnaire des calques (VectorOverlayManager) dont ses voisins ont besoin :
// requêtes de points, inspecteur des espaces et cartouches. Le gestionnaire les pose à son
// chargement ; les voisins les appellent d'ici sans l'importer, si bien que les imports ne vont
// que du gestionnaire vers eux. Avant la pose : les réponses d'une carte sans couche chargée.
export const overlay = {
  getDataset: async () => null,
  getLoadedDataset: () => null,
  isOverlayEnabled: () => false,
  paddedViewFeatures: () => [],
  rendererSetSource: () => {},
  cardRenderer: () => ({ setSourceData() {}, updateAirspacePressCardImage() {} }),
  rendererTuning: () => ({}),
};

export function provideOverlayServices(services) {
  Object.assign(overlay, services);
}

// Clics d'inspection ignorés jusqu'à cet instant (ouverture par le menu, fin d'un glissement de
// cartouche) : posé par l'inspecteur et les cartouches, lu par l'inspecteur.
export const inspectorClicks = { suppressedUntil: 0 };

export function suppressInspectorClicks(ms, now = Date.now()) {
  inspectorClicks.suppressedUntil = Math.max(inspectorClicks.suppressedUntil, now + ms);
}
