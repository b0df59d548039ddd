// Actions déclarées dans le balisage (data-action au clic, data-change au changement de valeur) :
// la politique de sécurité du contenu interdit les gestionnaires en ligne, un répartiteur unique
// appelle donc les fonctions globales d'une liste fermée.

export const ALLOWED_ACTIONS = Object.freeze([
  'cancelNewRoute',
  'confirmNewRoute',
  'exportActiveNav',
  'importNavs',
  'openHelpViewer',
  'openKneeboardDialog',
  'promptNewRoute',
  'setMapSource',
  'togglePanel',
  'toggleRouteHeadingMode',
  'toggleRouteSnap',
  'toggleUserWaypoints',
  'toggleVacAutoDisplay',
]);

const ALLOWED = new Set(ALLOWED_ACTIONS);
export const SELF_ARGUMENT = '@self';

// « nom » ou « nom:arg1,arg2 » ; null pour un texte vide ou un nom hors liste.
export function parseActionSpec(spec) {
  const text = spec === null || spec === undefined ? '' : String(spec).trim();
  if (!text) return null;
  const colon = text.indexOf(':');
  const name = (colon < 0 ? text : text.slice(0, colon)).trim();
  if (!ALLOWED.has(name)) return null;
  const rest = colon < 0 ? '' : text.slice(colon + 1);
  const args = rest.trim() === '' ? [] : rest.split(',').map((a) => a.trim());
  return { name, args };
}

// Exécute une action déclarée ; les fonctions sont cherchées dans `scope` (les fonctions globales
// de la page, que l'application donne) au moment même.
export function runDeclaredAction(spec, element, scope = {}) {
  const parsed = parseActionSpec(spec);
  if (!parsed) {
    console.warn('[actions] action refusée ou inconnue :', spec);
    return undefined;
  }
  const fn = scope[parsed.name];
  if (typeof fn !== 'function') {
    console.warn('[actions] action indisponible :', parsed.name);
    return undefined;
  }
  const args = parsed.args.map((a) => (a === SELF_ARGUMENT ? element : a));
  return fn(...args);
}

function report(result, spec) {
  if (result && typeof result.then === 'function') {
    result.catch((err) => console.error('[actions] échec de l’action :', spec, err));
  }
}

function bindAttribute(root, type, attribute, scope) {
  root.addEventListener(type, (ev) => {
    const target = ev.target;
    if (!target || typeof target.closest !== 'function') return;
    const el = target.closest(`[${attribute}]`);
    if (!el) return;
    const spec = el.getAttribute(attribute);
    try {
      report(runDeclaredAction(spec, el, scope), spec);
    } catch (err) {
      console.error('[actions] échec de l’action :', spec, err);
    }
  });
}

const wiredRoots = new WeakSet();

// Un écouteur de clic et un de changement sur la racine : le balisage ajouté plus tard est pris
// en charge sans nouveau câblage. `scope` : l'objet qui porte les fonctions des actions.
export function initDeclarativeActions(root = document, scope = {}) {
  if (!root || wiredRoots.has(root)) return;
  wiredRoots.add(root);
  bindAttribute(root, 'click', 'data-action', scope);
  bindAttribute(root, 'change', 'data-change', scope);
}
