// Démarrage du front : fenêtre montrée une seule fois sur un écran de démarrage fini, contrôle
// du compte, conditions d'utilisation, puis chargement de l'application pendant la lecture.
import { initWindowControls } from './ui/WindowControlsManager.js';
import { markMobilePlatform } from './ui/MobilePlatform.js';
import { installIosAlertFallback } from './ui/AppAlert.js';
import { initPrefs } from './storage/PrefsManager.js';
import {
  afterDisclaimerPainted,
  closeStartupScreen,
  prepareStartupScreen,
  revealStartupWindow,
  showStartupDisclaimer,
  startStartupProgress,
} from './ui/StartupDisclaimerManager.js';
import { formatStartupTimingLine } from './ui/startupPhases.js';
import { getNativeWindow } from './ui/NativeWindow.js';
import { initUiScale } from './ui/UiScale.js';
import { initI18n } from './i18n.js';
import { requireAccount } from './account/AccountManager.js';
import { loadClassicScript } from './utils/loadScript.js';

const BOOT_TIMEOUT_MS = 30000;
const DISCLAIMER_FADE_MS = 240;
const REVEAL_FALLBACK_MS = 3000;
// Scripts classiques résolus contre l'adresse de ce module ; chacun définit un global lu par
// les modules de l'application pendant leur évaluation.
const RUNTIME_SCRIPTS = ['lib/geomagnetism.js', 'lib/pmtiles.js', 'lib/turf.min.js'];

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const mark = (name) => performance.mark(name);

let windowShown = false;

function revealWindow() {
  if (!windowShown) {
    windowShown = true;
    mark('skarvel:window');
  }
  return revealStartupWindow().catch((err) => console.error('[startup] ouverture de la fenêtre', err));
}

// Refus des conditions : ferme la fenêtre native, sinon celle de la page.
function quitApp() {
  const win = getNativeWindow();
  if (!win) {
    window.close();
    return;
  }
  win.close().catch(() => window.close());
}

async function loadApplication() {
  const base = import.meta.url;
  await Promise.all([
    ...RUNTIME_SCRIPTS.map((s) => loadClassicScript(new URL(s, base).href)),
    import('./map/maplibre-global.js'),
  ]);
  return import('./app.js');
}

function lastMark(name) {
  const entries = performance.getEntriesByName(name, 'mark');
  return entries.length ? entries[entries.length - 1].startTime : undefined;
}

// 1 à 3 : contrôles de fenêtre, plateforme tactile, alerte iOS.
try {
  initWindowControls();
} catch (err) {
  console.error('[startup] contrôles de fenêtre', err);
}
const platform = markMobilePlatform();
installIosAlertFallback(platform);

// 4 et 5 : révélation de secours et préférences lancées sans attendre.
const revealFallback = setTimeout(() => revealWindow(), REVEAL_FALLBACK_MS);
const prefsPromise = initPrefs();
prefsPromise.catch(() => {});

// 6 : écran préparé, échelle et langue appliquées avant toute révélation.
try {
  await prepareStartupScreen();
  const prefs = await prefsPromise;
  initUiScale(prefs);
  initI18n(prefs);
} catch (err) {
  console.error('[startup] préparation de l’écran de démarrage', err);
}

// 7 : compte ; la fenêtre n'est révélée que si un écran de connexion doit s'afficher.
try {
  await requireAccount({ beforeScreen: revealWindow });
} catch (err) {
  console.error('[startup] contrôle du compte', err);
}

// 8 et 9 : conditions d'utilisation, fenêtre montrée, barre de progression prête.
const accepted = showStartupDisclaimer({ onDecline: quitApp, immediate: !windowShown });
mark('skarvel:disclaimer');
clearTimeout(revealFallback);
await revealWindow();
const progress = startStartupProgress();
const bootStartedAt = performance.now();

// 10 : chargement de l'application derrière les conditions.
const boot = (async () => {
  await afterDisclaimerPainted();
  const app = await progress.run('code', loadApplication);
  if (app && typeof app.bootApp === 'function') await app.bootApp(progress);
  mark('skarvel:map-ready');
})();
const done = boot.then(
  () => true,
  (err) => {
    console.error('[startup] chargement de l’application', err);
    return true;
  },
);

// 11 : acceptation (un refus ferme la fenêtre, la promesse ne se résout jamais).
await accepted;
mark('skarvel:accepted');

// 12 : barre de progression seulement si le chargement dépasse le fondu.
const readyInFade = await Promise.race([done, sleep(DISCLAIMER_FADE_MS).then(() => false)]);
if (!readyInFade) {
  progress.show();
  const remaining = Math.max(0, BOOT_TIMEOUT_MS - (performance.now() - bootStartedAt));
  await Promise.race([done, sleep(remaining)]);
  await progress.complete();
}

// 13 et 14 : la carte apparaît ; la ligne de temps est écrite quand le chargement s'achève.
closeStartupScreen();
mark('skarvel:map-shown');
done.then(() => {
  console.info(
    formatStartupTimingLine({
      window: lastMark('skarvel:window'),
      disclaimer: lastMark('skarvel:disclaimer'),
      mapReady: lastMark('skarvel:map-ready'),
      accepted: lastMark('skarvel:accepted'),
      mapShown: lastMark('skarvel:map-shown'),
    }),
  );
});
