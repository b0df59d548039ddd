// Contrôles propres de la carte : échelle en NM, lecture du zoom, îlot des calques avec les
// onglets des terrains de la route.
import { t } from '../i18n.js';

const SCALE_MAX_PX = 140;
const SCALE_STEPS_NM = [0.1, 0.2, 0.5, 1, 2, 5, 10, 20, 50, 100, 200, 500];

// Plus grand pas qui tient dans la distance disponible (0,1 NM sinon) et sa largeur en pixels.
export function scaleBarFor(availableNm, maxPx = SCALE_MAX_PX) {
  let value = SCALE_STEPS_NM[0];
  for (const step of SCALE_STEPS_NM) if (step <= availableNm) value = step;
  const width = availableNm > 0 ? Math.round((maxPx * value) / availableNm) : maxPx;
  return { value, width, text: `${value} NM` };
}

export class ScaleControl {
  constructor() {
    this._width = null;
    this._text = null;
    this._update = () => this.update();
  }

  onAdd(map) {
    this._map = map;
    const el = document.createElement('div');
    el.className = 'maplibregl-ctrl skarvel-scale-control';
    const bar = document.createElement('div');
    bar.className = 'skarvel-scale-bar';
    const label = document.createElement('span');
    label.className = 'skarvel-scale-text';
    bar.appendChild(label);
    el.appendChild(bar);
    this._el = el;
    this._bar = bar;
    this._label = label;
    map.on('zoomend', this._update);
    map.on('moveend', this._update);
    this.update();
    return el;
  }

  onRemove() {
    this._map.off('zoomend', this._update);
    this._map.off('moveend', this._update);
    this._el.remove();
    this._map = null;
  }

  update() {
    const map = this._map;
    if (!map) return;
    const h = map.getContainer().clientHeight;
    const a = map.unproject([0, h / 2]);
    const b = map.unproject([SCALE_MAX_PX, h / 2]);
    const nm = a.distanceTo(b) / 1852;
    const { width, text } = scaleBarFor(nm);
    // le DOM n'est écrit que si la largeur ou la valeur change
    if (width === this._width && text === this._text) return;
    this._width = width;
    this._text = text;
    this._bar.style.width = `${width}px`;
    this._label.textContent = text;
  }
}

export class ZoomDisplayControl {
  constructor() {
    this._text = null;
    this._update = () => this.update();
  }

  onAdd(map) {
    this._map = map;
    this._el = document.createElement('div');
    this._el.className = 'maplibregl-ctrl skarvel-zoom-display';
    map.on('zoom', this._update);
    this.update();
    return this._el;
  }

  onRemove() {
    this._map.off('zoom', this._update);
    this._el.remove();
    this._map = null;
  }

  update() {
    const text = `z ${this._map.getZoom().toFixed(1)}`;
    if (text === this._text) return;
    this._text = text;
    this._el.textContent = text;
  }
}

const LAYERS_ICON =
  '<svg viewBox="0 0 24 24" aria-hidden="true"><path d="M12 3 2 8l10 5 10-5z"/><path d="m2 12 10 5 10-5"/><path d="m2 16 10 5 10-5"/></svg>';

const ROLE_TABS = [
  ['departure', 'overlay.airfieldRoles.departure'],
  ['arrival', 'overlay.airfieldRoles.arrival'],
  ['alternate', 'overlay.airfieldRoles.alternate'],
];

// Îlot des calques : bouton du panneau des calques et onglets DEP / ARR / ALT (pilotés par le
// module des onglets des terrains de la route).
export class OverlayIslandControl {
  constructor({ onToggle } = {}) {
    this._onToggle = onToggle;
  }

  onAdd() {
    const el = document.createElement('div');
    el.className = 'maplibregl-ctrl skarvel-overlay-control';
    const btn = document.createElement('button');
    btn.type = 'button';
    btn.id = 'overlayBtn';
    btn.className = 'skarvel-layer-tab';
    btn.title = t('overlay.button.title');
    btn.setAttribute('aria-label', t('overlay.button.aria'));
    btn.setAttribute('aria-controls', 'overlayPanel');
    btn.setAttribute('aria-expanded', 'false');
    btn.innerHTML = LAYERS_ICON;
    btn.addEventListener('click', (e) => {
      e.stopPropagation();
      this._onToggle?.();
      btn.setAttribute('aria-expanded', btn.classList.contains('active') ? 'true' : 'false');
    });
    el.appendChild(btn);
    const nav = document.createElement('nav');
    nav.className = 'skarvel-airfield-role-tabs';
    nav.setAttribute('aria-label', t('overlay.airfieldRoles.aria'));
    for (const [role, key] of ROLE_TABS) {
      const tab = document.createElement('button');
      tab.type = 'button';
      tab.className = 'skarvel-airfield-role-tab';
      tab.dataset.airfieldRouteRole = role;
      tab.textContent = t(key);
      tab.disabled = true;
      tab.setAttribute('aria-pressed', 'false');
      nav.appendChild(tab);
    }
    el.appendChild(nav);
    this._el = el;
    return el;
  }

  onRemove() {
    this._el.remove();
  }
}
