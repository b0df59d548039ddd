// Services que la fiche d'un terrain (AirportInfoPanel) reçoit de l'application : l'ouverture de
// la carte VAC, dont la visionneuse est d'une couche plus haute que la carte. Posés au démarrage,
// quel que soit le moment où la fiche se charge ; avant, le bouton VAC ne fait rien.
export const airportPanel = {
  openVac: null,
};

// `openVac(code OACI, nom)` → promesse.
export function provideAirportPanelServices({ openVac } = {}) {
  airportPanel.openVac = typeof openVac === 'function' ? openVac : null;
}
