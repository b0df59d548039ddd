// Redessin de la route demandé par les gestes (fin d'un glisser, suppression, poignées) sans que
// leurs modules importent le dessin complet : celui-ci s'inscrit ici à son chargement.

let redraw = null;

export function setRouteRedraw(fn) {
  redraw = typeof fn === 'function' ? fn : null;
}

export function requestRouteRedraw(options) {
  if (redraw) redraw(options);
}
