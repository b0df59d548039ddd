// Ce qu'un pilote qui découvre le programme rencontre : légende météo du profil (échéance
// dessinée, départ prévu rappelé, langue de l'interface), nom d'un point posé sur un aérodrome.
import { test, describe, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { weatherLegendText } from '../../frontend/src/js/profile/ProfileWeather.js';
import { airfieldRoutePosition, routePointNameOf } from '../../frontend/src/js/map/PointQueries.js';
import { initI18n } from '../../frontend/src/js/i18n.js';

const setLanguage = (language) => initI18n({ language });

const H = 3600 * 1000;
const T0 = Date.UTC(2026, 11, 17, 12, 0);
const ready = { state: 'ready', forecastLabel: 'jeu. 17 13:00', zoneCount: 1, cloudSummary: { count: 3, maxPct: 80, avgPct: 16 } };

describe('légende météo du profil', () => {
  afterEach(() => setLanguage('fr'));

  test('ni nom de stockage ni nombre de zones : le modèle et l’échéance dessinée', () => {
    const text = weatherLegendText(ready);
    assert.equal(text, 'Prévision ECMWF du jeu. 17 13:00 · ← face / arrière → · nuages max 80% · moy 16%');
    assert.doesNotMatch(text, /R2|zone/);
  });

  test('départ prévu rappelé quand il s’écarte d’au moins 30 min de l’échéance dessinée', () => {
    const cases = [
      // écart (ms), rappel attendu
      [2 * H, true],
      [30 * 60 * 1000, true],
      [29 * 60 * 1000, false],
      [-90 * 60 * 1000, true],
      [0, false],
    ];
    for (const [gap, shown] of cases) {
      const text = weatherLegendText(ready, { plannedAt: T0 + gap, forecastAt: T0 });
      assert.equal(/départ prévu/.test(text), shown, `écart ${gap / 60000} min : ${text}`);
    }
    // Sans départ prévu, rien n'est ajouté.
    assert.doesNotMatch(weatherLegendText(ready, { plannedAt: null, forecastAt: T0 }), /départ/);
    // L'heure rappelée est celle du départ, écrite comme l'échéance (heure locale sur 24 h).
    const planned = T0 + 2 * H;
    const hm = new Date(planned).toLocaleTimeString('fr-FR', { hour: '2-digit', minute: '2-digit', hour12: false });
    assert.match(weatherLegendText(ready, { plannedAt: planned, forecastAt: T0 }), new RegExp(`\\(départ prévu [^)]*${hm}\\)`));
  });

  test('en anglais : légende, nuages et départ prévu traduits', () => {
    setLanguage('en');
    const text = weatherLegendText({ ...ready, source: 'local-pmtiles', cloudSummary: { count: 2, maxPct: 8 } }, { plannedAt: T0 + 2 * H, forecastAt: T0 });
    assert.match(text, /^ECMWF \(local test\) forecast for jeu\. 17 13:00 \(planned departure [^)]+\) · ← head \/ tail → · clear sky · max 8%$/);
    assert.equal(weatherLegendText({ state: 'loading' }), 'ECMWF weather...');
    assert.equal(weatherLegendText({ state: 'error' }), 'Weather unavailable');
  });
});

describe('nom d’un point de route posé sur un aérodrome', () => {
  const feature = (properties, sourceProperties) => ({
    type: 'Feature', geometry: { type: 'Point', coordinates: [2.369633, 47.060158] }, properties, _sourceProperties: sourceProperties,
  });

  test('nom, sinon code, comme le point aimanté', () => {
    const cases = [
      [{ name: 'BOURGES', icaoCode: 'LFLD' }, undefined, 'BOURGES'],
      [{ name: '  ', icao: 'LFLD' }, undefined, 'LFLD'],
      [{}, { icaoCode: 'LFLD' }, 'LFLD'],
      [{ iataCode: 'BOU' }, undefined, 'BOU'],
    ];
    for (const [props, source, want] of cases) {
      const at = airfieldRoutePosition(feature(props, source));
      assert.deepEqual(at, { lat: 47.060158, lng: 2.369633, name: want });
    }
    assert.equal(routePointNameOf({ identifier: 'BGS' }), 'BGS');
    assert.equal(routePointNameOf({}, 'Repère'), 'Repère');
  });

  test('sans nom ni code : la position seule ; sans position : rien', () => {
    assert.deepEqual(airfieldRoutePosition(feature({})), { lat: 47.060158, lng: 2.369633 });
    assert.equal(airfieldRoutePosition({ properties: { name: 'X' }, geometry: null }), null);
  });
});

describe('météogramme : pression à part, plafond au-dessus du sol, libellés entiers', async () => {
  const { buildMeteogramSvg } = await import('../../frontend/src/js/ui/MeteogramPanel.js');
  const step = (i, pressureHpa) => ({ timestamp: T0 + i * 3 * H, temperatureC: 10, dewPointC: 5, windSpeedKt: 12, windDirectionDeg: 270,
    cloudCoverPct: 60, precipitationMmH: 0, pressureHpa, levels: [], ceilingAltitudeFt: 2400 });
  const svg = buildMeteogramSvg([1001, 1004, 1008, 1012, 1013, 1014].map((p, i) => step(i, p)), { terrainFt: 600 });
  const viewH = Number(/viewBox="0 0 \d+ (\d+)"/.exec(svg)[1]);
  // Panneau des nuages (rangée des altitudes) lu sur son fond : y et hauteur.
  const cloud = /class="mg-cloud-bg" x="\d+" y="(\d+)" width="\d+" height="(\d+)"/.exec(svg).slice(1).map(Number);

  test('la courbe de pression et ses valeurs restent hors du panneau des altitudes', () => {
    const d = /class="mg-pressure" d="([^"]+)"/.exec(svg)[1];
    const ys = [...d.matchAll(/-?\d+(?:\.\d+)?/g)].map((m) => Number(m[0])).filter((_, i) => i % 2 === 1);
    assert.ok(ys.length >= 6);
    for (const y of ys) assert.ok(y > cloud[0] + cloud[1] && y < viewH, `y ${y} hors du panneau ${cloud} et dans le dessin (${viewH})`);
    const labels = [...svg.matchAll(/class="mg-pressure-label" x="[^"]+" y="([^"]+)"[^>]*>(\d+) hPa/g)];
    assert.ok(labels.length >= 2);
    for (const [, y] of labels) assert.ok(Number(y) > cloud[0] + cloud[1] + 6 && Number(y) <= viewH - 2);
    assert.deepEqual(labels.map(([, , v]) => v), ['1004', '1012', '1014']);
  });

  test('chaque libellé de rangée tient dans le dessin ; le plafond dit sa référence', () => {
    const rows = [...svg.matchAll(/<text class="mg-row-label" x="6" y="(\d+)">(.*?)<\/text>/g)];
    for (const [, y, inner] of rows) {
      const lines = (inner.match(/<tspan/g) ?? []).length;
      const last = Number(y) + Math.max(0, lines - 1) * 11;
      assert.ok(last + 2 <= viewH, `« ${inner.replace(/<[^>]+>/g, ' ')} » : dernière ligne à ${last} pour ${viewH}`);
    }
    assert.ok(rows.some(([, , inner]) => inner === 'Plafond ft AGL'));
    // 2 400 ft AMSL sur un terrain à 600 ft : 1 800 ft au-dessus du sol.
    assert.match(svg, /class="mg-base[^"]*"[^>]*><title>1800 ft AGL · 2400 ft AMSL<\/title>1800</);
  });
});

describe('import de plans : la phrase dit où ils sont rangés', async () => {
  const { importResultText } = await import('../../frontend/src/js/route/library/NavFileTransfer.js');
  const { t } = await import('../../frontend/src/js/i18n.js');
  test('un, plusieurs, aucun (tous déjà listés)', () => {
    assert.equal(importResultText([{ name: 'Bourges - Vierzon' }], t), '« Bourges - Vierzon » importé : il est rangé dans « Autres plans ».');
    assert.equal(importResultText([{ name: 'a' }, { name: 'b' }, { name: 'c' }], t), '3 plans importés : ils sont rangés dans « Autres plans ».');
    assert.equal(importResultText([], t), 'Rien de nouveau : ces plans sont déjà dans « Autres plans ».');
  });
});

describe('cases de cap de deux branches sur une même ligne', async () => {
  const { pickHeadingPosition, headingBoxesOverlap } = await import('../../frontend/src/js/route/routeHeadings.js');
  // Aller puis retour sur une même ligne : la droite de l'aller est la gauche du retour.
  const R = { x: 100, y: 0 };
  const L = { x: -100, y: 0 };
  const size = 80;
  test('le retour ne se pose pas sur la case de l’aller, même quand une étiquette couvre son côté droit', () => {
    const placed = [R];
    const clear = (p) => !placed.some((q) => headingBoxesOverlap(p, q, size));
    const cases = [
      // côtés libres d'étiquettes (pour le retour : sa droite est L), attendu
      [[L, R], L],
      [[R], L],   // seule la gauche du retour (R) est libre d'étiquettes, mais l'aller y est : L
      [[], L],    // aucun côté libre d'étiquettes : le côté sans case
    ];
    for (const [free, want] of cases) {
      assert.equal(pickHeadingPosition(L, R, (p) => free.includes(p), clear), want);
    }
    // Les deux côtés couverts par des cases : la droite, comme avant.
    assert.equal(pickHeadingPosition(L, R, () => true, () => false), L);
  });
  test('recouvrement : moins d’une case d’écart sur les deux axes', () => {
    assert.equal(headingBoxesOverlap({ x: 0, y: 0 }, { x: 79, y: 10 }, 80), true);
    assert.equal(headingBoxesOverlap({ x: 0, y: 0 }, { x: 80, y: 0 }, 80), false);
    assert.equal(headingBoxesOverlap({ x: 0, y: 0 }, { x: 0, y: -90 }, 80), false);
  });
});

describe('altitudes du plan vertical sur la carte et minutes d’une autre branche', async () => {
  const { layoutVerticalPlanMapLabels, MAP_VP_LABEL_GAP_PX } = await import('../../frontend/src/js/profile/VerticalPlanMapMarkers.js');
  const { tickLabelScreenBox } = await import('../../frontend/src/js/route/routeTickBoxes.js');
  // Route plein est (angle 0) : l'étiquette d'altitude va au-dessus (normale (0, −1)).
  const item = { x: 200, y: 200, angleDeg: 0, text: '1600' };
  test('sans minute dessous : à sa place, sans trait', () => {
    const [l] = layoutVerticalPlanMapLabels([item]);
    assert.equal(l.leader, null);
    assert.equal(l.offset.x, 0);
    assert.ok(l.offset.y < -MAP_VP_LABEL_GAP_PX);
  });
  test('une minute du retour sous l’étiquette : l’étiquette recule le long de sa normale, reliée par un trait', () => {
    const [plain] = layoutVerticalPlanMapLabels([item]);
    const labelCy = item.y + plain.offset.y;
    // Étiquette « 5' » du retour, juste sous l'altitude (même x, 4 px plus bas).
    const minute = { cx: 200, cy: labelCy + 4, width: 22, height: 14 };
    const [l] = layoutVerticalPlanMapLabels([item], { avoid: [minute] });
    assert.equal(l.offset.x, 0);
    assert.ok(l.offset.y < plain.offset.y, `reculée : ${l.offset.y} < ${plain.offset.y}`);
    // Plus de recouvrement : écart vertical d'au moins la demi-somme des hauteurs (17 px par ligne).
    assert.ok(Math.abs(item.y + l.offset.y - minute.cy) >= (17 + 14) / 2);
    assert.ok(l.leader && l.leader.y2 < l.leader.y1, 'trait de la flèche vers l’étiquette');
    // Une minute ailleurs ne déplace rien.
    const [far] = layoutVerticalPlanMapLabels([item], { avoid: [{ cx: 400, cy: 400, width: 22, height: 14 }] });
    assert.deepEqual(far.offset, plain.offset);
  });
  test('boîte d’une étiquette de minute : à côté de son point, le long de son axe', () => {
    // Axe tourné de 90° (branche vers l'est : étiquette sous le point, y écran vers le bas).
    const b = tickLabelScreenBox({ x: 100, y: 100 }, 90, 20, { width: 30, height: 12 });
    assert.ok(Math.abs(b.cx - 100) < 1e-9 && Math.abs(b.cy - 120) < 1e-9);
    assert.ok(Math.abs(b.width - 12) < 1e-9 && Math.abs(b.height - 30) < 1e-9);
    const c = tickLabelScreenBox({ x: 0, y: 0 }, 0, 10, { width: 30, height: 12 });
    assert.deepEqual([c.cx, c.cy, c.width, c.height], [10, 0, 30, 12]);
  });
});
