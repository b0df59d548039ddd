// Molette ou pavé tactile ? Classe chaque événement wheel d'un geste et rend l'entrée à l'un des
// deux rappels (onWheel : zoom, onTrackpad : déplacement). Sert aussi au plan d'aérodrome.

export const WHEEL_NOTCH = 4.000244140625;
const GESTURE_RESET_MS = 400;
const CLASSIFY_DELAY_MS = 40;

const PIXEL_MODE = 0;
const LINE_MODE = 1;

export class WheelGestureClassifier {
  // Horloge et minuteries injectables pour les essais.
  constructor({ onWheel, onTrackpad, now, setTimer, clearTimer } = {}) {
    this.onWheel = typeof onWheel === 'function' ? onWheel : () => {};
    this.onTrackpad = typeof onTrackpad === 'function' ? onTrackpad : () => {};
    this._now = now ?? (() => (globalThis.performance ? performance.now() : Date.now()));
    this._setTimer = setTimer ?? ((fn, ms) => setTimeout(fn, ms));
    this._clearTimer = clearTimer ?? ((id) => clearTimeout(id));
    this.reset();
  }

  reset() {
    if (this._timer !== null && this._timer !== undefined) this._clearTimer(this._timer);
    this._timer = null;
    this._pending = null;
    this._type = null;
    this._lastTime = null;
  }

  // event : deltaX, deltaY, deltaMode, clientX, clientY ; delta : l'entrée à rendre (par défaut
  // les deltas bruts de l'événement), en général déjà convertie en pixels par l'appelant.
  handle(event, delta) {
    const dx = Number(event.deltaX) || 0;
    const dy = Number(event.deltaY) || 0;
    if (dx === 0 && dy === 0) return;
    const mode = Number(event.deltaMode) || PIXEL_MODE;
    const now = this._now();
    const elapsed = now - (this._lastTime ?? 0);
    this._lastTime = now;
    if (elapsed > GESTURE_RESET_MS) this._type = null;

    const raw = mode === LINE_MODE ? dy * 40 : dy;
    let type = null;
    if (mode !== PIXEL_MODE || (raw !== 0 && raw % WHEEL_NOTCH === 0)) type = 'wheel';
    else if (dx !== 0 || (raw !== 0 && Math.abs(raw) < 4)) type = 'trackpad';
    else if (this._type) type = this._type;
    else if (this._pending) type = Math.abs(elapsed * raw) < 200 ? 'trackpad' : 'wheel';

    const input = {
      deltaX: delta ? delta.x : dx,
      deltaY: delta ? delta.y : dy,
      clientX: Number.isFinite(event.clientX) ? event.clientX : null,
      clientY: Number.isFinite(event.clientY) ? event.clientY : null,
    };

    if (!type) {
      if (this._timer !== null) this._clearTimer(this._timer);
      this._pending = input;
      this._timer = this._setTimer(() => {
        this._timer = null;
        const pending = this._pending;
        if (!pending) return;
        this._pending = null;
        this._type = 'wheel';
        this._deliver('wheel', pending);
      }, CLASSIFY_DELAY_MS);
      return;
    }

    this._type = type;
    const pending = this._pending;
    if (pending) {
      if (this._timer !== null) this._clearTimer(this._timer);
      this._timer = null;
      this._pending = null;
      input.deltaX += pending.deltaX;
      input.deltaY += pending.deltaY;
      if (input.clientX === null) input.clientX = pending.clientX;
      if (input.clientY === null) input.clientY = pending.clientY;
    }
    this._deliver(type, input);
  }

  _deliver(type, input) {
    const out = { ...input, clientX: input.clientX ?? 0, clientY: input.clientY ?? 0 };
    if (type === 'wheel') this.onWheel(out);
    else this.onTrackpad(out);
  }
}
