// Arrêt d'un geste consommé par un objet de carte : le dispatcher lit ensuite defaultPrevented.

export function stopMapEvent(event) {
  const dom = event && event.originalEvent ? event.originalEvent : event;
  if (!dom) return;
  if (typeof dom.preventDefault === 'function') dom.preventDefault();
  if (typeof dom.stopPropagation === 'function') dom.stopPropagation();
  if (typeof dom.stopImmediatePropagation === 'function') dom.stopImmediatePropagation();
}
