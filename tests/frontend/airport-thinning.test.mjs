// Désencombrement des aérodromes aux petites échelles : écart respecté à chaque zoom désencombré,
// les terrains importants gardés d'abord, un terrain montré le reste en zoomant, tous montrés
// au-delà ; filtre des calques évalué par la bibliothèque de style.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { expression, featureFilter } from '@maplibre/maplibre-gl-style-spec';
import {
  ALL_SHOWN_ZOOM, THINNED_ZOOMS, airportMinZooms, airportSpacingPx, airportTier, applyAirportThinning,
} from '../../frontend/src/js/map/AirportThinning.js';
import { allLayers } from '../../frontend/src/js/map/VectorGLLayers.js';
import { buildAptLabelCards } from '../../frontend/src/js/map/AirportLabelCards.js';

const apt = (name, lng, lat, props = {}) => ({ type: 'Feature', geometry: { type: 'Point', coordinates: [lng, lat] }, properties: { name, _id: name, type: 2, ...props } });
const runway = (m) => [{ mainRunway: true, dimension: { length: { value: m, unit: 0 } } }];

// Pixels Web Mercator d'un monde de 512 × 2^z px, écrits ici à part du module.
const px = ([lng, lat], z) => {
  const w = 512 * 2 ** z;
  const s = Math.sin((lat * Math.PI) / 180);
  return [((lng + 180) / 360) * w, (0.5 - Math.log((1 + s) / (1 - s)) / (4 * Math.PI)) * w];
};

describe('écart des centres', () => {
  // Côté du pictogramme, courbe livrée 0,12 au zoom 5 → 0,499 au zoom 20 (linéaire) × 128 px :
  // zoom 5 : 15,36 px ; zoom 6 : 128 × (0,12 + 0,379/15) = 18,59 px ; zoom 7 : 21,83 px.
  test('courbe livrée', () => {
    const gap = airportSpacingPx({});
    for (const [z, want] of [[5, 15.36], [6, 18.59], [7, 21.83]]) assert.ok(Math.abs(gap(z) - want) < 0.01, `${z}: ${gap(z)}`);
  });

  // Terrains égaux sur le parallèle 45° tous les 0,2° de longitude : 0,2° = 0,2/360 × 512 × 2^z px,
  // soit 9,10 px au zoom 5, 18,20 px au zoom 6 (< 18,59), 36,41 px au zoom 7.
  test('rangée de terrains égaux : un sur deux aux zooms 5 et 6, tous au zoom 7', () => {
    const row = ['A', 'B', 'C', 'D', 'E'].map((n, i) => apt(n, 2 + 0.2 * i, 45));
    assert.deepEqual(airportMinZooms(row, airportSpacingPx({})), [5, 7, 5, 7, 5]);
  });
});

describe('importance', () => {
  const cases = [
    ['aéroport international', { type: 3 }, 0],
    ['aérodrome IFR', { type: 9 }, 0],
    ['terrain avec tour', { frequencies: [{ type: 14, value: '118.100' }] }, 1],
    ['base militaire', { type: 5 }, 1],
    ['terrain à indicatif OACI', { icaoCode: 'LFCI' }, 2],
    ['indicatif mal formé', { icaoCode: 'lfci' }, 3],
    ['terrain sans indicatif', {}, 3],
    ['plate-forme ULM', { type: 6, icaoCode: 'LFXU' }, 4],
    ['terrain privé', { private: true }, 4],
    ['hélistation', { type: 7, icaoCode: 'LFXH' }, 5],
    ['hydrobase', { type: 10 }, 5],
  ];
  for (const [label, props, tier] of cases) {
    test(`${label} : rang ${tier}`, () => assert.equal(airportTier({ type: 2, ...props }), tier));
  }

  test('autour de Toulouse : le plus important gardé, quel que soit l’ordre du fichier', () => {
    // Même parallèle : 1° de longitude vaut 512 × 2^z / 360 px (45,5 ; 91,0 ; 182,0 ; 364,1 px aux
    // zooms 5 à 8), écarts 15,36 ; 18,59 ; 21,83 ; 25,06 px.
    // LONGUE–LFBO 0,2362° : 10,7 px au zoom 5, 21,5 px au zoom 6 → montrée dès 6.
    // COURTE–LONGUE 0,05° : 18,2 px au zoom 8 → jamais avant 9 (LONGUE, piste plus longue, d'abord).
    // ULM–LFBO 0,0862° : 15,7 px au zoom 7, 31,4 px au zoom 8 → 8. HELI–LFBO 0,0362° : 13,2 px au zoom 8 → 9.
    const list = [
      apt('HELI', 1.40, 43.63, { type: 7 }),
      apt('ULM', 1.45, 43.63, { type: 6 }),
      apt('COURTE', 1.65, 43.63, { icaoCode: 'LFXA', runways: runway(800) }),
      apt('LONGUE', 1.60, 43.63, { icaoCode: 'LFXB', runways: runway(2000) }),
      apt('LFBO', 1.3638, 43.63, { type: 3, icaoCode: 'LFBO', runways: runway(3500) }),
    ];
    assert.deepEqual(airportMinZooms(list, airportSpacingPx({})), [9, 8, 9, 6, 5]);
    assert.deepEqual(airportMinZooms([...list].reverse(), airportSpacingPx({})), [5, 6, 9, 8, 9]);
  });
});

describe('champ de terrains', () => {
  // 400 terrains tirés dans 3° × 2° autour de Toulouse, rangs mêlés (générateur fixe).
  let seed = 7;
  const rnd = () => ((seed = (seed * 1103515245 + 12345) % 2 ** 31) / 2 ** 31);
  const kinds = [{ type: 3 }, { icaoCode: 'LFAA' }, {}, { type: 6 }, { type: 7 }, { frequencies: [{ type: 14 }] }];
  const field = Array.from({ length: 400 }, (_, i) => apt(`T${i}`, 0 + 3 * rnd(), 43 + 2 * rnd(), { ...kinds[i % kinds.length], runways: runway(Math.round(400 + 2000 * rnd())) }));
  const zooms = airportMinZooms(field, airportSpacingPx({}));
  const gap = airportSpacingPx({});

  test('à chaque zoom désencombré, aucun couple de terrains montrés plus près que l’écart', () => {
    for (const z of THINNED_ZOOMS) {
      const shown = field.filter((f, i) => zooms[i] <= z).map((f) => px(f.geometry.coordinates, z));
      let worst = Infinity;
      for (let i = 0; i < shown.length; i++) for (let j = i + 1; j < shown.length; j++) worst = Math.min(worst, Math.hypot(shown[i][0] - shown[j][0], shown[i][1] - shown[j][1]));
      assert.ok(worst >= gap(z), `zoom ${z} : ${shown.length} montrés, écart minimal ${worst.toFixed(1)} px < ${gap(z).toFixed(1)} px`);
      assert.ok(shown.length > 0);
    }
  });

  // Un terrain caché est représenté par un terrain montré au moins aussi important, tout près
  // (au plus 2,2 écarts : l'écart du zoom plus la moitié de la portée du zoom suivant).
  test('un terrain caché a près de lui un terrain montré au moins aussi important', () => {
    for (const z of THINNED_ZOOMS) {
      for (let i = 0; i < field.length; i++) {
        if (zooms[i] <= z) continue;
        const [x, y] = px(field[i].geometry.coordinates, z);
        const near = field
          .filter((g, j) => zooms[j] <= z && airportTier(g.properties) <= airportTier(field[i].properties))
          .map((g) => Math.hypot(px(g.geometry.coordinates, z)[0] - x, px(g.geometry.coordinates, z)[1] - y));
        assert.ok(Math.min(...near) < 2.2 * gap(z), `zoom ${z} : ${field[i].properties.name} caché, le plus proche à ${Math.min(...near).toFixed(1)} px`);
      }
    }
  });

  test('les aéroports internationaux éloignés entre eux sont tous montrés dès le zoom 5', () => {
    const big = field.map((f, i) => i).filter((i) => airportTier(field[i].properties) === 0);
    const apart = big.filter((i) => big.every((j) => j === i || Math.hypot(...[0, 1].map((k) => px(field[i].geometry.coordinates, 5)[k] - px(field[j].geometry.coordinates, 5)[k])) >= gap(5)));
    assert.ok(apart.length >= 5, `${apart.length}`);
    assert.deepEqual(apart.map((i) => zooms[i]), apart.map(() => 5));
  });

  test('tous montrés au-delà du dernier zoom désencombré ; plus on zoome, plus il y en a', () => {
    assert.ok(zooms.every((z) => z <= ALL_SHOWN_ZOOM));
    const counts = THINNED_ZOOMS.map((z) => zooms.filter((v) => v <= z).length);
    for (let i = 1; i < counts.length; i++) assert.ok(counts[i] >= counts[i - 1], `${counts}`);
    assert.ok(counts[0] < field.length, `le zoom 5 désencombre (${counts[0]} sur ${field.length})`);
  });

  test('sans coordonnées : rien ne casse, le terrain attend le zoom où tout est montré', () => {
    const list = [apt('A', 2, 45), { type: 'Feature', geometry: null, properties: { name: 'X' } }];
    assert.deepEqual(applyAirportThinning(list, {}).map((f) => f.properties._apt_z), [5, ALL_SHOWN_ZOOM]);
  });
});

describe('calques des aérodromes', () => {
  const layers = allLayers();
  // Le pictogramme reste hors de l'index de collision (il empêcherait le placement des noms du fond
  // de carte) ; l'étiquette y entre : aucune étiquette ne se pose sur une autre.
  for (const [id, outside] of [['apt-icon', true], ['apt-label-icon', false]]) {
    test(`${id} : le filtre suit le zoom de chaque terrain, ${outside ? 'hors de' : 'dans'} l’index de collision`, () => {
      const layer = layers.find((l) => l.id === id);
      const filter = featureFilter(layer.filter, 'filter');
      const at = (zoom, props) => filter.filter({ zoom }, { type: 1, properties: props, geometry: [] });
      assert.equal(at(6, { _apt_z: 7 }), false);
      assert.equal(at(7, { _apt_z: 7 }), true);
      assert.equal(at(5, {}), true, 'sans zoom calculé : montré');
      for (const key of ['icon-allow-overlap', 'icon-ignore-placement']) {
        const e = expression.createExpression(layer.layout[key], { type: 'boolean' });
        assert.equal(e.value.evaluate({ zoom: 5 }), outside, key);
      }
    });
  }
});

describe('étiquettes des aérodromes', () => {
  test('chaque carte porte le zoom de son terrain : pas d’étiquette sans pictogramme', () => {
    const list = applyAirportThinning([
      apt('LFBO', 1.3638, 43.63, { type: 3, icaoCode: 'LFBO' }),
      apt('HELI', 1.40, 43.63, { type: 7, icaoCode: 'LFXH' }),
    ], {});
    let published = null;
    const renderer = { updateLabelImages() {}, pruneLabelImages() {}, setSourceData: (id, fc) => { published = [id, fc]; } };
    buildAptLabelCards(list, renderer);
    assert.equal(published[0], 'apt-labels');
    assert.deepEqual(published[1].features.map((f) => f.properties._apt_z), [5, ALL_SHOWN_ZOOM]);
  });
});
