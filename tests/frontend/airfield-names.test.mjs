// Noms des terrains du fichier livré remplacés par ceux du fond de carte installé : même code
// OACI, sinon le plus proche à moins de 300 m ; partout où le fichier livré est lu.
import { afterEach, describe, it, mock } from 'node:test';
import assert from 'node:assert/strict';

import { removeBridge } from './helpers/bridge-stub.mjs';
import {
  aerodromeNameEntries, applyInstalledAirfieldNames, createAirfieldNameRegistry, installedAirfieldName,
} from '../../frontend/src/js/data/airfieldNames.js';
import {
  addInstalledAirfieldNames, forgetInstalledAirfieldNames, loadManagedGeojson,
} from '../../frontend/src/js/data/GeojsonDataManager.js';

// Décalage vers le nord de `m` mètres, en degrés (sphère de 6 371 008,8 m) : m / (R·π/180).
const north = (m) => m / ((6371008.8 * Math.PI) / 180);
const pt = (lon, lat) => ({ type: 'Point', coordinates: [lon, lat] });
const shipped = (props, lon, lat) => ({ type: 'Feature', properties: { ...props }, geometry: pt(lon, lat) });
const poi = (props, lon, lat) => ({ type: 'Feature', properties: { kind: 'aerodrome', ...props }, geometry: pt(lon, lat) });

// Extrait du fichier livré autour de Bourges (positions d'OurAirports).
const BOURGES = [2.369633, 47.060158];
const HOSPITAL = [2.435278, 47.084167];
const AVORD = [2.6325, 47.053299];
const shippedFile = () => ({
  type: 'FeatureCollection',
  features: [
    shipped({ _id: 'LFLD', name: 'Bourges airport', icaoCode: 'LFLD' }, ...BOURGES),
    shipped({ _id: 'FR-0059', name: 'Centre Hospitalier Heliport' }, ...HOSPITAL),
    shipped({ _id: 'LFOA', name: 'Avord (BA 702) Air Base', icaoCode: 'LFOA' }, ...AVORD),
  ],
});

describe('aerodromeNameEntries', () => {
  it('aérodromes nommés seulement, « name:fr » d’abord, code OACI de « icao » ou « ref »', () => {
    const entries = aerodromeNameEntries([
      poi({ name: 'Bourges Airport', 'name:fr': 'Aéroport de Bourges', icao: 'lfld' }, ...BOURGES),
      poi({ name: 'Héliport', ref: 'H1' }, ...HOSPITAL),
      poi({ name: '  ' }, 2, 47),
      { type: 'Feature', properties: { kind: 'hospital', name: 'Hôpital' }, geometry: pt(2, 47) },
      poi({ name: 'Sans point' }, NaN, 47),
    ]);
    assert.deepEqual(entries, [
      { name: 'Aéroport de Bourges', icao: 'LFLD', lon: BOURGES[0], lat: BOURGES[1] },
      { name: 'Héliport', icao: '', lon: HOSPITAL[0], lat: HOSPITAL[1] },
    ]);
  });
});

describe('installedAirfieldName', () => {
  const lfld = shippedFile().features[0];
  const heli = shippedFile().features[1];
  const cases = [
    ['même code OACI, même à 2 km', lfld, [{ name: 'Aéroport de Bourges', icao: 'LFLD', lon: BOURGES[0], lat: BOURGES[1] + north(2000) }], 'Aéroport de Bourges'],
    ['sans code, à 290 m', heli, [{ name: 'Héliport du CH', icao: '', lon: HOSPITAL[0], lat: HOSPITAL[1] + north(290) }], 'Héliport du CH'],
    ['sans code, à 310 m : rien', heli, [{ name: 'Héliport du CH', icao: '', lon: HOSPITAL[0], lat: HOSPITAL[1] + north(310) }], null],
    ['le plus proche des deux', heli, [
      { name: 'Loin', icao: '', lon: HOSPITAL[0], lat: HOSPITAL[1] + north(250) },
      { name: 'Près', icao: '', lon: HOSPITAL[0], lat: HOSPITAL[1] - north(40) },
    ], 'Près'],
    ['voisin codé d’un autre terrain : rien', lfld, [{ name: 'Autre', icao: 'LFZZ', lon: BOURGES[0], lat: BOURGES[1] + north(50) }], null],
    ['terrain codé, voisin sans code à 100 m', lfld, [{ name: 'Aérodrome de Bourges', icao: '', lon: BOURGES[0], lat: BOURGES[1] + north(100) }], 'Aérodrome de Bourges'],
    ['aucune entrée', lfld, [], null],
  ];
  for (const [label, feature, entries, expected] of cases) {
    it(label, () => assert.equal(installedAirfieldName(feature, entries), expected));
  }
});

describe('applyInstalledAirfieldNames', () => {
  it('renomme en place, garde le nom livré, stable à la seconde application', () => {
    const fc = shippedFile();
    const entries = aerodromeNameEntries([
      poi({ 'name:fr': 'Aéroport de Bourges', name: 'Bourges' }, BOURGES[0] + 0.001, BOURGES[1]),
      poi({ name: 'Héliport du centre hospitalier Jacques-Cœur' }, HOSPITAL[0], HOSPITAL[1] + north(120)),
    ]);
    assert.equal(applyInstalledAirfieldNames(fc.features, entries), 2);
    assert.deepEqual(fc.features.map((f) => [f.properties.name, f.properties.shippedName]), [
      ['Aéroport de Bourges', 'Bourges airport'],
      ['Héliport du centre hospitalier Jacques-Cœur', 'Centre Hospitalier Heliport'],
      ['Avord (BA 702) Air Base', undefined],
    ]);
    assert.equal(applyInstalledAirfieldNames(fc.features, entries), 0);
  });

  it('registre : vrai seulement pour un nom nouveau ; le même point d’une autre tuile ne compte pas', () => {
    const reg = createAirfieldNameRegistry();
    const e = { name: 'A', icao: '', lon: 2.12321, lat: 47.00022 };
    assert.equal(reg.add([e]), true);
    assert.equal(reg.add([{ ...e, lon: 2.12342, lat: 47.00004 }]), false); // 25 m plus loin
    assert.equal(reg.add([{ ...e, name: 'B' }]), true);
    assert.deepEqual(reg.entries().map((x) => x.name), ['A', 'B']);
  });
});

describe('loadManagedGeojson : fichier livré renommé', () => {
  afterEach(() => {
    removeBridge();
    mock.restoreAll();
    forgetInstalledAirfieldNames();
  });

  it('terrains du fichier livré renommés ; autres couches intactes', async () => {
    mock.method(globalThis, 'fetch', async () => ({ ok: true, status: 200, json: async () => shippedFile() }));
    assert.equal(addInstalledAirfieldNames([poi({ 'name:fr': 'Aéroport de Bourges' }, BOURGES[0], BOURGES[1] + north(80))]), true);
    const apt = await loadManagedGeojson('apt', 'data/fr_apt.geojson');
    assert.equal(apt.shippedFile, true);
    assert.deepEqual(apt.features.map((f) => f.properties.name), ['Aéroport de Bourges', 'Centre Hospitalier Heliport', 'Avord (BA 702) Air Base']);
    const nav = await loadManagedGeojson('nav', 'data/fr_nav.geojson');
    assert.equal(nav.features[0].properties.name, 'Bourges airport');
  });

  it('sans nom installé : le fichier tel quel', async () => {
    mock.method(globalThis, 'fetch', async () => ({ ok: true, status: 200, json: async () => shippedFile() }));
    const apt = await loadManagedGeojson('apt', 'data/fr_apt.geojson');
    assert.equal(apt.features[0].properties.name, 'Bourges airport');
  });
});

describe('readBasemapAirfieldNames : terrains déjà lus renommés depuis les tuiles du pays', () => {
  const pois = [poi({ 'name:fr': 'Aéroport de Bourges', icao: 'LFLD' }, BOURGES[0] + 0.004, BOURGES[1])];
  // Carte simulée : la couche du pays et celle du fond mondial ; seule la source du pays répond.
  const fakeMap = (answer) => ({
    queried: [],
    getLayersOrder: () => ['w_aerodrome-point', 'd_fr_aerodrome-point', 'd_fr_roads'],
    getLayer: (id) => ({ source: id.startsWith('w_') ? 'world' : 'd_fr' }),
    querySourceFeatures(source, opts) {
      this.queried.push([source, opts.sourceLayer]);
      return source === 'd_fr' ? answer : [];
    },
  });
  let OM;
  let ST;
  let NAMES;
  let published;
  const setup = async (file) => {
    OM = await import('../../frontend/src/js/map/VectorOverlayManager.js');
    ST = await import('../../frontend/src/js/map/overlayState.js');
    NAMES = await import('../../frontend/src/js/map/BasemapAirfieldNames.js');
    ST.resetOverlayState();
    published = [];
    ST.setOverlayDependencies({
      renderer: { whenReady: () => Promise.resolve(), setSourceData: (id) => published.push(id), setOverlayVisibility() {}, enrichAptStyles() {} },
      extras: Promise.resolve({}),
      loadGeojson: async () => file(),
    });
  };
  afterEach(() => forgetInstalledAirfieldNames());

  it('fichier livré : la couche, ses propriétés d’origine renommées ; les mêmes points ne refont rien', async () => {
    await setup(() => Object.defineProperty({ ...shippedFile(), skarvel: { attribution: 'OurAirports (ODbL)' } }, 'shippedFile', { value: true }));
    const fc = await OM.getDataset('apt');
    const map = fakeMap(pois);
    assert.equal(NAMES.readBasemapAirfieldNames(map), 1);
    assert.deepEqual(map.queried, [['d_fr', 'pois']]);
    const lfld = fc.features.find((f) => f.properties._id === 'LFLD');
    assert.deepEqual([lfld.properties.name, lfld._sourceProperties.name, lfld._sourceProperties.shippedName], ['Aéroport de Bourges', 'Aéroport de Bourges', 'Bourges airport']);
    assert.equal(NAMES.readBasemapAirfieldNames(map), 0);
  });

  it('couche installée : laissée telle quelle', async () => {
    await setup(() => ({ type: 'FeatureCollection', features: [shipped({ _id: 'LFLD', name: 'BOURGES', icaoCode: 'LFLD' }, ...BOURGES)] }));
    const fc = await OM.getDataset('apt');
    assert.equal(NAMES.readBasemapAirfieldNames(fakeMap(pois)), 0);
    assert.equal(fc.features[0].properties.name, 'BOURGES');
  });
});

describe('basemapPacksChanged : fonds de carte changés', () => {
  const pois = [poi({ 'name:fr': 'Aéroport de Bourges', icao: 'LFLD' }, ...BOURGES)];
  const map = {
    getLayersOrder: () => ['d_fr_aerodrome-point'],
    getLayer: () => ({ source: 'd_fr' }),
    querySourceFeatures: () => pois,
  };
  const status = (...urls) => ({ countries: urls.map((pmtilesUrl, i) => ({ country: `C${i}`, installed: true, pmtilesUrl })) });
  afterEach(() => forgetInstalledAirfieldNames());

  it('même fond : rien ; fond retiré : noms livrés rendus, puis relus des nouvelles tuiles', async () => {
    const OM = await import('../../frontend/src/js/map/VectorOverlayManager.js');
    const ST = await import('../../frontend/src/js/map/overlayState.js');
    const NAMES = await import('../../frontend/src/js/map/BasemapAirfieldNames.js');
    ST.resetOverlayState();
    ST.setOverlayDependencies({
      renderer: { whenReady: () => Promise.resolve(), setSourceData() {}, setOverlayVisibility() {}, enrichAptStyles() {} },
      extras: Promise.resolve({}),
      loadGeojson: async () => Object.defineProperty({ ...shippedFile(), skarvel: { attribution: 'OurAirports (ODbL)' } }, 'shippedFile', { value: true }),
    });
    const fc = await OM.getDataset('apt');
    const lfld = () => fc.features.find((f) => f.properties._id === 'LFLD');
    assert.equal(NAMES.basemapPacksChanged(status('fr.pmtiles')), 0);
    assert.equal(NAMES.readBasemapAirfieldNames(map), 1);
    assert.equal(NAMES.basemapPacksChanged(status('fr.pmtiles')), 0);
    assert.equal(lfld().properties.name, 'Aéroport de Bourges');
    assert.equal(NAMES.basemapPacksChanged(status()), 1);
    assert.deepEqual([lfld().properties.name, lfld().properties.shippedName, lfld()._sourceProperties.name], ['Bourges airport', undefined, 'Bourges airport']);
    assert.equal(NAMES.readBasemapAirfieldNames(map), 1);
    assert.equal(lfld().properties.name, 'Aéroport de Bourges');
  });
});
