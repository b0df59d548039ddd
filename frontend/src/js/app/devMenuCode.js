// Code du menu développeur, sans DOM : tampon des 11 derniers caractères, tentative ouverte au
// premier caractère et refusée au-delà de 6 s ; touches à écarter.

const DEV_MENU_CODE = 'lorvint-qed';
const DEV_MENU_WINDOW_MS = 6000;

export function createDevCodeMatcher(code = DEV_MENU_CODE, windowMs = DEV_MENU_WINDOW_MS) {
  let buffer = '';
  let startedAt = null;
  return {
    press(key, now) {
      if (startedAt === null || now - startedAt > windowMs) {
        buffer = '';
        startedAt = now;
      }
      buffer = (buffer + String(key).toLowerCase()).slice(-code.length);
      if (buffer === code && now - startedAt <= windowMs) {
        buffer = '';
        startedAt = null;
        return true;
      }
      return false;
    },
    reset() {
      buffer = '';
      startedAt = null;
    },
  };
}

// Touche à écarter : dans une saisie, avec Ctrl, Méta ou Alt, ou nom de plus d'un caractère.
export function isIgnoredDevKey(ev) {
  if (ev.ctrlKey || ev.metaKey || ev.altKey) return true;
  if (typeof ev.key !== 'string' || ev.key.length !== 1) return true;
  const target = ev.target;
  if (target && typeof target.closest === 'function') {
    if (target.closest('input, textarea, select')) return true;
    if (target.isContentEditable) return true;
  }
  return false;
}
