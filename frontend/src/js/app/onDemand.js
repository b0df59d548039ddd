// Modules facultatifs installés au premier usage plutôt qu'au démarrage. Leur initialisation est
// attachée à leur premier chargement, quel que soit le demandeur (bouton, fonction globale, module
// voisin) ; leurs fonctions globales sont d'abord des relais qui chargent le module puis appellent
// la vraie fonction ; un premier clic sur l'un de leurs boutons est retenu le temps du chargement
// puis rejoué, pour que les écouteurs posés par l'initialisation le reçoivent. Un module absent
// est journalisé (par le chargeur) et ses relais ne font rien.

// Table : clé → { setup: fonction d'initialisation, globals: [noms, ou [nom global, nom exporté]],
// buttons: [ids], loadWhen: { nom global: condition } }. Un relais dont la condition est fausse ne charge rien tant que le
// module n'est pas là (crochet appelé à vide : rien à faire sans le module).
// `load(key)` → espace de noms ou null ; `onFirstLoad(key, fn)` attache l'initialisation au
// premier chargement ; `afterSetup(key, ns)` : appelé une fois le module initialisé ; `win` :
// l'objet qui porte les fonctions globales (celui de la page, donné par app/windowApi).
export function installOnDemandModules(table, {
  load, onFirstLoad, afterSetup = () => {}, win, doc = globalThis.document,
} = {}) {
  const globalsOf = (spec) => (spec.globals ?? []).map((g) => (Array.isArray(g) ? g : [g, g]));
  const done = new Set();
  const relays = new Map();

  for (const [key, spec] of Object.entries(table)) {
    onFirstLoad(key, async (ns) => {
      const setup = spec.setup ? ns?.[spec.setup] : null;
      if (typeof setup === 'function') await setup();
      for (const [name, exported] of globalsOf(spec)) {
        // Une fonction globale déjà posée par l'initialisation est gardée.
        if (win[name] === relays.get(name) && typeof ns?.[exported] === 'function') win[name] = ns[exported];
      }
      await afterSetup(key, ns);
    });
  }

  const ensure = (key) => Promise.resolve()
    .then(() => load(key))
    .catch(() => null)
    .finally(() => done.add(key));

  const buttons = new Map();
  for (const [key, spec] of Object.entries(table)) {
    for (const [name] of globalsOf(spec)) {
      const when = spec.loadWhen?.[name];
      const relay = (...args) => {
        if (typeof when === 'function' && !done.has(key) && !when()) return Promise.resolve(undefined);
        return ensure(key).then(() => {
          const f = win[name];
          if (f === relay) {
            delete win[name];
            return undefined;
          }
          return typeof f === 'function' ? f(...args) : undefined;
        });
      };
      relays.set(name, relay);
      win[name] = relay;
    }
    for (const id of spec.buttons ?? []) buttons.set(id, key);
  }

  if (doc && buttons.size) {
    const selector = [...buttons.keys()].map((id) => `#${id}`).join(',');
    const pending = new Set();
    doc.addEventListener('click', (e) => {
      const button = typeof e.target?.closest === 'function' ? e.target.closest(selector) : null;
      const key = button ? buttons.get(button.id) : undefined;
      if (key === undefined || done.has(key)) return;
      e.preventDefault();
      e.stopImmediatePropagation();
      if (pending.has(button.id)) return;
      pending.add(button.id);
      ensure(key).then((ns) => {
        pending.delete(button.id);
        if (ns) button.click();
      });
    }, true);
  }

  return { ensure };
}
