// Écran de démarrage : un seul plan avec fond commun, qui porte d'abord le bloc de chargement
// puis les conditions d'utilisation ; montre la fenêtre native une seule fois, déjà peinte.
import { t } from '../i18n.js';
import { getNativeWindow } from './NativeWindow.js';
import { COMPLETION, phaseLabelKey, phasePlan } from './startupPhases.js';

const BACKGROUND_IMAGE = 'src/img/startup-disclaimer-background.jpg';
export const FADE_MS = 240;
const FONT_WAIT_MS = 1500;
const BACKGROUND_WAIT_MS = 2000;
const FRAME_WAIT_MS = 120;
const PAINTED_WAIT_MS = 1000;
const OVERFLOW_THRESHOLD_PX = 4;
const COMPLETE_HOLD_MS = 220;
const JOIN_MS = 200;

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const bounded = (promise, ms) => Promise.race([Promise.resolve(promise).catch(() => {}), sleep(ms)]);
const $ = (id) => document.getElementById(id);

// Deux rappels d'image imbriqués, ou 120 ms si le compositeur est suspendu.
function nextFrame() {
  return bounded(
    new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => resolve()))),
    FRAME_WAIT_MS,
  );
}

export function prepareStartupScreen() {
  const img = new Image();
  img.src = new URL(BACKGROUND_IMAGE, document.baseURI).href;
  const background = typeof img.decode === 'function' ? img.decode() : Promise.resolve();
  const fonts = document.fonts ? document.fonts.ready : Promise.resolve();
  return Promise.all([bounded(background, BACKGROUND_WAIT_MS), bounded(fonts, FONT_WAIT_MS)]).then(() => undefined);
}

let revealPromise = null;
// Un élément invisible ne prend pas le focus : celui demandé avant la révélation est repris après.
let pendingFocus = null;

function focusNow(el) {
  el.focus();
  pendingFocus = document.activeElement === el ? null : el;
}

export function revealStartupWindow() {
  if (revealPromise) return revealPromise;
  revealPromise = (async () => {
    document.documentElement.classList.remove('startup-pending');
    // Mise en page synchrone : la première image montrée est la définitive.
    $('startupScreen')?.getBoundingClientRect();
    if (pendingFocus) focusNow(pendingFocus);
    const win = getNativeWindow();
    if (!win) return;
    try {
      await win.show();
    } catch (err) {
      console.debug('[startup] pas de fenêtre native à montrer', err);
    }
  })();
  return revealPromise;
}

export function startStartupProgress() {
  const splash = $('startupSplash');
  const fill = $('startupSplashFill');
  const track = fill?.parentElement ?? null;
  const status = $('startupSplashStatus');
  let value = 0;
  const isVisible = () => Boolean(splash && !splash.hidden);

  // Repart de la position affichée, puis glisse vers la nouvelle valeur.
  function setBar(ratio, durationMs, easing) {
    value = Math.max(value, Math.min(1, ratio));
    if (!fill) return;
    const current = getComputedStyle(fill).transform;
    fill.style.transition = 'none';
    if (current && current !== 'none') fill.style.transform = current;
    void fill.offsetWidth;
    fill.style.transitionTimingFunction = easing;
    fill.style.transitionDuration = `${Math.max(1, Math.round(durationMs))}ms`;
    fill.style.transitionProperty = 'transform';
    fill.style.transform = `scaleX(${value})`;
    track?.setAttribute('aria-valuenow', String(Math.round(value * 100)));
  }

  return {
    async run(key, task) {
      const plan = phasePlan(key, value);
      if (status) status.textContent = t(phaseLabelKey(key));
      setBar(plan.target, plan.durationMs, 'linear');
      if (isVisible()) await nextFrame();
      let result = null;
      try {
        result = await task();
      } catch (err) {
        console.error(`[startup] phase "${key}" en échec`, err);
        result = null;
      }
      setBar(plan.target, JOIN_MS, 'ease-out');
      return result;
    },
    show() {
      if (splash) splash.hidden = false;
    },
    async complete() {
      if (status) status.textContent = t('startup.phase.ready');
      setBar(COMPLETION.target, COMPLETION.durationMs, 'ease-out');
      if (isVisible()) await sleep(COMPLETE_HOLD_MS);
    },
  };
}

function trackOverflow(disclaimer) {
  const text = disclaimer.querySelector('.startup-disclaimer-text');
  const box = disclaimer.querySelector('.startup-disclaimer-scroll');
  if (!text || !box) return;
  const update = () => {
    const remaining = text.scrollHeight - text.clientHeight - text.scrollTop;
    box.classList.toggle('is-overflowing', remaining > OVERFLOW_THRESHOLD_PX);
  };
  text.addEventListener('scroll', update, { passive: true });
  window.addEventListener('resize', update);
  update();
}

export function showStartupDisclaimer({ onDecline, immediate = false } = {}) {
  const disclaimer = $('startupDisclaimer');
  const accept = $('startupDisclaimerAccept');
  if (!disclaimer || !accept) return Promise.resolve();
  const decline = $('startupDisclaimerDecline');
  disclaimer.hidden = false;

  const reveal = () => {
    disclaimer.classList.add('is-visible');
    focusNow(accept);
    trackOverflow(disclaimer);
  };

  return new Promise((resolve) => {
    const onAccept = () => {
      decline?.removeEventListener('click', onDeclineClick);
      disclaimer.classList.remove('is-visible');
      setTimeout(() => {
        disclaimer.hidden = true;
      }, FADE_MS);
      resolve();
    };
    const onDeclineClick = () => {
      accept.removeEventListener('click', onAccept);
      if (typeof onDecline === 'function') onDecline();
    };
    accept.addEventListener('click', onAccept, { once: true });
    decline?.addEventListener('click', onDeclineClick, { once: true });
    if (immediate) reveal();
    else nextFrame().then(reveal);
  });
}

export async function afterDisclaimerPainted(boundMs = PAINTED_WAIT_MS) {
  await bounded(
    new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => resolve()))),
    boundMs,
  );
  await sleep(0);
}

export function closeStartupScreen() {
  const screen = $('startupScreen');
  if (!screen) return;
  screen.classList.add('is-closing');
  setTimeout(() => screen.remove(), FADE_MS + 20);
}
