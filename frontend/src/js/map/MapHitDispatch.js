// Détection partagée des couches interactives de la vue de carte : un écouteur natif par type,
// une requête de rendu pour toutes les couches candidates, cibles servies de la plus haute à la
// plus basse, survol suivi d'un événement à l'autre.
import { Evented } from './Evented.js';

const HOVER_TYPES = ['mousemove', 'mouseover', 'mouseout'];
const DISCRETE_TYPES = ['click', 'dblclick', 'mousedown', 'mouseup', 'contextmenu'];

export class MapHitDispatcher {
  // map : carte native ; normalize : événement natif → événement de la vue.
  constructor(map, normalize) {
    this._map = map;
    this._normalize = normalize;
    this._hitTargets = new Map();
    this._hovered = new Set();
    this._hitInstalled = false;
  }

  createHitTarget(layerId) {
    const existing = this._hitTargets.get(layerId);
    if (existing) return existing;
    return this._registerHitTarget(layerId, new Evented());
  }

  // Un objet de carte peut être sa propre cible (il reçoit alors les événements de ses couches).
  _registerHitTarget(layerId, target) {
    this._hitTargets.set(layerId, target);
    this._installHitDispatch();
    return target;
  }

  removeHitTarget(layerId) {
    const target = this._hitTargets.get(layerId);
    this._hitTargets.delete(layerId);
    if (target && ![...this._hitTargets.values()].includes(target)) this._hovered.delete(target);
  }

  _installHitDispatch() {
    if (this._hitInstalled) return;
    this._hitInstalled = true;
    this._map.on('mousemove', (e) => this._dispatchHover(this._normalize(e)));
    this._map.on('mouseout', (e) => this._dispatchLeave(this._normalize(e)));
    for (const type of DISCRETE_TYPES) this._map.on(type, (e) => this._dispatchDiscrete(this._normalize(e)));
  }

  _candidates(types) {
    const out = [];
    for (const [layerId, target] of this._hitTargets) {
      if (!types.some((t) => target.hasListeners(t))) continue;
      let exists = false;
      try {
        exists = Boolean(this._map.getLayer(layerId));
      } catch {
        exists = false;
      }
      if (exists) out.push(layerId);
    }
    return out;
  }

  // Une seule requête de rendu pour toutes les couches candidates ; cibles servies de la plus
  // haute à la plus basse, chacune une fois avec ses entités.
  _hits(e, layers) {
    let features = [];
    try {
      features = this._map.queryRenderedFeatures([e.point.x, e.point.y], { layers }) || [];
    } catch {
      features = [];
    }
    const byTarget = new Map();
    for (const f of features) {
      const target = this._hitTargets.get(f.layer?.id);
      if (!target) continue;
      if (!byTarget.has(target)) byTarget.set(target, []);
      byTarget.get(target).push(f);
    }
    return byTarget;
  }

  _dispatchHover(e) {
    if (!this._hitTargets.size || !e.point) return;
    const layers = this._candidates(HOVER_TYPES);
    const hits = layers.length ? this._hits(e, layers) : new Map();
    if (!hits.size && !this._hovered.size) return;
    for (const target of [...this._hovered]) {
      if (!hits.has(target)) target.fire('mouseout', { ...e });
    }
    for (const [target, features] of hits) {
      if (!this._hovered.has(target)) target.fire('mouseover', { ...e, features });
      target.fire('mousemove', { ...e, features });
    }
    this._hovered = new Set(hits.keys());
  }

  _dispatchLeave(e) {
    const hovered = [...this._hovered];
    this._hovered = new Set();
    for (const target of hovered) target.fire('mouseout', { ...e });
  }

  _dispatchDiscrete(e) {
    if (!this._hitTargets.size || !e.point) return;
    const layers = this._candidates([e.type]);
    if (!layers.length) return;
    const hits = this._hits(e, layers);
    const dom = e.originalEvent;
    for (const [target, features] of hits) {
      const before = Boolean(dom && dom.defaultPrevented);
      target.fire(e.type, { ...e, features });
      if (!before && dom && dom.defaultPrevented) break;
    }
  }
}
