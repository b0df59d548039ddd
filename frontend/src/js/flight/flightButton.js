// Bouton d'en-tête du mode vol, posé dès le démarrage : le reste du mode vol (FlightModeManager)
// se charge à son premier clic. Léger : aucune dépendance au reste du mode vol.
import { t } from '../i18n.js';

const BUTTON_ID = 'flightBtn';

const ICONS = '<svg class="flight-icon-plane" viewBox="0 0 24 24" width="20" height="20" aria-hidden="true"><path d="M12 2l3 8 7 3-7 2-3 7-3-7-7-2 7-3z" fill="currentColor"/></svg>'
  + '<svg class="flight-icon-locate" viewBox="0 0 24 24" width="20" height="20" aria-hidden="true"><circle cx="12" cy="12" r="7" fill="none" stroke="currentColor" stroke-width="1.5"/><circle cx="12" cy="12" r="2" fill="currentColor"/></svg>';

// Le bouton, créé dans la barre d'outils s'il n'existe pas encore.
export function ensureFlightButton(doc = globalThis.document) {
  let btn = doc.getElementById(BUTTON_ID);
  if (btn) return btn;
  btn = doc.createElement('button');
  btn.type = 'button';
  btn.id = BUTTON_ID;
  btn.className = 'icon-btn flight-mode-btn';
  btn.innerHTML = ICONS;
  (doc.querySelector('.header-tools') ?? doc.body).append(btn);
  return btn;
}

// Classes, état pressé et titre du bouton selon le mode vol.
export function renderFlightButton(btn, { active = false, follow = true } = {}) {
  if (!btn) return;
  const key = !active ? 'flight.button.title' : (follow ? 'flight.button.activeTitle' : 'flight.button.recenterTitle');
  btn.classList.toggle('flight-active', active);
  btn.classList.toggle('flight-nofollow', active && !follow);
  btn.setAttribute('aria-pressed', String(active));
  btn.title = t(key);
  btn.setAttribute('aria-label', t(key));
}

let started = false;

// Bouton posé au démarrage, mode vol inactif ; son titre suit la langue tant que le mode vol
// n'a pas pris la main sur lui.
export function initFlightButton() {
  if (started || typeof document === 'undefined') return;
  started = true;
  const btn = ensureFlightButton();
  renderFlightButton(btn);
  document.addEventListener('skarvel:language-changed', () => {
    const current = document.getElementById(BUTTON_ID);
    if (current && !current.dataset.flightWired) renderFlightButton(current);
  });
}
