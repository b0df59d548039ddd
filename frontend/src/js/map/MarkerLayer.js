// Marqueurs HTML de la carte : élément DOM placé par la bibliothèque, déplaçable, avec infobulle
// (interactive ou non) et popup épinglée, une seule à la fois sur la vue.
import { LatLng, latLng } from './geometry.js';
import { MapObject } from './MapObject.js';

// Options de popup sans clé indéfinie (elles écraseraient les valeurs par défaut de la bibliothèque).
function popupOptions(base, options) {
  const out = { ...base };
  if (options.className) out.className = options.className;
  if (options.maxWidth) out.maxWidth = options.maxWidth;
  return out;
}

const MARKER_EVENTS = [
  ['click', 'click'],
  ['dblclick', 'dblclick'],
  ['mousedown', 'mousedown'],
  ['mouseup', 'mouseup'],
  ['mouseenter', 'mouseover'],
  ['mouseleave', 'mouseout'],
  ['contextmenu', 'contextmenu'],
];

export class MarkerLayer extends MapObject {
  constructor(position, options = {}) {
    super(options);
    this._latlng = latLng(position);
    this._marker = null;
    this._element = null;
    this._tooltipDef = null;
    this._popupDef = null;
    this._tooltip = null;
    this._pinned = null;
    this._closeTimer = null;
  }

  _icon() {
    return this.options.icon || {};
  }

  _buildElement() {
    const icon = this._icon();
    const el = document.createElement('div');
    el.className = icon.className || 'skarvel-marker';
    if (icon.html !== undefined && icon.html !== null) el.innerHTML = icon.html;
    if (icon.iconUrl) {
      const img = document.createElement('img');
      img.src = icon.iconUrl;
      img.alt = '';
      el.appendChild(img);
    }
    if (Array.isArray(icon.iconSize)) {
      el.style.width = `${icon.iconSize[0]}px`;
      el.style.height = `${icon.iconSize[1]}px`;
    }
    if (this.options.opacity !== undefined) el.style.opacity = String(this.options.opacity);
    if (this.options.interactive === false) el.style.pointerEvents = 'none';
    if (this.options.zIndexOffset !== undefined) el.style.zIndex = String(this.options.zIndexOffset);
    return el;
  }

  _offset() {
    const icon = this._icon();
    if (!Array.isArray(icon.iconAnchor)) return [0, 0];
    const [w, h] = Array.isArray(icon.iconSize) ? icon.iconSize : [0, 0];
    return [w / 2 - icon.iconAnchor[0], h / 2 - icon.iconAnchor[1]];
  }

  onAdd(view) {
    const lib = globalThis.maplibregl;
    const el = this._buildElement();
    this._element = el;
    this._marker = new lib.Marker({ element: el, draggable: Boolean(this.options.draggable), anchor: 'center', offset: this._offset() })
      .setLngLat(this._latlng.toArray())
      .addTo(view.getMaplibreMap());
    for (const type of ['dragstart', 'drag', 'dragend']) {
      this._marker.on(type, (e) => {
        const ll = this._marker.getLngLat();
        this._latlng = new LatLng(ll.lat, ll.lng);
        this.fire(type, { latlng: this._latlng, originalEvent: e });
      });
    }
    for (const [domType, type] of MARKER_EVENTS) {
      el.addEventListener(domType, (e) => this.fire(type, { originalEvent: e, latlng: this._latlng }));
    }
    this._bindTooltipHandlers();
    this._bindPopupHandlers();
  }

  onRemove(view) {
    this._closeTooltip();
    if (this._pinned) {
      if (view._pinnedPopup === this._pinned) view._pinnedPopup = null;
      this._pinned.remove();
      this._pinned = null;
    }
    // Un marqueur déplaçable retiré pendant la diffusion d'un « mousedown » de la carte (une
    // reconstruction déclenchée par ce même appui) recevrait encore l'événement sans carte :
    // il est masqué tout de suite et retiré une fois la diffusion finie.
    const marker = this._marker;
    if (marker?.isDraggable?.()) {
      marker.getElement?.()?.style.setProperty('display', 'none');
      queueMicrotask(() => marker.remove());
    } else {
      marker?.remove();
    }
    this._marker = null;
    this._element = null;
  }

  // --- infobulle -----------------------------------------------------------------------

  bindTooltip(html, options = {}) {
    this._tooltipDef = { html, options: { closeDelay: 300, ...options } };
    this._bindTooltipHandlers();
    return this;
  }

  bindPopup(html, options = {}) {
    this._popupDef = { html, options: { closeButton: true, ...options } };
    this._bindPopupHandlers();
    return this;
  }

  _bindTooltipHandlers() {
    const el = this._element;
    if (!el || !this._tooltipDef || el._skarvelTooltipBound) return;
    el._skarvelTooltipBound = true;
    el.addEventListener('mouseenter', () => this._openTooltip());
    el.addEventListener('mouseleave', () => {
      if (!this._tooltipDef) return;
      if (this._tooltipDef.options.interactive) this._scheduleTooltipClose();
      else this._closeTooltip();
    });
  }

  _cancelTooltipClose() {
    clearTimeout(this._closeTimer);
    this._closeTimer = null;
  }

  _scheduleTooltipClose() {
    this._cancelTooltipClose();
    const delay = Number(this._tooltipDef?.options.closeDelay);
    this._closeTimer = setTimeout(() => {
      this._closeTimer = null;
      this._closeTooltip();
    }, Number.isFinite(delay) ? delay : 300);
  }

  _openTooltip() {
    this._cancelTooltipClose();
    if (!this._tooltipDef || !this._map || this._tooltip || this._pinned) return;
    const { html, options } = this._tooltipDef;
    const lib = globalThis.maplibregl;
    const popup = new lib.Popup(popupOptions({ closeButton: false, closeOnClick: Boolean(options.interactive), focusAfterOpen: false }, options))
      .setLngLat(this._latlng.toArray())
      .setHTML(html)
      .addTo(this._map.getMaplibreMap());
    this._tooltip = popup;
    popup.on('close', () => {
      if (this._tooltip === popup) this._tooltip = null;
    });
    if (options.interactive) {
      const pel = popup.getElement();
      pel.addEventListener('mouseenter', () => this._cancelTooltipClose());
      pel.addEventListener('mouseleave', () => this._scheduleTooltipClose());
    }
  }

  _closeTooltip() {
    this._cancelTooltipClose();
    const popup = this._tooltip;
    this._tooltip = null;
    popup?.remove();
  }

  // --- popup épinglée ------------------------------------------------------------------

  _bindPopupHandlers() {
    const el = this._element;
    if (!el || !this._popupDef || el._skarvelPopupBound) return;
    el._skarvelPopupBound = true;
    // Sans cet arrêt, le même clic atteindrait la carte, fermerait la popup et ajouterait un point.
    el.addEventListener('click', (e) => {
      e.stopPropagation();
      this._pinPopup();
    });
  }

  _pinPopup() {
    const view = this._map;
    if (!view || !this._popupDef) return;
    const { html, options } = this._popupDef;
    const tooltip = this._tooltip;
    let popup;
    if (tooltip && this._tooltipDef?.options.interactive && this._tooltipDef.html === html) {
      // l'infobulle interactive devient la popup telle quelle (ce que le pilote y a changé reste)
      this._cancelTooltipClose();
      this._tooltip = null;
      popup = tooltip;
    } else {
      this._closeTooltip();
      const lib = globalThis.maplibregl;
      popup = new lib.Popup(popupOptions({ closeButton: options.closeButton !== false, closeOnClick: true }, options))
        .setLngLat(this._latlng.toArray())
        .setHTML(html);
    }
    const previous = view._pinnedPopup;
    if (previous && previous !== popup) previous.remove();
    view._pinnedPopup = popup;
    this._pinned = popup;
    popup.on('close', () => {
      if (this._pinned === popup) this._pinned = null;
      if (view._pinnedPopup === popup) view._pinnedPopup = null;
    });
    if (!popup.isOpen()) popup.addTo(view.getMaplibreMap());
    this.fire('popupopen', { popup });
  }

  // --- position et apparence -----------------------------------------------------------

  setLatLng(position) {
    this._latlng = latLng(position);
    this._marker?.setLngLat(this._latlng.toArray());
    this._tooltip?.setLngLat(this._latlng.toArray());
    this._pinned?.setLngLat(this._latlng.toArray());
    return this;
  }

  getLatLng() {
    return this._latlng;
  }

  getElement() {
    return this._element;
  }

  setIcon(icon) {
    this.options.icon = icon;
    const view = this._map;
    if (view) {
      this.onRemove(view);
      this.onAdd(view);
    }
    return this;
  }

  setOpacity(opacity) {
    this.options.opacity = opacity;
    if (this._element) this._element.style.opacity = String(opacity);
    return this;
  }
}
