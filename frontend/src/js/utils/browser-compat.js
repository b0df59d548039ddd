// Compatibilité des anciennes vues web Android : Array.prototype.at quand il manque.
(function () {
  'use strict';
  if (typeof Array.prototype.at === 'function') return;
  Object.defineProperty(Array.prototype, 'at', {
    configurable: true,
    writable: true,
    enumerable: false,
    value: function at(index) {
      if (this === null || this === undefined) throw new TypeError('Array.at requires an object');
      var o = Object(this);
      var len = Number(o.length);
      len = isNaN(len) ? 0 : Math.min(Math.max(Math.trunc(len), 0), Number.MAX_SAFE_INTEGER);
      var i = Number(index);
      i = isNaN(i) ? 0 : Math.trunc(i);
      if (i < 0) i += len;
      if (i < 0 || i >= len) return undefined;
      return o[i];
    },
  });
})();
