// Menu contextuel de la carte : arbre des entrées selon le point, le terrain, les espaces et la
// météo ; choix des couches et des niveaux de vent.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import {
  buildMapContextItems,
  fallbackBareMapGesture,
  toggleWeatherLayerList,
  weatherAltitudeChoice,
} from '../../frontend/src/js/map/MapContextMenu.js';

const airport = { type: 'Feature', properties: { icao: 'LFML', name: 'Marseille Provence' }, geometry: { type: 'Point', coordinates: [5.2214, 43.4367] } };
const altitudes = [
  { index: 0, label: 'SFC', detail: 'Surface' },
  { index: 1, label: 'FL050', detail: '' },
];

function walk(items, out = new Map()) {
  for (const item of items) {
    out.set(item.id, item);
    if (item.children) walk(item.children, out);
  }
  return out;
}

function depth(items) {
  return items.length ? 1 + Math.max(...items.map((i) => depth(i.children ?? []))) : 0;
}

describe('buildMapContextItems', () => {
  test('quatre secteurs, trois avec une seconde couronne ; les niveaux de vent forment la quatrième', () => {
    const items = buildMapContextItems({ latlng: { lat: 43, lng: 5 }, airport, airspaces: [{}] }, { weather: { altitudes } });
    assert.deepEqual(items.map((i) => i.id), ['weather', 'airfield', 'waypoint', 'airspace']);
    assert.deepEqual(items.map((i) => Boolean(i.children?.length)), [true, true, true, false]);
    assert.equal(depth(items), 4);
    const all = walk(items);
    assert.deepEqual(all.get('weather-layer-wind').children.map((c) => [c.id, c.text, c.label, c.hint]), [
      ['weather-altitude-0', 'SFC', 'Vent à SFC', 'Surface'],
      ['weather-altitude-1', 'FL050', 'Vent à FL050', 'FL050'],
    ]);
    assert.equal(all.get('airfield').hint, 'LFML');
    assert.equal(all.get('airspace').hint, 'Profil vertical des espaces (1)');
  });

  test('sans point résolu, tout est désactivé', () => {
    const items = buildMapContextItems({ latlng: null, airport, airspaces: [{}] }, { weather: { altitudes, layers: ['wind'], viewActive: true } });
    for (const item of walk(items).values()) assert.equal(item.state, 'disabled', item.id);
  });

  test('sans terrain : secteur terrain désactivé ; hors espace : secteur espaces désactivé', () => {
    const all = walk(buildMapContextItems({ latlng: { lat: 43, lng: 5 }, airport: null, airspaces: [] }, {}));
    for (const id of ['airfield', 'airfield-info', 'airfield-departure', 'airfield-arrival', 'airfield-alternate', 'airspace']) {
      assert.equal(all.get(id).state, 'disabled', id);
    }
    assert.equal(all.get('airfield').hint, 'Aucun terrain sous le curseur');
    assert.equal(all.get('airspace').hint, 'Aucun espace aérien à ce point');
    assert.equal(all.get('waypoint-save').state, 'enabled');
  });

  test('un terrain déjà départ montre son entrée active ; les actions reçoivent sa position', () => {
    const calls = [];
    const all = walk(buildMapContextItems(
      { latlng: { lat: 43, lng: 5 }, airport, airspaces: [] },
      { roles: { departure: true }, onRole: (role, pos) => calls.push([role, pos]) },
    ));
    assert.equal(all.get('airfield-departure').state, 'active');
    assert.equal(all.get('airfield-arrival').state, 'enabled');
    all.get('airfield-alternate').action();
    assert.deepEqual(calls, [['alternate', { lat: 43.4367, lng: 5.2214 }]]);
  });

  test('états météo : vue, METAR et couches affichées en vert ; le niveau courant du vent aussi', () => {
    const all = walk(buildMapContextItems(
      { latlng: { lat: 43, lng: 5 } },
      { weather: { viewActive: true, metarTafActive: false, layers: ['cloud', 'wind'], altitudes, altitudeIndex: 1 } },
    ));
    assert.equal(all.get('weather-view').state, 'active');
    assert.equal(all.get('weather-metar').state, 'enabled');
    assert.equal(all.get('weather-layer-cloud').state, 'active');
    assert.equal(all.get('weather-layer-isobars').state, 'enabled');
    assert.equal(all.get('weather-layer-wind').state, 'active');
    assert.equal(all.get('weather-altitude-1').state, 'active');
    assert.equal(all.get('weather-altitude-0').state, 'enabled');
  });

  test('les actions du point appellent leur rappel avec la position', () => {
    const seen = [];
    const latlng = { lat: 43, lng: 5 };
    const all = walk(buildMapContextItems({ latlng, airport }, {
      onMeteogram: (p) => seen.push(['meteogram', p]),
      onSaveWaypoint: (p) => seen.push(['save', p]),
      onInsertWaypoint: (p) => seen.push(['route', p]),
      onAirportInfo: (a) => seen.push(['info', a.properties.icao]),
      onWeatherLayer: (k) => seen.push(['layer', k]),
      onWeatherAltitude: (i) => seen.push(['altitude', i]),
      weather: { altitudes },
    }));
    for (const id of ['weather-meteogram', 'waypoint-save', 'waypoint-route', 'airfield-info', 'weather-layer-temperature', 'weather-altitude-0']) all.get(id).action();
    assert.deepEqual(seen, [['meteogram', latlng], ['save', latlng], ['route', latlng], ['info', 'LFML'], ['layer', 'temperature'], ['altitude', 0]]);
  });
});

describe('choix météo', () => {
  test('une couche est ajoutée si absente, retirée si présente', () => {
    assert.deepEqual(toggleWeatherLayerList(['cloud'], 'wind'), ['cloud', 'wind']);
    assert.deepEqual(toggleWeatherLayerList(['cloud', 'wind'], 'cloud'), ['wind']);
    assert.deepEqual(toggleWeatherLayerList(undefined, 'cloud'), ['cloud']);
  });
  const cases = [
    ['le niveau affiché masque le vent', ['cloud', 'wind'], 2, 2, { layers: ['cloud'], altitudeIndex: 2 }],
    ['un autre niveau, vent masqué : le vent apparaît à ce niveau', ['cloud'], 2, 3, { layers: ['cloud', 'wind'], altitudeIndex: 3 }],
    ['un autre niveau, vent affiché : il change de niveau', ['wind'], 2, 0, { layers: ['wind'], altitudeIndex: 0 }],
    ['le niveau courant, vent masqué : le vent apparaît', [], 2, 2, { layers: ['wind'], altitudeIndex: 2 }],
  ];
  for (const [label, layers, current, index, expected] of cases) {
    test(label, () => assert.deepEqual(weatherAltitudeChoice(layers, current, index), expected));
  }
});

// Éléments simulés : balise, classes, attributs et parent ; closest() comprend les sélecteurs
// simples du test de geste (balise, .classe, [attribut="valeur"]).
class Node {
  constructor(tag, { classes = [], attrs = {}, parent = null } = {}) {
    Object.assign(this, { tag, classes: new Set(classes), attrs, parentNode: parent });
  }
  matchesOne(sel) {
    sel = sel.trim();
    if (sel.startsWith('.')) return this.classes.has(sel.slice(1));
    const attr = sel.match(/^\[([\w-]+)="([^"]*)"\]$/);
    if (attr) return this.attrs[attr[1]] === attr[2];
    return this.tag === sel;
  }
  closest(selector) {
    for (let n = this; n; n = n.parentNode) if (selector.split(',').some((s) => n.matchesOne(s))) return n;
    return null;
  }
}
const node = (tag, parent, classes = [], attrs = {}) => new Node(tag, { parent, classes, attrs });
const container = node('div', null, ['maplibregl-map']);
container.contains = (n) => { for (let p = n; p; p = p.parentNode) if (p === container) return true; return false; };
const canvas = node('canvas', container);
const handleMarker = node('div', container, ['skarvel-marker', 'route-waypoint-touch-handle']);
const handleInner = node('span', handleMarker);
const panelButton = node('button', node('section', container, ['panel']));
const outside = node('div', null);

describe('geste sur la carte nue, test de repli', () => {
  const cases = [
    ['canevas de la carte, clic droit', canvas, { allowWaypointHandle: true }, true],
    ['canevas de la carte, appui long', canvas, {}, true],
    ['poignée tactile, clic droit', handleMarker, { allowWaypointHandle: true }, true],
    ['poignée tactile, appui long', handleMarker, {}, false],
    ['enfant de la poignée, appui long', handleInner, {}, false],
    ['bouton d’un panneau', panelButton, { allowWaypointHandle: true }, false],
    ['hors de la carte', outside, { allowWaypointHandle: true }, false],
    ['mode dessin', canvas, { allowWaypointHandle: true, drawingMode: true }, false],
    ['sans cible', null, {}, false],
  ];
  for (const [label, target, options, expected] of cases) {
    test(label, () => assert.equal(fallbackBareMapGesture(target, container, options), expected));
  }
});
