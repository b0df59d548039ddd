// Modules facultatifs : ceux d'autres domaines (ou d'une version à venir) chargés à la demande.
// Un module absent ou qui ne se charge pas donne null et n'est journalisé qu'une fois
// (« [startup] module indisponible : … ») ; l'appelant continue sans lui. Les chemins sont relatifs
// à src/js/ (« map/MapManager.js », « ./map/MapManager.js » et « ../map/MapManager.js » vus
// depuis un dossier de src/js/ désignent le même module).

const ROOT = new URL('../', import.meta.url);
const entries = new Map();
const setups = new Map();

// Chemin normalisé, relatif à src/js/.
export function optionalModulePath(path) {
  const url = new URL(String(path).replace(/^(\.\.\/)+/, ''), ROOT);
  return url.href.startsWith(ROOT.href) ? url.href.slice(ROOT.href.length) : url.href;
}

const errorText = (err) => String(err?.message ?? err);

function entry(path) {
  const key = optionalModulePath(path);
  let e = entries.get(key);
  if (!e) {
    e = { settled: false, value: null, promise: null };
    entries.set(key, e);
    e.promise = import(new URL(key, ROOT).href).then(
      async (mod) => {
        await runSetup(key, mod);
        if (!e.settled) Object.assign(e, { settled: true, value: mod });
        return e.value;
      },
      (err) => {
        console.warn('[startup] module indisponible :', key, errorText(err));
        if (!e.settled) Object.assign(e, { settled: true, value: null });
        return e.value;
      },
    );
  }
  return e;
}

async function runSetup(key, mod) {
  const setup = setups.get(key);
  if (!setup || setup.ran) return;
  setup.ran = true;
  try {
    await setup.fn(mod);
  } catch (err) {
    console.error('[startup] initialisation du module', key, err);
  }
}

// Initialisation faite au premier chargement du module, quel que soit le demandeur : le module
// n'est rendu qu'une fois elle finie (un échec est journalisé, le module reste rendu). Un module
// déjà chargé est initialisé tout de suite.
export function setupOnFirstLoad(path, fn) {
  const key = optionalModulePath(path);
  setups.set(key, { fn, ran: false });
  const e = entries.get(key);
  if (e?.settled && e.value) {
    const running = runSetup(key, e.value).then(() => e.value);
    Object.assign(e, { settled: false, promise: running });
    running.then(() => { e.settled = true; });
  }
}

// L'espace de noms du module, ou null quand il manque ; jamais de rejet.
export function loadOptionalModule(path) {
  const e = entry(path);
  return e.settled ? Promise.resolve(e.value) : e.promise;
}

// Module déjà chargé (ou null), pour les décisions synchrones ; lance le chargement sinon.
export function optionalModuleNow(path) {
  const e = entry(path);
  return e.settled ? e.value : null;
}

// Fonction exportée par le module, ou null.
export async function optionalFunction(path, name) {
  const mod = await loadOptionalModule(path);
  const fn = mod ? mod[name] : undefined;
  return typeof fn === 'function' ? fn : null;
}

// Remplace un module (bancs d'essai, module qui s'annonce lui-même) ; null le déclare absent.
export function registerOptionalModule(path, mod) {
  const key = optionalModulePath(path);
  const value = mod ?? null;
  entries.set(key, { settled: true, value, promise: Promise.resolve(value) });
}
