// Chargement à la demande d'un script classique, une seule fois par URL résolue.

const pending = new Map();

export function loadClassicScript(url) {
  const resolved = new URL(url, document.baseURI).href;
  const known = pending.get(resolved);
  if (known) return known;
  const promise = new Promise((resolve, reject) => {
    const el = document.createElement('script');
    el.src = resolved;
    el.async = false; // exécution dans l'ordre d'ajout
    el.addEventListener('load', () => resolve(), { once: true });
    el.addEventListener(
      'error',
      () => {
        pending.delete(resolved); // un appel ultérieur réessaie
        reject(new Error(`Script introuvable : ${resolved}`));
      },
      { once: true },
    );
    document.head.appendChild(el);
  });
  pending.set(resolved, promise);
  return promise;
}
