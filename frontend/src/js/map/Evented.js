// Émetteur d'événements des objets de carte et des cibles de la détection partagée.
// Types séparés par des blancs ; chaque écoute garde sa fonction, son contexte et son drapeau once.

const splitTypes = (types) => String(types ?? '').split(/\s+/).filter(Boolean);

export class Evented {
  _listeners(type, create = false) {
    if (!this._events) {
      if (!create) return null;
      this._events = new Map();
    }
    let list = this._events.get(type);
    if (!list && create) {
      list = [];
      this._events.set(type, list);
    }
    return list ?? null;
  }

  on(types, fn, context) {
    if (typeof fn !== 'function') return this;
    for (const type of splitTypes(types)) this._listeners(type, true).push({ fn, ctx: context, once: false });
    return this;
  }

  once(types, fn, context) {
    if (typeof fn !== 'function') return this;
    for (const type of splitTypes(types)) this._listeners(type, true).push({ fn, ctx: context, once: true });
    return this;
  }

  // Sans types : tout est retiré ; sinon seules les entrées qui correspondent à la fonction
  // et/ou au contexte donnés.
  off(types, fn, context) {
    if (!this._events) return this;
    if (types === undefined || types === null || types === '') {
      this._events.clear();
      return this;
    }
    for (const type of splitTypes(types)) {
      const list = this._events.get(type);
      if (!list) continue;
      const kept = list.filter((e) => {
        if (fn !== undefined && fn !== null && e.fn !== fn) return true;
        if (context !== undefined && e.ctx !== context) return true;
        return false;
      });
      if (kept.length) this._events.set(type, kept);
      else this._events.delete(type);
    }
    return this;
  }

  hasListeners(type) {
    const list = this._listeners(type);
    return Boolean(list && list.length);
  }

  fire(type, data) {
    const list = this._listeners(type);
    if (!list || !list.length) return this;
    const event = Object.assign({}, data);
    event.type = type;
    event.target = this;
    for (const entry of list.slice()) {
      if (entry.once) this._removeEntry(type, entry);
      entry.fn.call(entry.ctx ?? this, event);
    }
    return this;
  }

  _removeEntry(type, entry) {
    const list = this._listeners(type);
    if (!list) return;
    const i = list.indexOf(entry);
    if (i >= 0) list.splice(i, 1);
    if (!list.length) this._events.delete(type);
  }
}
