// Garde de perte du contexte WebGL de la carte : l'application est prévenue par des événements,
// la restauration est forcée après un délai, la carte est redimensionnée et repeinte au retour.
export const CONTEXT_RESTORE_DELAY_MS = 1200;

export function installContextGuard(map) {
  const canvas = map.getCanvas?.();
  if (!canvas) return;
  let timer = null;
  // Un contexte perdu ne rend plus ses extensions : celle de restauration est prise d'avance.
  const loseContextExtension = () => {
    try {
      const gl = canvas.getContext('webgl2') || canvas.getContext('webgl');
      return gl?.getExtension('WEBGL_lose_context') ?? null;
    } catch {
      return null;
    }
  };
  let extension = loseContextExtension();
  canvas.addEventListener('webglcontextlost', () => {
    document.dispatchEvent(new CustomEvent('skarvel:webgl-context-lost'));
    clearTimeout(timer);
    timer = setTimeout(() => {
      timer = null;
      try {
        (extension ?? loseContextExtension())?.restoreContext();
      } catch {
        // la restauration forcée peut échouer : l'événement a prévenu l'application
      }
    }, CONTEXT_RESTORE_DELAY_MS);
  });
  canvas.addEventListener('webglcontextrestored', () => {
    clearTimeout(timer);
    timer = null;
    extension = loseContextExtension() ?? extension;
    try {
      map.resize();
      map.triggerRepaint();
    } catch {
      // le peintre est reconstruit par la bibliothèque
    }
    document.dispatchEvent(new CustomEvent('skarvel:webgl-context-restored'));
  });
}
