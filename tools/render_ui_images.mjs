// Génère les images versionnées de l'interface dans Chromium sans tête :
//  - les pictogrammes raster du menu radial (frontend/src/img/icon-*.png) ;
//  - les captures du manuel dans chaque langue (frontend/help/<langue>/img/*.jpg), prises contre
//    le banc d'essai (les modules des autres domaines sont remplacés, la carte reste vide).
// Usage : node tools/render_ui_images.mjs [icons|help|all]   (SKARVEL_TESTHOST pour le banc)
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { startTestHost, CHROMIUM_ARGS } from '../tests/e2e/harness.mjs';
import { APP_MODULES } from '../frontend/src/js/app.js';

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const what = process.argv[2] ?? 'all';

// Plaques et pictogrammes : dessinés en SVG sur 96 px, fond transparent.
const PLATE = (glyph, label) => `
  <circle cx="48" cy="48" r="46" fill="#111418" stroke="#ffd633" stroke-width="4"/>
  ${glyph}
  <text x="48" y="78" text-anchor="middle" font-family="DejaVu Sans, sans-serif" font-weight="700" font-size="19" fill="#ffd633">${label}</text>`;
const PLANE = '<path d="M0 -3 L22 -3 L30 -14 L35 -14 L31 -3 L42 -3 L46 -9 L49 -9 L47 0 L49 9 L46 9 L42 3 L31 3 L35 14 L30 14 L22 3 L0 3 Z" fill="#ffd633"/>';
const ICONS = {
  'icon-departure': PLATE(`<g transform="translate(24 46) rotate(-25) scale(0.95)">${PLANE}</g>`, 'DEP'),
  'icon-arrival': PLATE(`<g transform="translate(26 30) rotate(20) scale(0.95)">${PLANE}</g>`, 'ARR'),
  'icon-alternate': PLATE('<path d="M30 52 C30 28 66 28 66 44" fill="none" stroke="#ffd633" stroke-width="6" stroke-linecap="round"/><path d="M56 40 L67 49 L74 36" fill="none" stroke="#ffd633" stroke-width="6" stroke-linecap="round" stroke-linejoin="round"/>', 'ALT'),
  // Manche à air rayée sur son mât.
  'icon-metar': `
    <path d="M20 12 V88" stroke="#d3e1ef" stroke-width="5" stroke-linecap="round"/>
    <path d="M22 18 L80 28 L80 44 L22 50 Z" fill="#ff6b35"/>
    <path d="M37 20.6 L51 23 L51 47 L37 48.3 Z" fill="#eef5fc"/>
    <path d="M65 25.4 L80 28 L80 44 L65 45.5 Z" fill="#eef5fc"/>`,
  // Soleil, nuage et isobares : la vue météo.
  'icon-meteoview': `
    <circle cx="34" cy="34" r="16" fill="#ffd633"/>
    <path d="M28 70 H74 A14 14 0 0 0 72 42 A20 20 0 0 0 34 50 A11 11 0 0 0 28 70 Z" fill="#eef5fc" stroke="#93a9bf" stroke-width="2"/>
    <path d="M10 84 C30 74 50 94 86 80" fill="none" stroke="#00c8ff" stroke-width="4" stroke-linecap="round"/>`,
};

async function renderIcons(browser) {
  const page = await browser.newPage({ viewport: { width: 96, height: 96 } });
  for (const [name, body] of Object.entries(ICONS)) {
    await page.setContent(`<html><body style="margin:0;background:transparent"><svg id="i" xmlns="http://www.w3.org/2000/svg" width="96" height="96" viewBox="0 0 96 96">${body}</svg></body></html>`);
    const out = path.join(ROOT, 'frontend/src/img', `${name}.png`);
    await page.locator('#i').screenshot({ path: out, omitBackground: true });
    console.log('écrit', path.relative(ROOT, out));
  }
  await page.close();
}

// Entrées d'exemple du menu radial, dans la langue de la capture.
const RADIAL_ITEMS = {
  fr: { weather: 'Météo', view: 'Vue météo', meteogram: 'Météogramme', metar: 'TAF / METAR', layers: 'Couches', airfield: 'Terrain', waypoint: 'Point', airspace: 'Espaces' },
  en: { weather: 'Weather', view: 'Weather view', meteogram: 'Meteogram', metar: 'TAF / METAR', layers: 'Layers', airfield: 'Airfield', waypoint: 'Waypoint', airspace: 'Airspaces' },
};

async function renderHelp(browser, host) {
  const blocked = new Set(Object.values(APP_MODULES).map((p) => `/src/js/${p.slice(2)}`));
  for (const lang of ['fr', 'en']) {
    const dir = path.join(ROOT, 'frontend/help', lang, 'img');
    fs.mkdirSync(dir, { recursive: true });
    const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
    await context.addInitScript((l) => localStorage.setItem('skarvel_language', l), lang);
    const page = await context.newPage();
    await page.route((u) => u.pathname.startsWith('/src/js/'), (route) => {
      const { pathname } = new URL(route.request().url());
      if (pathname === '/src/js/map/maplibre-global.js') return route.fulfill({ status: 200, contentType: 'text/javascript', body: 'export {};' });
      if (blocked.has(pathname)) return route.fulfill({ status: 404, body: '' });
      return route.continue();
    });
    await page.route((u) => u.pathname.startsWith('/__ipc/db_'), (route) => {
      const cmd = new URL(route.request().url()).pathname.slice('/__ipc/'.length);
      const ok = cmd === 'db_get_settings' ? { prefs: { language: lang, uiScale: 'standard' } } : cmd.startsWith('db_get_') ? [] : null;
      return route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify({ ok }) });
    });
    const shot = async (name, clip) => {
      const out = path.join(dir, `${name}.jpg`);
      await page.screenshot({ path: out, type: 'jpeg', quality: 72, clip });
      console.log('écrit', path.relative(ROOT, out));
    };
    const boxOf = async (selector, pad = 12) => {
      const b = await page.locator(selector).boundingBox();
      return { x: Math.max(0, b.x - pad), y: Math.max(0, b.y - pad), width: b.width + 2 * pad, height: b.height + 2 * pad };
    };

    await page.goto(host.url);
    await page.waitForSelector('#startupDisclaimer.is-visible');
    await page.waitForTimeout(400);
    await shot('demarrage', { x: 140, y: 40, width: 1000, height: 720 });
    await page.click('#startupDisclaimerAccept');
    await page.waitForSelector('#startupScreen', { state: 'detached' });
    await page.waitForFunction(() => typeof window.togglePanel === 'function');

    await page.click('#settingsBtn');
    await page.waitForTimeout(300);
    await shot('parametres', await boxOf('#settingsPanel'));
    await page.click('#settingsBtn');

    await page.click('#saveBtn');
    await page.waitForTimeout(300);
    await shot('plans', await boxOf('#savePanel'));
    await page.click('#saveBtn');

    await page.evaluate(() => window.togglePanel('overlayPanel', 'saveBtn'));
    await page.waitForTimeout(300);
    const layers = await boxOf('#overlayPanel');
    await shot('calques', { ...layers, height: Math.min(layers.height, 560) });
    await page.evaluate(() => window.togglePanel('overlayPanel', 'saveBtn'));

    const labels = RADIAL_ITEMS[lang];
    await page.evaluate(async (l) => {
      const { openRadialMenu } = await import('/src/js/ui/RadialMenu.js');
      const leaf = (id, icon, label, extra = {}) => ({ id, icon, label, ...extra });
      openRadialMenu({
        x: 640,
        y: 400,
        items: [
          leaf('weather', 'weather', l.weather, { children: [
            leaf('weather-view', 'weatherView', l.view),
            leaf('weather-meteogram', 'meteogram', l.meteogram),
            leaf('weather-metar', 'metar', l.metar, { state: 'active' }),
            leaf('weather-layers', 'weatherLayers', l.layers),
          ] }),
          leaf('airfield', 'airfield', l.airfield, { state: 'disabled', children: [leaf('airfield-info', 'info', l.airfield)] }),
          leaf('waypoint', 'waypoint', l.waypoint, { children: [leaf('waypoint-save', 'waypointAdd', l.waypoint)] }),
          leaf('airspace', 'airspace', l.airspace),
        ],
      });
    }, labels);
    const sector = await page.locator('[data-radial-id="weather"] .radial-sector-shape').boundingBox();
    await page.mouse.move(sector.x + sector.width / 2, sector.y + sector.height / 2);
    await page.waitForTimeout(500);
    await shot('menu-radial', { x: 640 - 240, y: 400 - 240, width: 480, height: 480 });
    await context.close();
  }
}

const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, args: CHROMIUM_ARGS });
let host = null;
try {
  if (what === 'icons' || what === 'all') await renderIcons(browser);
  if (what === 'help' || what === 'all') {
    host = await startTestHost();
    await renderHelp(browser, host);
  }
} finally {
  await browser.close();
  await host?.stop();
}
