// Banc des essais navigateur : banc d'essai natif (skarvel-testhost) sur des ports libres, avec
// des dossiers XDG temporaires, et Chromium sans tête piloté par playwright-core.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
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

export function testHostPath() {
  return process.env.SKARVEL_TESTHOST || path.join(ROOT, 'build', 'skarvel-testhost');
}

// Démarre le banc d'essai ; résout { url, journal(), stop() } quand il annonce qu'il écoute.
// endpoints : adresses des services extérieurs (faux locaux), écrites dans un fichier --endpoints.
export async function startTestHost({ serverPort = 0, endpoints } = {}) {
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
  const url = await new Promise((resolve, reject) => {
    let out = '';
    const timer = setTimeout(() => reject(new Error(`banc d'essai muet après 15 s\n${stderr}`)), 15000);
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
      reject(new Error(`banc d'essai terminé (${code})\n${stderr}`));
    });
  });
  // Un banc qui s'arrête en cours d'essai est signalé avec sa sortie d'erreur.
  child.on('exit', (code, signal) => {
    if (!stopping) console.error(`[e2e] banc d'essai arrêté (code ${code}, signal ${signal})\n${stderr}`);
  });
  let stopping = false;
  return {
    url,
    env,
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

export function launchBrowser() {
  return chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, args: CHROMIUM_ARGS });
}

// Nouvelle page qui garde ses lignes de console.
export async function openPage(browser, { init } = {}) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  if (init) await context.addInitScript(init);
  const page = await context.newPage();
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
