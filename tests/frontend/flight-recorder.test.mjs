// Enregistreur de vol : phases, échantillonnage, clôture, reprise, décodage, statistiques,
// réduction de taille.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { FlightRecorder } from '../../frontend/src/js/flight/FlightRecorder.js';
import { decodeTrackPoints, thinTrack, MAX_TRACK_BYTES } from '../../frontend/src/js/model/trackCodec.js';
import { trackStats } from '../../frontend/src/js/model/trackStats.js';

const T0 = Date.UTC(2026, 5, 1, 8, 0, 0);
const FIELD_FT = 300;

// Scénario : suite de segments {s (durée en secondes), gs, alt (fonction du temps relatif ou nombre)}.
function* scenario(segments, { start = T0, stepMs = 1000, lat = 48.6, lon = 2.3 } = {}) {
  let tMs = start;
  let x = lon;
  for (const seg of segments) {
    for (let i = 0; i < seg.s; i += 1) {
      const alt = typeof seg.alt === 'function' ? seg.alt(i) : seg.alt;
      x += (seg.gs * 1852) / 3600 / 73000 * (stepMs / 1000);
      yield { tMs, lat, lon: x, altFt: alt, gsKt: seg.gs, trackDeg: 90 };
      tMs += stepMs;
    }
  }
}

const TAXI = { s: 60, gs: 10, alt: FIELD_FT };
const ROLL = { s: 4, gs: 45, alt: FIELD_FT };
const CLIMB = { s: 120, gs: 80, alt: (i) => FIELD_FT + 60 + i * 10 };
const CIRCUIT = { s: 300, gs: 95, alt: 1500 };
const FINAL = { s: 60, gs: 70, alt: (i) => 1500 - i * 20 };
const ROLLOUT = { s: 20, gs: 20, alt: FIELD_FT };
const PARKED = { s: 181, gs: 0, alt: FIELD_FT };

function run(recorder, fixes) {
  const closed = [];
  for (const f of fixes) {
    const out = recorder.onFix(f);
    if (out) closed.push(out);
  }
  return closed;
}

const types = (track) => track.events.map((e) => e.type);

describe('phases du vol', () => {
  test('jamais plus de 3 kt : pas d’enregistrement, finish → null', () => {
    const r = new FlightRecorder();
    r.begin('flight');
    run(r, scenario([{ s: 300, gs: 3, alt: FIELD_FT }]));
    assert.equal(r.recording, false);
    assert.equal(r.finish(), null);
  });

  test('roulage, décollage, tour de piste, atterrissage, 3 min à l’arrêt : trace close par onFix, enregistreur au repos', () => {
    const r = new FlightRecorder();
    r.begin('flight');
    const closed = run(r, scenario([TAXI, ROLL, CLIMB, CIRCUIT, FINAL, ROLLOUT, PARKED]));
    assert.equal(closed.length, 1);
    const track = closed[0];
    assert.deepEqual(types(track), ['offBlock', 'takeoff', 'landing', 'onBlock']);
    assert.equal(track.source, 'flight');
    assert.equal(r.recording, false);
    assert.equal(r.phase, 'idle');
    // le décollage est daté au premier point de la série de 5 s, pas au point qui le confirme
    const takeoff = track.events[1];
    assert.equal(takeoff.tMs, T0 + (TAXI.s + ROLL.s) * 1000);
    assert.equal(track.points.t.length, track.points.alt.length);
    const onBlock = track.events[3];
    assert.equal(track.endedAt, onBlock.tMs);
  });

  test('sortie du mode vol en vol (simulateur) : offBlock et takeoff seulement, source simulation', () => {
    const r = new FlightRecorder();
    r.begin('simulation');
    run(r, scenario([TAXI, ROLL, CLIMB]));
    assert.equal(r.hasTakeoff, true);
    const track = r.finish();
    assert.deepEqual(types(track), ['offBlock', 'takeoff']);
    assert.equal(track.source, 'simulation');
  });

  test('touch-and-go : deux décollages, deux atterrissages, 2 atterrissages dans les statistiques', () => {
    const r = new FlightRecorder();
    r.begin();
    const [track] = run(r, scenario([TAXI, ROLL, CLIMB, CIRCUIT, FINAL, ROLLOUT, ROLL, CLIMB, CIRCUIT, FINAL, ROLLOUT, PARKED]));
    assert.deepEqual(types(track), ['offBlock', 'takeoff', 'landing', 'takeoff', 'landing', 'onBlock']);
    assert.equal(trackStats(track).landings, 2);
  });

  test('deux vols séparés de trois minutes d’arrêt : deux traces closes dans un engagement', () => {
    const r = new FlightRecorder();
    r.begin();
    const flight = [TAXI, ROLL, CLIMB, CIRCUIT, FINAL, ROLLOUT, PARKED];
    const closed = run(r, scenario([...flight, ...flight]));
    assert.equal(closed.length, 2);
    assert.ok(closed[1].startedAt > closed[0].endedAt);
  });

  test('long arrêt au point d’attente avant le décollage : rien ne se ferme, roulage sans décollage jeté', () => {
    const r = new FlightRecorder();
    r.begin();
    const closed = run(r, scenario([TAXI, { s: 600, gs: 0, alt: FIELD_FT }, TAXI]));
    assert.equal(closed.length, 0);
    assert.equal(r.recording, true);
    assert.equal(r.finish(), null);
  });

  test('vitesse de décollage sans montée : pas de décollage ; point 2-D jugé sur la vitesse', () => {
    const fast = new FlightRecorder();
    fast.begin();
    run(fast, scenario([TAXI, { s: 30, gs: 45, alt: FIELD_FT + 20 }]));
    assert.equal(fast.hasTakeoff, false);
    const flat = new FlightRecorder();
    flat.begin();
    run(flat, scenario([{ s: 30, gs: 10, alt: null }, { s: 10, gs: 45, alt: null }]));
    assert.equal(flat.hasTakeoff, true);
  });

  test('points invalides ou antérieurs au dernier point gardé : ignorés', () => {
    const r = new FlightRecorder();
    r.begin();
    r.onFix({ tMs: T0, lat: 48, lon: 2, altFt: 100, gsKt: 10, trackDeg: 0 });
    for (const bad of [{ tMs: NaN, lat: 48, lon: 2 }, { tMs: T0 + 5000, lat: null, lon: 2 }, { tMs: T0, lat: 48, lon: 2.1, gsKt: 10 }]) {
      assert.equal(r.onFix(bad), null);
    }
    assert.equal(r.snapshot().track.points.t.length, 1);
  });
});

describe('échantillonnage et décodage', () => {
  test('dix minutes de croisière stable à 1 Hz gardent environ 120 points ; latitude à 5 décimales', () => {
    const r = new FlightRecorder();
    r.begin();
    run(r, scenario([{ s: 20, gs: 10, alt: FIELD_FT }, ROLL, { s: 10, gs: 80, alt: 800 }], { lat: 48.612345 }));
    const before = r.snapshot().track.points.t.length;
    run(r, scenario([{ s: 600, gs: 110, alt: 3500 }], { start: T0 + 40000, lat: 48.612345 }));
    const kept = r.snapshot().track.points.t.length - before;
    assert.ok(kept >= 115 && kept <= 125, `${kept} points`);
    const first = decodeTrackPoints(r.snapshot().track)[0];
    assert.equal(first.lat, 48.61235);
    assert.equal(first.tMs, T0);
  });

  test('à l’arrêt, un point toutes les 30 s ; altitude et route manquantes ne comptent pas contre la similarité', () => {
    const r = new FlightRecorder();
    r.begin();
    r.onFix({ tMs: T0, lat: 48, lon: 2, altFt: 100, gsKt: 5, trackDeg: 10 });
    run(r, scenario([{ s: 100, gs: 0, alt: null }], { start: T0 + 1000 }));
    const p = r.snapshot().track.points;
    assert.deepEqual(p.t, [0, 1, 31, 61, 91]);
    assert.equal(p.alt[1], null);
    assert.equal(p.trk[0], 10);
  });

  test('décodage d’une trace sans colonne t : rien ; colonnes manquantes : valeurs par défaut', () => {
    assert.deepEqual(decodeTrackPoints({ startedAt: 0, points: {} }), []);
    assert.deepEqual(decodeTrackPoints({ startedAt: 1000, points: { t: [2], lat: [4800000], lon: [200000] } }),
      [{ tMs: 3000, lat: 48, lon: 2, altFt: null, gsKt: 0, trackDeg: null }]);
  });
});

describe('statistiques', () => {
  test('bloc, vol, distance, altitude max', () => {
    const h = 3600000;
    const track = {
      startedAt: 0, endedAt: 2 * h,
      events: [
        { type: 'offBlock', tMs: 0 }, { type: 'takeoff', tMs: 0.25 * h }, { type: 'landing', tMs: 1.25 * h },
        { type: 'takeoff', tMs: 1.5 * h },
      ],
      points: { t: [0, 60], lat: [4800000, 4801000], lon: [200000, 200000], alt: [null, 1234.6], gs: [0, 90], trk: [null, 0] },
    };
    assert.deepEqual(trackStats(track), { blockMin: 120, flightMin: 90, distanceNm: 0.6, maxAltFt: 1235, landings: 1 });
    assert.equal(trackStats({ startedAt: 0, endedAt: 0, events: [], points: { t: [] } }).maxAltFt, null);
  });
});

describe('reprise d’un point de reprise', () => {
  test('instantané pris en vol : reprend en vol et finish donne offBlock, takeoff', () => {
    const r = new FlightRecorder();
    r.begin('simulation');
    run(r, scenario([TAXI, ROLL, CLIMB]));
    const snap = JSON.parse(JSON.stringify(r.snapshot()));
    const back = FlightRecorder.restore(snap);
    assert.equal(back.phase, 'airborne');
    assert.equal(back.source, 'simulation');
    assert.deepEqual(types(back.finish()), ['offBlock', 'takeoff']);
  });

  test('instantané invalide : enregistreur vide', () => {
    for (const snap of [null, {}, { track: { events: [] } }, { track: { points: {}, events: 'x' } }]) {
      assert.equal(FlightRecorder.restore(snap).recording, false);
    }
  });
});

describe('thinTrack', () => {
  test('une trace trois fois trop grande revient au plus au tiers, premier et dernier points gardés, événements intacts', () => {
    const n = 6000;
    const points = { t: [], lat: [], lon: [], alt: [], gs: [], trk: [] };
    for (let i = 0; i < n; i += 1) {
      points.t.push(i * 5); points.lat.push(4800000 + i); points.lon.push(200000 + i);
      points.alt.push(3000 + (i % 50)); points.gs.push(100); points.trk.push(i % 360);
    }
    const events = [{ type: 'offBlock', tMs: 0, lat: 48, lon: 2, altFt: 300 }, { type: 'takeoff', tMs: 5000, lat: 48, lon: 2, altFt: 300 }];
    const track = { startedAt: 0, endedAt: n * 5000, source: 'flight', events: structuredClone(events), points };
    const full = JSON.stringify(track).length;
    const limit = Math.floor(full / 3);
    const out = thinTrack(track, limit);
    assert.equal(out, track, 'le même objet');
    assert.ok(JSON.stringify(out).length <= limit);
    assert.equal(out.points.t[0], 0);
    assert.equal(out.points.t.at(-1), (n - 1) * 5);
    const lengths = Object.values(out.points).map((c) => c.length);
    assert.ok(lengths.every((l) => l === lengths[0]));
    assert.ok(lengths[0] <= n / 4 + 1, 'au moins deux passes');
    assert.deepEqual(out.events, events);
    assert.equal(MAX_TRACK_BYTES, 800000);
  });
});

// Relevés avec les références du sol que le mode vol joint : relief sous l'avion (ground) et,
// lent, altitude du terrain le plus proche (airfield).
function* grounded(segments, opts) {
  const gen = scenario(segments, opts);
  let k = 0;
  const flat = segments.flatMap((seg) => Array.from({ length: seg.s }, () => seg));
  for (const fix of gen) {
    const seg = flat[k];
    k += 1;
    yield { ...fix, groundFt: seg.ground ?? null, airfieldFt: seg.airfield ?? null };
  }
}

describe('près du sol pour se poser', () => {
  const G = { ground: FIELD_FT, airfield: FIELD_FT };
  test('ULM à 25 kt en palier à 2 500 ft (sol 500 ft) pendant 40 min : aucun atterrissage, 40 min de vol', () => {
    const r = new FlightRecorder();
    r.begin('flight');
    const slow = { s: 2400, gs: 25, alt: 2500, ground: 500 };
    run(r, grounded([{ ...TAXI, ...G }, { ...ROLL, ...G }, { ...CLIMB, ground: FIELD_FT }, slow, { ...FINAL, ground: FIELD_FT }, { ...ROLLOUT, ...G }]));
    const track = r.finish();
    assert.deepEqual(types(track), ['offBlock', 'takeoff', 'landing', 'onBlock']);
    const landing = track.events.find((e) => e.type === 'landing');
    assert.equal(landing.altFt, FIELD_FT, 'atterrissage daté au sol, pas en l’air');
    // décollage à 60 + 4 s, atterrissage au premier point du roulement (60 + 4 + 120 + 2 400 + 60 s)
    assert.equal(trackStats(track).flightMin, Math.round((120 + 2400 + 60 - 0) / 60));
    assert.equal(trackStats(track).landings, 1);
  });

  test('sans référence du sol, la vitesse seule en juge (comme avant)', () => {
    const r = new FlightRecorder();
    r.begin('flight');
    run(r, scenario([TAXI, ROLL, CLIMB, { s: 30, gs: 25, alt: 2500 }]));
    assert.ok(types(r.finish()).includes('landing'));
  });

  test('touch-and-go puis montée : deux atterrissages, pas trois', () => {
    const r = new FlightRecorder();
    r.begin('flight');
    const touch = { s: 16, gs: 25, alt: FIELD_FT, ...G };
    const slowClimb = { s: 60, gs: 28, alt: (i) => FIELD_FT + 200 + i * 30, ground: FIELD_FT };
    run(r, grounded([{ ...TAXI, ...G }, { ...ROLL, ...G }, { ...CLIMB, ground: FIELD_FT }, { ...CIRCUIT, ground: FIELD_FT }, { ...FINAL, ground: FIELD_FT },
      touch, { ...ROLL, ...G }, slowClimb, { ...CIRCUIT, ground: FIELD_FT }, { ...FINAL, ground: FIELD_FT }, { ...ROLLOUT, ...G }, { ...PARKED, ...G }]));
    const stats = trackStats(r.finish() ?? { events: [] });
    assert.equal(stats.landings, 0, 'parking reconnu : la trace est rendue par onFix');
    const r2 = new FlightRecorder();
    r2.begin('flight');
    const closed = run(r2, grounded([{ ...TAXI, ...G }, { ...ROLL, ...G }, { ...CLIMB, ground: FIELD_FT }, { ...CIRCUIT, ground: FIELD_FT }, { ...FINAL, ground: FIELD_FT },
      touch, { ...ROLL, ...G }, slowClimb, { ...CIRCUIT, ground: FIELD_FT }, { ...FINAL, ground: FIELD_FT }, { ...ROLLOUT, ...G }, { ...PARKED, ...G }]));
    assert.equal(closed.length, 1);
    assert.deepEqual(types(closed[0]), ['offBlock', 'takeoff', 'landing', 'takeoff', 'landing', 'onBlock']);
    assert.equal(trackStats(closed[0]).landings, 2);
  });

  test('simulateur en pause 4 min en croisière (vitesse nulle, 4 500 ft, sol 1 000 ft) : le vol continue', () => {
    const r = new FlightRecorder();
    r.begin('simulation');
    const cruise = { s: 900, gs: 110, alt: 4500, ground: 1000 };
    const pause = { s: 240, gs: 0, alt: 4500, ground: 1000 };
    const closed = run(r, grounded([{ ...TAXI, ...G }, { ...ROLL, ...G }, { ...CLIMB, ground: FIELD_FT }, cruise, pause, cruise, { ...FINAL, ground: FIELD_FT }, { ...ROLLOUT, ...G }]));
    assert.equal(closed.length, 0, 'rien de clos pendant la pause');
    const track = r.finish();
    assert.deepEqual(types(track), ['offBlock', 'takeoff', 'landing', 'onBlock']);
    // en vol de 64 s à 64 + 120 + 900 + 240 + 900 + 60 s : 2 220 s = 37 min
    assert.equal(trackStats(track).flightMin, 37);
  });
});

describe('mode vol ouvert en vol', () => {
  test('premier point à 2 800 ft et 100 kt, sol à 900 ft : décollage « en vol au départ » au premier point', () => {
    const r = new FlightRecorder();
    r.begin('simulation');
    run(r, grounded([{ s: 2, gs: 100, alt: 2800 }, { s: 600, gs: 100, alt: 2800, ground: 900 }]));
    const track = r.finish();
    assert.deepEqual(types(track), ['offBlock', 'takeoff']);
    const takeoff = track.events[1];
    assert.equal(takeoff.inFlight, true);
    assert.equal(takeoff.tMs, T0);
    assert.equal(trackStats(track).flightMin, 10);
  });

  test('ULM à 45 kt sans référence du sol au début : décollage dès le sol connu, daté au premier point', () => {
    const r = new FlightRecorder();
    r.begin('flight');
    run(r, grounded([{ s: 3, gs: 45, alt: 2000 }, { s: 120, gs: 45, alt: 2000, ground: 400 }]));
    const track = r.finish();
    assert.deepEqual(types(track), ['offBlock', 'takeoff']);
    assert.equal(track.events[1].tMs, T0);
  });

  test('au roulage à 40 kt au sol : pas « en vol », le décollage vient de la montée', () => {
    const r = new FlightRecorder();
    r.begin('flight');
    run(r, grounded([{ s: 10, gs: 40, alt: FIELD_FT, ground: FIELD_FT }, { ...CLIMB, ground: FIELD_FT }]));
    const track = r.finish();
    assert.deepEqual(types(track), ['offBlock', 'takeoff']);
    assert.equal(track.events[1].inFlight, undefined);
  });
});
