// Base des objets posés sur la carte unique (identifiant, options, carte et groupe parents) et
// groupes d'objets : attacher un groupe attache chacun de ses enfants.
import { Evented } from './Evented.js';

let objectCounter = 0;

export class MapObject extends Evented {
  constructor(options = {}) {
    super();
    this.options = { ...options };
    this._map = null;
    this._parent = null;
    this.id = `skarvel-object-${++objectCounter}`;
  }

  addTo(target) {
    target.addLayer(this);
    return this;
  }

  remove() {
    if (this._parent) this._parent.removeLayer(this);
    if (this._map) this._map.removeLayer(this);
    return this;
  }

  onAdd() {}

  onRemove() {}

  _install() {}
}

export class LayerGroup extends MapObject {
  constructor(objects = [], options = {}) {
    super(options);
    this._children = new Set();
    for (const o of objects || []) this.addLayer(o);
  }

  addLayer(object) {
    if (!object || this._children.has(object)) return this;
    this._children.add(object);
    object._parent = this;
    if (this._map) this._map.addLayer(object);
    return this;
  }

  removeLayer(object) {
    if (!object || !this._children.has(object)) return this;
    this._children.delete(object);
    if (object._parent === this) object._parent = null;
    if (this._map && this._map.hasLayer(object)) this._map.removeLayer(object);
    return this;
  }

  clearLayers() {
    for (const o of [...this._children]) this.removeLayer(o);
    return this;
  }

  eachLayer(fn, context) {
    for (const o of [...this._children]) fn.call(context, o);
    return this;
  }

  hasLayer(object) {
    return this._children.has(object);
  }

  getLayers() {
    return [...this._children];
  }

  onAdd(view) {
    for (const o of this._children) view.addLayer(o);
  }

  onRemove(view) {
    for (const o of this._children) view.removeLayer(o);
  }
}
