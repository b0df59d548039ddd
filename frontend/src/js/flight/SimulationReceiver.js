// Scrutateur du récepteur de simulateur : simulation_start, puis simulation_status toutes les
// 500 ms (jamais deux à la fois), simulation_stop à l'arrêt. Les unités du simulateur sont
// gardées (mètres, mètres par seconde), comme la géolocalisation de l'appareil.

const SIMULATION_POLL_MS = 500;
const SIMULATION_STALE_MS = 5000;

export class SimulationReceiver {
  constructor(invoke, onPosition, onStatus, { setTimer = setTimeout, clearTimer = clearTimeout, now = Date.now } = {}) {
    this.invoke = invoke;
    this.onPosition = onPosition;
    this.onStatus = onStatus;
    // appelées sans objet : window.setTimeout refuse un autre « this »
    this.timers = { set: (fn, ms) => setTimer(fn, ms), clear: (id) => clearTimer(id), now: () => now() };
    this.stopped = false;
    this.timer = null;
    this.startPromise = null;
    this.lastSequence = undefined;
    this.delivered = false;
  }

  async start() {
    this.startPromise = Promise.resolve().then(() => this.invoke('simulation_start', {}));
    await this.startPromise;
    if (this.stopped) return;
    this.onStatus('waiting');
    await this.poll();
  }

  async poll() {
    this.timer = null;
    let status;
    try {
      status = await this.invoke('simulation_status', {});
    } catch {
      if (this.stopped) return;
      this.onStatus('lost');
      this.schedule();
      return;
    }
    if (this.stopped) return;
    const ageMs = Number(status?.ageMs);
    const hasFix = status && typeof status === 'object' && Number.isFinite(status.latitude) && Number.isFinite(status.longitude);
    if (!hasFix || !(ageMs <= SIMULATION_STALE_MS)) {
      this.onStatus(this.delivered ? 'lost' : 'waiting');
    } else {
      this.onStatus('connected');
      if (status.sequence !== this.lastSequence) {
        this.lastSequence = status.sequence;
        this.delivered = true;
        this.onPosition({ coords: { ...status, accuracy: 1 }, timestamp: this.timers.now() - ageMs });
      }
    }
    this.schedule();
  }

  schedule() {
    if (this.stopped) return;
    this.timer = this.timers.set(() => { this.poll(); }, SIMULATION_POLL_MS);
  }

  async stop() {
    this.stopped = true;
    if (this.timer !== null) this.timers.clear(this.timer);
    this.timer = null;
    if (this.startPromise) await this.startPromise.catch(() => {});
    await this.invoke('simulation_stop', {});
  }
}
