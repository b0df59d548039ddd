// Avis posés sur la carte (hors ligne, premier démarrage, météo indisponible) : une pile en haut
// de la carte, un avis par identifiant, fermable ; le texte passe par textContent.
let stack = null;

function ensureStack() {
  if (stack?.isConnected) return stack;
  stack = document.createElement('div');
  stack.id = 'mapNotices';
  stack.setAttribute('role', 'status');
  stack.setAttribute('aria-live', 'polite');
  document.body.append(stack);
  return stack;
}

// `action` : { label, run } ajoute un bouton ; `closeLabel` : libellé du bouton de fermeture.
export function showMapNotice(id, text, { tone = 'warn', action = null, closeLabel = 'Fermer' } = {}) {
  if (typeof document === 'undefined') return null;
  const host = ensureStack();
  let el = noticeOf(id);
  if (!el) {
    el = document.createElement('div');
    el.className = 'map-notice';
    el.dataset.notice = id;
    host.append(el);
  }
  el.dataset.tone = tone;
  el.replaceChildren();
  const msg = document.createElement('span');
  msg.className = 'map-notice-text';
  msg.textContent = text;
  el.append(msg);
  if (action) {
    const btn = document.createElement('button');
    btn.type = 'button';
    btn.className = 'map-notice-action';
    btn.textContent = action.label;
    btn.addEventListener('click', () => {
      hideMapNotice(id);
      action.run();
    });
    el.append(btn);
  }
  const close = document.createElement('button');
  close.type = 'button';
  close.className = 'map-notice-close';
  close.textContent = '×';
  close.title = closeLabel;
  close.setAttribute('aria-label', closeLabel);
  close.addEventListener('click', () => hideMapNotice(id));
  el.append(close);
  return el;
}

// Avis de cet identifiant dans la pile, ou null (sans sélecteur construit : l'identifiant reste une donnée).
function noticeOf(id) {
  if (!stack?.isConnected) return null;
  for (const el of stack.children ?? []) if (el.dataset?.notice === id) return el;
  return null;
}

export function hideMapNotice(id) {
  if (typeof document === 'undefined') return;
  noticeOf(id)?.remove?.();
}
