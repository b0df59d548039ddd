// Détection de la plateforme tactile, sans dépendance : utilisée par le démarrage avant le
// premier affichage.

function readOverride() {
  let value = null;
  try {
    value = new URLSearchParams(globalThis.location?.search ?? '').get('mobile');
  } catch {
    value = null;
  }
  if (!value) {
    try {
      value = globalThis.localStorage?.getItem('skarvel_force_mobile') ?? null;
    } catch {
      value = null;
    }
  }
  return value ? String(value).toLowerCase() : null;
}

export function detectMobilePlatform(nav = globalThis.navigator) {
  const override = readOverride();
  if (override === 'android') return 'android';
  if (override === 'ios' || override === '1' || override === 'true') return 'ios';
  const ua = String(nav?.userAgent ?? '');
  if (/Android/.test(ua)) return 'android';
  if (/iPhone|iPod|iPad/.test(ua)) return 'ios';
  if (/Macintosh/.test(ua) && Number(nav?.maxTouchPoints) > 1) return 'ios';
  return null;
}

export function markMobilePlatform() {
  const platform = detectMobilePlatform();
  if (platform) {
    const root = document.documentElement.classList;
    root.add('is-mobile', `platform-${platform}`);
  }
  return platform;
}
