// Horloge du mode vol : instant (ms), temps écoulé (s) et minuteries de la session, des alertes et
// du récepteur du simulateur. C'est celle du navigateur ; seuls les essais du programme réel
// l'accélèrent (setFlightClockRate, appelé par le pilote d'essai, jamais par l'application) pour
// voler en une minute ce qui en demande trois, avec des positions du simulateur accélérées de même.
let rate = 1;
let base = { real: 0, virt: 0, realPerf: 0, virtPerf: 0 };

export const flightNow = () => (rate === 1 && base.virt === base.real ? Date.now() : base.virt + (Date.now() - base.real) * rate);
const perfNow = () => (rate === 1 && base.virtPerf === base.realPerf ? performance.now() : base.virtPerf + (performance.now() - base.realPerf) * rate);
export const flightNowSec = () => perfNow() / 1000;
// Temps réel (s), jamais accéléré : délais du transport (flux du simulateur muet), qui se
// comptent comme l'âge des positions donné par le récepteur natif.
export const wallNowSec = () => performance.now() / 1000;
export const flightSetTimeout = (fn, ms) => setTimeout(fn, ms / rate);
export const flightSetInterval = (fn, ms) => setInterval(fn, ms / rate);

// Facteur de l'horloge (1 : temps réel), posé avant l'entrée en mode vol ; le temps reste continu.
export function setFlightClockRate(next) {
  if (!(Number.isFinite(next) && next > 0)) return rate;
  base = { real: Date.now(), virt: flightNow(), realPerf: performance.now(), virtPerf: perfNow() };
  rate = next;
  return rate;
}
