// Profil vertical en mode vol et en rejeu de trace, dans Chromium contre le banc d'essai (serveur
// local sur 14300, relief d'essai) : disposition tactile, simulateur remplacé par des positions
// scriptées qui avancent vers l'est, puis une trace enregistrée montrée et retirée.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { until } from './harness.mjs';
import { sharedBasemapApp } from './basemap-fixtures.mjs';

const app = sharedBasemapApp();
const openApp = app.openProfile;

// Attend le statut du profil ; en cas d'échec, rapporte le statut lu et les lignes de la console.
async function waitStatus(page, logs, expected, label, timeout = 30000) {
  try {
    await until(async () => (await text(page, 'profileStatus')) === expected, { timeout, label });
  } catch (err) {
    const seen = await text(page, 'profileStatus');
    throw new Error(`${err.message} (statut « ${seen} »)\n${[...new Set(logs.map((l) => `${l.text} ${l.stack ?? ''}`))].join('\n')}`);
  }
}

const text = (page, id) => page.evaluate((i) => document.getElementById(i)?.textContent ?? null, id);
const openProfile = (page) => page.evaluate(async () => (await import('/src/js/profile/VerticalProfileManager.js')).setVerticalProfileOpen(true, { persist: false }));

// Symbole de l'avion : affiché ou non, transformation du triangle, vecteur.
const aircraftState = (page) => page.evaluate(() => {
  const glyph = document.querySelector('#profileFlightAircraft .vp-flight-aircraft-glyph');
  const vector = document.querySelector('#profileFlightAircraft .vp-flight-aircraft-vector');
  return {
    glyph: Boolean(glyph), glyphShown: Boolean(glyph) && glyph.getAttribute('display') !== 'none',
    transform: glyph?.getAttribute('transform') ?? null,
    vectorShown: Boolean(vector) && vector.getAttribute('display') !== 'none',
    vector: vector ? ['x1', 'y1', 'x2', 'y2'].map((a) => Number(vector.getAttribute(a))) : null,
  };
});

describe('profil vertical hors route', () => {
  test('mode vol en disposition tactile : attente du terrain, puis avion, vecteur et « Mode vol » ; retour à la route en sortant', async () => {
    const { page, context, logs } = await openApp();
    let feeding = null;
    try {
      // Disposition tactile : celle où le mode vol passe le profil en vue de vol.
      await page.evaluate(() => document.documentElement.classList.add('is-mobile'));
      // Simulateur remplacé : chaque sondage rend la position courante.
      let answer = null;
      await page.route(/\/__ipc\/simulation_(start|status|stop)$/, (route) => {
        const cmd = new URL(route.request().url()).pathname.split('/').pop();
        route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify({ ok: cmd === 'simulation_status' ? answer : null }) });
      });
      await openProfile(page);
      await page.evaluate(async () => (await import('/src/js/flight/FlightModeManager.js')).setFlightModeActive(true, 'simulation'));
      await waitStatus(page, logs, 'Acquisition du terrain devant l’avion…', 'attente du terrain');
      assert.equal(await text(page, 'profileDistance'), '10 min');
      assert.match(await page.textContent('#profileGrid .vp-message'), /^Terrain des 10 prochaines minutes/);

      // Vers l'est à 50 m/s (97 kt), 3000 ft, depuis Grenoble : sur la tuile de relief d'essai.
      let sequence = 0;
      let lng = 5.72;
      const push = () => {
        sequence += 1;
        lng += 5 / (111320 * Math.cos((45.2 * Math.PI) / 180)); // 5 m par 100 ms
        answer = { latitude: 45.2, longitude: lng, altitude: 914.4, heading: 90, speed: 50, ageMs: 0, sequence };
      };
      push();
      feeding = setInterval(push, 100);
      await waitStatus(page, logs, 'Mode vol · terrain des 10 prochaines minutes', 'terrain devant l’avion');
      assert.match(await text(page, 'profileDistance'), /^\d+\.\d NM · 10 min$/);
      assert.match(await text(page, 'profileMaxAlt'), /^Terrain -?\d+ ft$/);
      assert.match(await text(page, 'profileClearance'), /^Marge -?\d+ ft$/);
      assert.ok((await page.getAttribute('#profileLine', 'd')).length > 50);
      // Ni plan, ni points tournants, ni météo en mode vol.
      assert.equal(await page.getAttribute('#profilePlannedLine', 'd'), '');
      assert.equal(await page.locator('#profileWaypoints > *').count(), 0);

      const plane = await until(async () => {
        const a = await aircraftState(page);
        return a.glyphShown && a.vectorShown ? a : null;
      }, { label: 'avion dans le profil' });
      assert.match(plane.transform, /^translate\(\S+ \S+\) scale\(\S+ 1\) rotate\(\S+\) scale\(0\.38356\) rotate\(90\) translate\(-48 -48\)$/);
      const [x1, y1, x2] = plane.vector;
      const left = await page.evaluate(() => Number(document.querySelector('#profileChartClip rect').getAttribute('x')));
      assert.ok(Math.abs(x1 - left) < 0.11, `avion sur l'axe des altitudes : ${x1} / ${left}`);
      assert.ok(x2 > x1 + 0.5, 'vecteur vers l’avant');
      // Avion à son altitude (3000 ft) : lue sur la grille des altitudes du graphique.
      const grid = await page.evaluate(() => {
        const ys = [...document.querySelectorAll('#profileGrid .vp-altitude-grid-line')].map((l) => Number(l.getAttribute('y1')));
        const alts = [...document.querySelectorAll('#profileGrid .vp-axis-label-alt')].map((l) => Number(l.textContent));
        return { ys, alts };
      });
      assert.ok(grid.ys.length >= 2 && grid.ys.length === grid.alts.length, JSON.stringify(grid));
      const [ya, yb] = [grid.ys[0], grid.ys.at(-1)];
      const [ha, hb] = [grid.alts[0], grid.alts.at(-1)];
      const altitudeAtAircraft = ha + ((y1 - ya) / (yb - ya)) * (hb - ha);
      assert.ok(Math.abs(altitudeAtAircraft - 3000) < 60, `altitude lue ${altitudeAtAircraft}`);

      clearInterval(feeding);
      feeding = null;
      await page.evaluate(async () => (await import('/src/js/flight/FlightModeManager.js')).setFlightModeActive(false));
      await waitStatus(page, logs, 'Tracez au moins 2 points', 'retour à la route');
      assert.equal((await aircraftState(page)).glyph, false);
      assert.deepEqual(logs.filter((l) => l.type === 'pageerror'), []);
    } finally {
      if (feeding) clearInterval(feeding);
      await context.close();
    }
  });

  test('rejeu d’une trace : relief sous la trace, altitudes enregistrées en trait de trace, « Trace · nom » ; trace trop courte ; retour', async () => {
    const { page, context, logs } = await openApp();
    try {
      await openProfile(page);
      const shown = (points, name) => page.evaluate(async ({ pts, trackName }) => {
        const layer = await import('/src/js/map/FlightTrackLayer.js');
        layer.showFlightTrack({
          id: `trk-${trackName}`, v: 1, name: trackName, startedAt: Date.UTC(2026, 5, 1, 8), endedAt: Date.UTC(2026, 5, 1, 9),
          source: 'flight', events: [], stats: { distanceNm: 20, maxAltFt: 6500 },
          points: {
            t: pts.map((_, i) => i * 10), lat: pts.map((p) => Math.round(p[0] * 1e5)), lon: pts.map((p) => Math.round(p[1] * 1e5)),
            alt: pts.map((p) => p[2]), gs: pts.map(() => 90), trk: pts.map(() => 30),
          },
        });
      }, { pts: points, trackName: name });

      // Grenoble → Chambéry, de 700 ft au sol à 6500 ft puis redescente.
      const points = Array.from({ length: 41 }, (_, i) => {
        const f = i / 40;
        return [45.19 + 0.38 * f, 5.72 + 0.2 * f, Math.round(700 + 5800 * Math.sin(Math.PI * f))];
      });
      await shown(points, 'Essai GRE-CBY');
      await waitStatus(page, logs, 'Trace · Essai GRE-CBY', 'profil de la trace');
      assert.equal(await page.evaluate(() => document.getElementById('profilePlannedLine').classList.contains('vp-track-line')), true);
      assert.ok((await page.getAttribute('#profilePlannedLine', 'd')).split('L').length >= 40, 'une altitude par point enregistré');
      assert.ok((await page.getAttribute('#profileLine', 'd')).length > 100);
      assert.equal(await text(page, 'profileClearance'), 'Alt. max 6500 ft');
      assert.equal(await page.evaluate(() => document.getElementById('profileClearance').classList.contains('bad')), false);
      assert.equal(await page.locator('#profileMarkers > *, #profileConstraints > *, #profileWaypoints > *').count(), 0);

      // Une trace d'un seul point : graphique vide « Trace trop courte ».
      await shown([[45.19, 5.72, 700]], 'court');
      await waitStatus(page, logs, 'Trace trop courte', 'trace trop courte');

      await page.evaluate(async () => (await import('/src/js/map/FlightTrackLayer.js')).hideFlightTrack());
      await waitStatus(page, logs, 'Tracez au moins 2 points', 'retour à la route');
      assert.equal(await page.evaluate(() => document.getElementById('profilePlannedLine').classList.contains('vp-track-line')), false);
      assert.deepEqual(logs.filter((l) => l.type === 'pageerror'), []);
    } finally {
      await context.close();
    }
  });
});
