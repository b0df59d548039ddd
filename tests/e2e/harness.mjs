// Banc des essais navigateur : banc d'essai natif (skarvel-testhost) sur des ports libres, avec
// des dossiers XDG temporaires, et Chromium sans tête piloté par playwright-core.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { before, after } from 'node:test';
import { chromium } from 'playwright-core';

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');

export const CHROMIUM_ARGS = [
  '--no-sandbox', '--disable-gpu', '--enable-unsafe-swiftshader', '--disable-background-networking',
  '--disable-component-update', '--disable-sync', '--no-first-run',
];

// Le front joint le serveur local à l'adresse fixe du programme (config.js). Avec
// SKARVEL_E2E_OWN_PORTS=1 (scripts/test), chaque fichier d'essais a son propre port de serveur
// local, vers lequel son Chromium redirige 127.0.0.1:14300 : les fichiers tournent en parallèle
// sans se disputer ce port. Sans elle, le serveur local écoute vraiment sur 14300.
export const PROGRAM_SERVER_PORT = 14300;
const OWN_PORTS = process.env.SKARVEL_E2E_OWN_PORTS === '1';
let localPort = OWN_PORTS ? null : PROGRAM_SERVER_PORT;
let browserLaunched = false;

function freePort() {
  return new Promise((resolve, reject) => {
    const s = net.createServer();
    s.once('error', reject);
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

// Port réel du serveur local de ce fichier (celui que le front voit comme 14300).
export async function localServerPort() {
  if (localPort === null) localPort = await freePort();
  return localPort;
}

// Adresse réelle du serveur local, pour les requêtes faites depuis node.
export async function localServerUrl() {
  return `http://127.0.0.1:${await localServerPort()}`;
}

export function testHostPath() {
  return process.env.SKARVEL_TESTHOST || path.join(ROOT, 'build', 'skarvel-testhost');
}

// Démarre le banc d'essai ; résout { url, journal(), stop() } quand il annonce qu'il écoute.
// endpoints : adresses des services extérieurs (faux locaux), écrites dans un fichier --endpoints.
// serverPort 14300 : le serveur local sur le port propre au fichier (localServerPort), que le
// navigateur du fichier joint comme 127.0.0.1:14300 ; serverUrl en donne l'adresse réelle.
export async function startTestHost({ serverPort = 0, endpoints } = {}) {
  if (serverPort !== PROGRAM_SERVER_PORT) return spawnTestHost({ serverPort, endpoints });
  if (!OWN_PORTS) return { ...(await spawnTestHost({ serverPort, endpoints })), serverUrl: `http://127.0.0.1:${serverPort}` };
  for (let attempt = 0; ; attempt++) {
    const port = await localServerPort();
    const host = await spawnTestHost({ serverPort: port, endpoints });
    if (!host.serverBindFailed()) return { ...host, serverUrl: `http://127.0.0.1:${port}` };
    await host.stop();
    // Port pris entre-temps : un autre, tant qu'aucun navigateur n'a été redirigé vers celui-ci.
    if (browserLaunched || attempt >= 5) throw new Error(`serveur local du banc d'essai : port ${port} indisponible`);
    localPort = null;
  }
}

// L'adresse qu'annonce un banc d'essai lancé (« testhost ready on … ») ; `stderr` : sa sortie
// d'erreur lue jusque-là, jointe au message d'échec.
export function testHostAddress(child, { timeoutMs = 15000, stderr = () => '' } = {}) {
  return new Promise((resolve, reject) => {
    let out = '';
    const timer = setTimeout(() => reject(new Error(`banc d'essai muet après ${timeoutMs / 1000} s\n${stderr()}`)), timeoutMs);
    child.stdout.on('data', (d) => {
      out += d;
      const m = out.match(/testhost ready on (http:\/\/127\.0\.0\.1:\d+)/);
      if (m) {
        clearTimeout(timer);
        resolve(m[1]);
      }
    });
    child.on('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`banc d'essai terminé (${code})\n${stderr()}`));
    });
  });
}

async function spawnTestHost({ serverPort, endpoints }) {
  const bin = testHostPath();
  if (!fs.existsSync(bin)) throw new Error(`banc d'essai introuvable : ${bin} (construisez skarvel-testhost)`);
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'skarvel-e2e-'));
  const env = { ...process.env };
  for (const v of ['XDG_DATA_HOME', 'XDG_CACHE_HOME', 'XDG_CONFIG_HOME', 'XDG_RUNTIME_DIR']) {
    env[v] = path.join(home, v.toLowerCase());
    fs.mkdirSync(env[v], { recursive: true, mode: 0o700 });
  }
  const args = ['--port', '0', '--server-port', String(serverPort)];
  if (endpoints) {
    const file = path.join(home, 'endpoints.json');
    fs.writeFileSync(file, JSON.stringify(endpoints));
    args.push('--endpoints', file);
  }
  const child = spawn(bin, args, { env, stdio: ['ignore', 'pipe', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', (d) => { stderr += d; });
  const url = await testHostAddress(child, { stderr: () => stderr });
  // Un banc qui s'arrête en cours d'essai est signalé avec sa sortie d'erreur.
  child.on('exit', (code, signal) => {
    if (!stopping) console.error(`[e2e] banc d'essai arrêté (code ${code}, signal ${signal})\n${stderr}`);
  });
  let stopping = false;
  // La sortie d'erreur de l'échec d'écoute précède l'annonce : on lui laisse le temps d'arriver.
  await sleep(50);
  return {
    url,
    env,
    serverBindFailed: () => stderr.includes('impossible de démarrer le proxy de tuiles'),
    async journal() {
      const res = await fetch(`${url}/__journal`);
      return res.json();
    },
    async stop() {
      stopping = true;
      child.kill('SIGTERM');
      await new Promise((r) => (child.exitCode !== null ? r() : child.once('exit', r)));
      fs.rmSync(home, { recursive: true, force: true });
    },
  };
}

export async function launchBrowser() {
  const args = [...CHROMIUM_ARGS];
  if (OWN_PORTS) args.push(`--host-resolver-rules=MAP 127.0.0.1:${PROGRAM_SERVER_PORT} 127.0.0.1:${await localServerPort()}`);
  browserLaunched = true;
  return chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, args });
}

// Taille des pages : la pleine pour les fichiers qui mesurent taille, placement ou contraste ; un
// fichier qui n'en mesure pas prend la petite (moins de pixels pour le rendu logiciel de la
// carte), et par défaut sans le flou des surfaces de verre (backdrop-filter), qui ne change que
// le contraste et que le compositeur logiciel refait à chaque image de la carte. Sans fond de
// carte, l'application démarre sur son fond uni hors ligne, sans demander de fond (essais des
// panneaux et des magasins). `recycle: false` : chaque page dans un contexte neuf (voir openPage).
export const FULL_VIEWPORT = Object.freeze({ width: 1280, height: 800 });
export const SMALL_VIEWPORT = Object.freeze({ width: 1024, height: 640 });
const pageDefaults = { viewport: FULL_VIEWPORT, basemap: true, glass: true, recycle: true };
export function usePageDefaults({ viewport = FULL_VIEWPORT, basemap = true, glass = viewport === FULL_VIEWPORT, recycle = true } = {}) {
  Object.assign(pageDefaults, { viewport, basemap, glass, recycle });
}

// Pages recyclées. Un contexte neuf coûte un processus de rendu neuf, et ce démarrage pèse autant
// que celui de l'application (plus de la moitié du coût d'une page). Rendue par l'essai
// (context.close()), la page revient ici vidée : écouteurs, routes et scripts d'amorce de l'essai
// retirés, fenêtres ouvertes fermées, document quitté pour about:blank, puis stockage (local,
// IndexedDB, caches) et cookies effacés pour chaque origine visitée. La suivante la reprend comme
// neuve. Un essai qui change le contexte lui-même (routes, permissions, position, scripts
// d'amorce, horloge, autres pages) le ferme vraiment ; `fresh: true` en demande un neuf.
const CONTEXT_CHANGES = new Set(['route', 'routeFromHAR', 'routeWebSocket', 'addInitScript', 'grantPermissions', 'setGeolocation',
  'setOffline', 'setExtraHTTPHeaders', 'setHTTPCredentials', 'addCookies', 'exposeBinding', 'exposeFunction', 'newPage', 'tracing',
  'clock']); // une horloge installée ne se retire pas
const PAGE_CHANGES = new Set(['exposeBinding', 'exposeFunction', 'setExtraHTTPHeaders', 'emulateMedia', 'addLocatorHandler', 'clock']);
const pools = new WeakMap(); // navigateur → [{ key, context, page, busy }]

async function newPageContext(browser, { viewport, basemap, glass }) {
  const context = await browser.newContext({ viewport });
  if (!basemap) await context.addInitScript(() => localStorage.setItem('skarvel_test_no_basemap', '1'));
  if (!glass) {
    await context.addInitScript(() => document.addEventListener('DOMContentLoaded', () => {
      const style = document.createElement('style');
      style.textContent = '*, *::before, *::after { backdrop-filter: none !important; -webkit-backdrop-filter: none !important; }';
      document.head.append(style);
    }));
  }
  return context;
}

// Remet la page d'un bail à neuf ; faux si elle ne peut plus servir.
async function recyclePage(entry, { listeners, scripts, origins, viewport }) {
  const { context, page } = entry;
  if (page.isClosed()) return false;
  for (const name of page.eventNames()) {
    const before = listeners.get(name) ?? [];
    for (const fn of page.listeners(name)) if (!before.includes(fn)) page.off(name, fn);
  }
  await page.unrouteAll({ behavior: 'ignoreErrors' });
  for (const script of scripts) await script.dispose();
  for (const other of context.pages()) if (other !== page) await other.close();
  await page.goto('about:blank', { timeout: 15000 });
  const cdp = await context.newCDPSession(page);
  try {
    for (const origin of origins) await cdp.send('Storage.clearDataForOrigin', { origin, storageTypes: 'all' });
  } finally {
    await cdp.detach();
  }
  await context.clearCookies();
  const size = page.viewportSize();
  if (size?.width !== viewport.width || size?.height !== viewport.height) await page.setViewportSize(viewport);
  return true;
}

async function leasePage(browser, options, init) {
  const key = JSON.stringify([options.viewport, options.basemap, options.glass]);
  if (!pools.has(browser)) pools.set(browser, []);
  const pool = pools.get(browser);
  let entry = pool.find((e) => e.key === key && !e.busy);
  if (!entry) {
    const context = await newPageContext(browser, options);
    entry = { key, context, page: await context.newPage(), busy: false };
    pool.push(entry);
  }
  entry.busy = true;
  const { context, page } = entry;
  const lease = { listeners: new Map(page.eventNames().map((n) => [n, page.listeners(n)])), scripts: [], origins: new Set(), viewport: options.viewport };
  let dirty = false;
  const drop = async () => {
    pool.splice(pool.indexOf(entry), 1);
    await context.close().catch(() => {});
  };
  page.on('framenavigated', (frame) => {
    const { origin } = new URL(frame.url());
    if (origin.startsWith('http')) lease.origins.add(origin);
  });
  if (init) lease.scripts.push(await page.addInitScript(init));
  let released = null;
  const release = () => (released ??= (async () => {
    let ok = false;
    if (!dirty) ok = await recyclePage(entry, lease).catch(() => false);
    if (ok) entry.busy = false;
    else await drop();
  })());
  // Vue de l'objet de playwright que l'essai reçoit : `own` en remplace des membres, ceux de
  // `changes` font fermer le contexte à la fin.
  const view = (target, changes, own) => new Proxy(target, {
    get(t, prop) {
      if (Object.hasOwn(own, prop)) return own[prop];
      if (changes.has(prop)) dirty = true;
      const value = Reflect.get(t, prop, t);
      return typeof value === 'function' ? value.bind(t) : value;
    },
  });
  const contextView = view(context, CONTEXT_CHANGES, { close: release });
  const pageView = view(page, PAGE_CHANGES, { context: () => contextView, close: async () => { dirty = true; await release(); } });
  return { page: pageView, context: contextView };
}

// Nouvelle page qui garde ses lignes de console.
export async function openPage(browser, { init, viewport = pageDefaults.viewport, basemap = pageDefaults.basemap, glass = pageDefaults.glass, fresh = !pageDefaults.recycle } = {}) {
  let page, context;
  if (fresh) {
    context = await newPageContext(browser, { viewport, basemap, glass });
    if (init) await context.addInitScript(init);
    page = await context.newPage();
  } else {
    ({ page, context } = await leasePage(browser, { viewport, basemap, glass }, init));
  }
  const logs = [];
  page.on('console', (msg) => logs.push({ type: msg.type(), text: msg.text() }));
  page.on('pageerror', (err) => logs.push({ type: 'pageerror', text: String(err), stack: err?.stack }));
  return { page, context, logs };
}

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Attend qu'une condition devienne vraie (sondage court, borné).
export async function until(fn, { timeout = 20000, step = 50, label = 'condition' } = {}) {
  const end = Date.now() + timeout;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > end) throw new Error(`délai dépassé : ${label}`);
    await sleep(step);
  }
}

// Démarrage achevé : l'écran de démarrage est parti et le chargement de l'application a posé
// sa marque « skarvel:map-ready » (l'écran se ferme aussi, sans elle, passé la borne du
// programme). Une seule borne large ; en cas d'échec, l'état du démarrage et la console.
export const STARTUP_BOUND_MS = 180000;
export async function waitForAppReady(page, { logs = [], timeout = STARTUP_BOUND_MS } = {}) {
  try {
    await page.waitForFunction(
      () => !document.getElementById('startupScreen') && performance.getEntriesByName('skarvel:map-ready').length > 0,
      null,
      { timeout, polling: 100 },
    );
  } catch (err) {
    const where = await page.evaluate(() => ({
      screen: Boolean(document.getElementById('startupScreen')),
      marks: performance.getEntriesByType('mark').map((m) => m.name).filter((n) => n.startsWith('skarvel:')),
      status: document.getElementById('startupSplashStatus')?.textContent ?? null,
    })).catch(() => null);
    const tail = logs.slice(-30).map((l) => `${l.type}: ${l.text}`).join('\n');
    throw new Error(`démarrage inachevé : ${JSON.stringify(where)}\n${tail}`, { cause: err });
  }
}

// Un banc d'essai et un navigateur partagés par les tests d'un fichier, arrêtés à la fin.
export function sharedHostAndBrowser(options) {
  const shared = { host: null, browser: null };
  before(async () => {
    shared.host = await startTestHost(options);
    shared.browser = await launchBrowser();
  });
  after(async () => {
    await shared.browser?.close();
    await shared.host?.stop();
  });
  return shared;
}
