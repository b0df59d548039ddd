// Corps de script (pilote d'essai) : page posée au 1:500 000 sur A4 paysage autour du centre de la
// carte ; rend les positions attendues (pixels de la page à 300 DPI) des éléments d'essai.
const P = await import('./src/js/print/PrintManager.js');
const Gm = await import('./src/js/print/printGeometry.js');
const { state } = await import('./src/js/state.js');
state.map.getMaplibreMap().jumpTo({ center: [5.75, 43.62], zoom: 9 });
P.exitPrintPlacementMode();
P.startMapPlacement(500000, 'a4-landscape');
const [page] = P.placedPrintPages();
const tr = Gm.pageTransform(page.bounds, 297, 210);
const at = (lat, lng) => tr.toPx(lat, lng);
const r = state.routePoints;
const mid = { lat: (r[0].lat + r[1].lat) / 2, lng: (r[0].lng + r[1].lng) / 2 };
return {
  bounds: page.bounds,
  size: [tr.pageW, tr.pageH],
  obstacle: at(43.62, 5.35),
  activity: at(43.45, 5.95),
  navaid: at(43.68, 5.3),
  rpp: at(43.72, 6.1),
  ctr: at(43.35, 5.225),
  route: at(mid.lat, mid.lng),
  routeStart: at(r[0].lat, r[0].lng),
};
