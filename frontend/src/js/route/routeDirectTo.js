// Direct To du mode vol : actif quand ses deux extrémités sont des positions lisibles ; tant
// qu'il existe, la navigation chargée est dessinée grisée.
import { state } from '../state.js';

const finite = (v) => typeof v === 'number' && Number.isFinite(v);

export function activeDirectTo(directTo = state.flightDirectTo) {
  if (!directTo || !directTo.from || !directTo.to) return null;
  const { from, to } = directTo;
  return [from.lat, from.lng, to.lat, to.lng].every(finite) ? directTo : null;
}

export function routeIsInactive() {
  return activeDirectTo() !== null;
}
