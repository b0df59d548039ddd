// Ligne d'un calque pendant l'application d'un changement : la case montre tout de suite le nouvel
// état, la ligne porte « en cours » (classe is-busy, aria-busy) jusqu'à ce que la carte ait peint
// le changement. Un second changement avant la fin prolonge l'état jusqu'à la fin du dernier.

const pending = new WeakMap();

// work : promesse du changement ; whenShown : fonction rendant une promesse résolue quand la carte
// l'a peint ; boundMs : borne de l'attente (la ligne ne reste jamais « en cours »).
export function markBusyUntil(row, work, whenShown, { boundMs = 30000, setTimer = setTimeout, clearTimer = clearTimeout } = {}) {
  if (!row) return Promise.resolve();
  const count = (pending.get(row) ?? 0) + 1;
  pending.set(row, count);
  row.classList.add('is-busy');
  row.setAttribute('aria-busy', 'true');
  let timer = null;
  const bound = new Promise((resolve) => { timer = setTimer(resolve, boundMs); });
  const shown = Promise.resolve(work).then(() => whenShown()).catch(() => {});
  return Promise.race([shown, bound]).then(() => {
    clearTimer(timer);
    const left = (pending.get(row) ?? 1) - 1;
    pending.set(row, left);
    if (left > 0) return;
    row.classList.remove('is-busy');
    row.removeAttribute('aria-busy');
  });
}

// Promesse résolue à la prochaine image complète de la carte (événement idle de MapLibre).
export function mapIdle(map) {
  if (!map || typeof map.once !== 'function') return Promise.resolve();
  return new Promise((resolve) => {
    map.once('idle', () => resolve());
    map.triggerRepaint?.();
  });
}
