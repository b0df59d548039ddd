// Bouchons communs : localStorage en mémoire et pont window.__SKARVEL__ scripté.

export class MemoryStorage {
  constructor(entries = {}) {
    this.map = new Map(Object.entries(entries));
    this.refuse = false;
  }
  getItem(key) {
    return this.map.has(key) ? this.map.get(key) : null;
  }
  setItem(key, value) {
    if (this.refuse) throw new Error('QuotaExceededError');
    this.map.set(key, String(value));
  }
  removeItem(key) {
    this.map.delete(key);
  }
}

// Pont dont chaque commande répond par le gestionnaire donné (valeur, ou exception = rejet).
// Sans gestionnaire : « Command {} not found », comme le programme.
export function installBridge(handlers = {}) {
  const calls = [];
  globalThis.__SKARVEL__ = {
    async invoke(cmd, args) {
      calls.push({ cmd, args: structuredClone(args) });
      const handler = handlers[cmd];
      if (!handler) throw `Command ${cmd} not found`;
      return handler(args);
    },
    async listen() {
      return () => {};
    },
  };
  return calls;
}

export function removeBridge() {
  delete globalThis.__SKARVEL__;
}

export function installStorage(entries = {}) {
  const storage = new MemoryStorage(entries);
  globalThis.localStorage = storage;
  return storage;
}

// Capture des console.warn pendant un test.
export function captureWarnings(t) {
  const lines = [];
  t.mock.method(console, 'warn', (...args) => lines.push(args));
  return lines;
}

let freshCounter = 0;
// Nouvelle instance d'un module (état de module remis à zéro).
export function freshImport(url) {
  freshCounter += 1;
  return import(`${url}?fresh=${freshCounter}`);
}

export const flush = () => new Promise((resolve) => setImmediate(resolve));
