// Réglages de rendu du fond OACI : migration, mise à l'échelle et application à une carte.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import {
  OACI_TUNING_GROUPS, OACI_STYLE_OVERRIDES_FALLBACK, buildTemplateValues, migrateOaciOverrides, scaleStyleValue,
  applyOaciGroup, captureZoomRanges, groupDimmed,
} from '../../frontend/src/js/dev/oaciRenderTuning.js';
import {
  loadOaciOverrides, storeOaciOverrides, OACI_OVERRIDES_KEY, OACI_OVERRIDES_BASE_KEY, TUNING_DEFAULTS_BASE,
} from '../../frontend/src/js/dev/TuningDefaultsStash.js';
import { OACI_STYLE_OVERRIDES_DEFAULTS } from '../../frontend/src/js/map/tuningDefaults.js';
import { state } from '../../frontend/src/js/state.js';

// Carte factice : couches et sources d'un style, appels enregistrés.
function fakeMap(layers, sources = {}) {
  const byId = new Map(layers.map((l) => [l.id, { ...l }]));
  const calls = [];
  return {
    calls,
    getStyle: () => ({ sources }),
    getLayer: (id) => byId.get(id),
    setLayoutProperty: (id, p, v) => calls.push(['layout', id, p, v]),
    setPaintProperty: (id, p, v) => calls.push(['paint', id, p, v]),
    setLayerZoomRange: (id, lo, hi) => calls.push(['zoom', id, lo, hi]),
  };
}
const group = (id) => OACI_TUNING_GROUPS.find((g) => g.id === id);
const templates = buildTemplateValues();

test('migration : une borne haute de 14 à 23 devient 24', () => {
  const o = migrateOaciOverrides({ a: { zoom: [3, 14] }, b: { zoom: [3, 23.5] }, c: { zoom: [3, 12] }, d: { zoom: [3, 24] }, e: {} });
  assert.deepEqual([o.a.zoom, o.b.zoom, o.c.zoom, o.d.zoom], [[3, 24], [3, 24], [3, 12], [3, 24]]);
  assert.deepEqual(migrateOaciOverrides(null), {});
});

test('mise à l\'échelle : nombres, sorties numériques des paliers seulement', () => {
  assert.equal(scaleStyleValue(2, 1.5), 3);
  assert.deepEqual(scaleStyleValue(['interpolate', ['linear'], ['zoom'], 4, 10, 10, 20], 0.5), ['interpolate', ['linear'], ['zoom'], 4, 5, 10, 10]);
  assert.deepEqual(scaleStyleValue(['interpolate', ['linear'], ['zoom'], 4, 'a', 10, 2], 2), ['interpolate', ['linear'], ['zoom'], 4, 'a', 10, 4]);
  assert.deepEqual(scaleStyleValue(['get', 'x'], 2), ['get', 'x']);
});

test('le catalogue compte plus de 15 groupes, dont les groupes attendus', () => {
  assert.ok(OACI_TUNING_GROUPS.length > 15);
  for (const label of ['Teinte hypsométrique', 'Aérodromes', 'Grandes villes']) assert.ok(OACI_TUNING_GROUPS.some((g) => g.label === label));
  for (const id of Object.keys(OACI_STYLE_OVERRIDES_FALLBACK)) assert.ok(group(id), id);
});

describe('applyOaciGroup', () => {
  test('taille de texte des grandes villes : modèle × 0.8 en propriété de layout, sur chaque copie', () => {
    const map = fakeMap([{ id: 'place-city-label', minzoom: 0, maxzoom: 24 }, { id: 'w_place-city-label' }, { id: 'd_fr_place-city-label' }, { id: 'place-city' }], { d_fr: {}, world: {} });
    applyOaciGroup(map, group('city'), OACI_STYLE_OVERRIDES_FALLBACK, templates, captureZoomRanges(map));
    const sizes = map.calls.filter((c) => c[2] === 'text-size');
    assert.deepEqual(sizes.map((c) => [c[0], c[1]]), [['layout', 'place-city-label'], ['layout', 'w_place-city-label'], ['layout', 'd_fr_place-city-label']]);
    assert.deepEqual(sizes[0][3], scaleStyleValue(templates['place-city-label'].layout['text-size'], 0.8));
    assert.ok(map.calls.some((c) => c[0] === 'layout' && c[2] === 'text-font' && c[3][0] === 'Noto Sans Regular'));
    assert.ok(map.calls.some((c) => c[0] === 'zoom' && c[1] === 'place-city' && c[2] === 6 && c[3] === 24));
  });
  test('zoom [9, 24] sur une copie mondiale capturée à 0–6 : 9 à 9.001', () => {
    const map = fakeMap([{ id: 'w_water', minzoom: 0, maxzoom: 6 }, { id: 'water', minzoom: 0, maxzoom: 24 }]);
    applyOaciGroup(map, group('water'), { water: { zoom: [9, 24] } }, templates, captureZoomRanges(map));
    const z = map.calls.filter((c) => c[0] === 'zoom');
    assert.deepEqual(z.find((c) => c[1] === 'w_water').slice(2), [9, 9.001]);
    assert.deepEqual(z.find((c) => c[1] === 'water').slice(2), [9, 24]);
  });
  test('visibilité : ensemble caché de l\'entrée, vide = rien de caché ; opacité bornée à 1', () => {
    const map = fakeMap([{ id: 'place-town' }, { id: 'place-town-label' }, { id: 'landuse-urban' }]);
    applyOaciGroup(map, group('town'), OACI_STYLE_OVERRIDES_FALLBACK, templates);
    const vis = Object.fromEntries(map.calls.filter((c) => c[2] === 'visibility').map((c) => [c[1], c[3]]));
    assert.deepEqual(vis, { 'place-town': 'none', 'place-town-label': 'visible' });
    applyOaciGroup(map, group('urban'), { urban: { ch: { op: 100 } } }, templates);
    const op = map.calls.find((c) => c[1] === 'landuse-urban' && c[2] === 'fill-opacity');
    assert.equal(op[3], 1);
  });
  test('sans carte : rien', () => assert.doesNotThrow(() => applyOaciGroup(null, group('city'), {}, templates)));
});

test('estompage : groupe hors de sa plage au zoom courant', () => {
  assert.equal(groupDimmed(group('city'), OACI_STYLE_OVERRIDES_FALLBACK, templates, 4), true);
  assert.equal(groupDimmed(group('city'), OACI_STYLE_OVERRIDES_FALLBACK, templates, 8), false);
});

describe('réglages enregistrés', () => {
  // Stockage local en mémoire ; `broken` fait échouer lectures et écritures.
  function memoryStorage(entries = {}, { broken = false } = {}) {
    const m = new Map(Object.entries(entries));
    return {
      m,
      getItem: (k) => {
        if (broken) throw new Error('stockage illisible');
        return m.has(k) ? m.get(k) : null;
      },
      setItem: (k, v) => {
        if (broken) throw new Error('stockage plein');
        m.set(k, String(v));
      },
    };
  }
  const saved = { village: { zoom: [11, 24] } };

  test('relus seulement sur l\'empreinte des valeurs livrées courantes', () => {
    for (const [label, entries, expected, fromStorage] of [
      ['même empreinte', { [OACI_OVERRIDES_KEY]: JSON.stringify(saved), [OACI_OVERRIDES_BASE_KEY]: TUNING_DEFAULTS_BASE }, saved, true],
      ['réinitialisé : objet vide gardé', { [OACI_OVERRIDES_KEY]: '{}', [OACI_OVERRIDES_BASE_KEY]: TUNING_DEFAULTS_BASE }, {}, true],
      ['autre empreinte', { [OACI_OVERRIDES_KEY]: JSON.stringify(saved), [OACI_OVERRIDES_BASE_KEY]: '00000000' }, OACI_STYLE_OVERRIDES_DEFAULTS, false],
      ['sans empreinte', { [OACI_OVERRIDES_KEY]: JSON.stringify(saved) }, OACI_STYLE_OVERRIDES_DEFAULTS, false],
      ['JSON illisible', { [OACI_OVERRIDES_KEY]: '{', [OACI_OVERRIDES_BASE_KEY]: TUNING_DEFAULTS_BASE }, OACI_STYLE_OVERRIDES_DEFAULTS, false],
      ['pas un objet', { [OACI_OVERRIDES_KEY]: '[1]', [OACI_OVERRIDES_BASE_KEY]: TUNING_DEFAULTS_BASE }, OACI_STYLE_OVERRIDES_DEFAULTS, false],
    ]) {
      const got = loadOaciOverrides(memoryStorage(entries));
      assert.deepEqual(got, { overrides: expected, fromStorage }, label);
    }
    const broken = loadOaciOverrides(memoryStorage({}, { broken: true }));
    assert.deepEqual(broken, { overrides: OACI_STYLE_OVERRIDES_DEFAULTS, fromStorage: false });
    // Une copie : la modifier ne touche pas aux valeurs livrées.
    broken.overrides.village.zoom[0] = 3;
    assert.equal(OACI_STYLE_OVERRIDES_DEFAULTS.village.zoom[0], 10.5);
  });

  test('enregistrés avec l\'empreinte, relus tels quels ; un échec d\'écriture est ignoré', () => {
    const storage = memoryStorage();
    storeOaciOverrides(saved, storage);
    assert.equal(storage.m.get(OACI_OVERRIDES_BASE_KEY), TUNING_DEFAULTS_BASE);
    assert.deepEqual(loadOaciOverrides(storage), { overrides: saved, fromStorage: true });
    assert.deepEqual(state.oaciStyleOverrides, saved, 'réglage courant publié pour la réserve de développement');
    assert.doesNotThrow(() => storeOaciOverrides({ town: { hidden: [] } }, memoryStorage({}, { broken: true })));
    assert.deepEqual(state.oaciStyleOverrides, { town: { hidden: [] } }, 'réglage gardé pour la page');
  });

  test('valeurs livrées et copie de secours du panneau identiques', () => {
    assert.deepEqual(OACI_STYLE_OVERRIDES_FALLBACK, OACI_STYLE_OVERRIDES_DEFAULTS);
  });
});
