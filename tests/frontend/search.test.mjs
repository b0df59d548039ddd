// Recherche globale : repliement, rang et ordre des résultats, entrées des couches, des communes
// et des adresses, index (couche ou gazetteer indisponibles), terrains ; générateur du gazetteer.
import { test, describe, beforeEach, afterEach, mock } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import {
  addressEntries,
  communeEntries,
  foldLocaleCaseAndAccents,
  layerEntry,
  rankEntries,
  airfieldResult,
} from '../../frontend/src/js/map/SearchRanking.js';
import {
  buildSearchIndex,
  fetchAddressResults,
  isSearchIndexReady,
  nearestAirfield,
  searchAirfields,
  searchLocal,
  setSearchDependencies,
} from '../../frontend/src/js/map/SearchManager.js';
import { buildGazetteer, joinKey, parseGeonames } from '../../tools/build_communes.mjs';
import { NEIGHBOURS, registerNeighbour } from '../../frontend/src/js/map/neighbours.js';

const LABELS = { apt: 'Aérodrome', rpp: 'Point de report', nav: 'Navaid', asp: 'Espace aérien', commune: 'Commune', address: 'Adresse' };
const point = (lng, lat, properties, extra = {}) => ({ type: 'Feature', properties, geometry: { type: 'Point', coordinates: [lng, lat] }, ...extra });

describe('foldLocaleCaseAndAccents', () => {
  test('casse et accents ignorés, tirets et blancs gardés', () => {
    assert.equal(foldLocaleCaseAndAccents('Saint-Étienne'), 'saint-etienne');
    assert.equal(foldLocaleCaseAndAccents('ÎLE d’Yeu'), 'ile d’yeu');
  });
});

describe('entrées des couches', () => {
  test('terrain : code OACI, codes secondaires distincts, seconde ligne avec le code', () => {
    const e = layerEntry('apt', point(5.2, 43.4, { icao: 'LFML', iataCode: 'MRS', identifier: 'LFML', name: 'Marseille Provence' }), LABELS);
    assert.deepEqual([e.primary, e.sub, e.codes, e.zoom], ['Marseille Provence', 'Aérodrome · LFML', ['lfml', 'mrs'], 12]);
    const bare = layerEntry('apt', point(1, 2, {}), LABELS);
    assert.deepEqual([bare.primary, bare.sub, bare.codes], ['Aérodrome', 'Aérodrome', []]);
  });
  test('balise : identifiant et nom ; espace : centre de sa boîte et type', () => {
    const nav = layerEntry('nav', point(5, 43, { identifier: 'MTG', name: ' Martigues ' }), LABELS);
    assert.deepEqual([nav.primary, nav.sub, nav.codes, nav.zoom], ['MTG Martigues', 'Navaid', ['mtg'], 11]);
    const asp = layerEntry('asp', { properties: { name: 'TMA MARSEILLE', class: 'D' }, geometry: { type: 'Polygon' }, _bbox: { minLat: 43, maxLat: 44, minLng: 5, maxLng: 7 } }, LABELS);
    assert.deepEqual([asp.lat, asp.lng, asp.sub, asp.zoom], [43.5, 6, 'Espace aérien · D', 9]);
    assert.equal(layerEntry('rpp', { properties: { name: 'X' }, geometry: null }, LABELS), null);
  });
  test('communes : lignes à position finie, code postal en seconde ligne, population en poids', () => {
    const rows = communeEntries({ v: 1, communes: [['Saint-Étienne', 45.43, 4.39, '42000', 173136], ['Mamoudzou', 'x', 45.2, '97600', 1], ['Sans CP', 1, 2, '', 0]] }, LABELS);
    assert.deepEqual(rows.map((r) => [r.primary, r.sub, r.boost]), [['Saint-Étienne', 'Commune · 42000', 173136], ['Sans CP', 'Commune', 0]]);
  });
  test('adresses : zoom par type, libellé sinon nom sinon « ? », position finie exigée', () => {
    const answer = {
      features: [
        point(5.37, 43.29, { type: 'street', label: 'Rue de Rome 13001 Marseille', context: '13, Bouches-du-Rhône' }),
        point(5.4, 43.3, { type: 'housenumber', name: '12 Rue X' }),
        point(5.4, 43.3, { type: 'locality' }),
        point(5.4, 43.3, { type: 'other' }),
        { properties: { label: 'perdu' }, geometry: { type: 'Point', coordinates: [null, 1] } },
      ],
    };
    assert.deepEqual(addressEntries(answer, LABELS).map((e) => [e.primary, e.sub, e.zoom]), [
      ['Rue de Rome 13001 Marseille', '13, Bouches-du-Rhône', 15],
      ['12 Rue X', 'Adresse', 16],
      ['?', 'Adresse', 13],
      ['?', 'Adresse', 14],
    ]);
  });
});

describe('classement', () => {
  const apt = (icao, name, lng = 5, lat = 43) => layerEntry('apt', point(lng, lat, { icao, name }), LABELS);
  const communes = communeEntries({ communes: [
    ['Saint-Étienne-du-Rouvray', 49.37, 1.1, '76800', 29518],
    ['Saint-Étienne', 45.43, 4.39, '42000', 173136],
    ['Saint-Étienne-de-Montluc', 47.27, -1.78, '44360', 7780],
    ['Lfmaville', 1, 1, '00000', 10],
  ] }, LABELS);

  test('lfm : terrains dont le code commence par LFM avant un nom qui commence par Lfm', () => {
    const entries = [apt('XXXX', 'Lfm club'), apt('LFMN', 'Nice'), apt('LFML', 'Marseille'), ...communes];
    // codes préfixes (rang 1, le texte le plus court d'abord), puis noms préfixes (la population d'abord)
    assert.deepEqual(rankEntries(entries, 'lfm').map((e) => e.primary), ['Nice', 'Marseille', 'Lfmaville', 'Lfm club']);
  });
  test('code égal avant code préfixe ; code contenu avant nom contenu', () => {
    const entries = [apt('LFMLX', 'A'), apt('LFML', 'B'), apt('XLFML', 'C'), apt('ZZZZ', 'D lfml')];
    assert.deepEqual(rankEntries(entries, 'LFML').map((e) => e.primary), ['B', 'A', 'C', 'D lfml']);
  });
  test('saint-etienne trouve Saint-Étienne (plus peuplée d’abord) ; « saint etienne » avec un blanc non', () => {
    assert.deepEqual(rankEntries(communes, 'saint-etienne').map((e) => e.primary), ['Saint-Étienne', 'Saint-Étienne-du-Rouvray', 'Saint-Étienne-de-Montluc']);
    assert.deepEqual(rankEntries(communes, 'saint etienne'), []);
  });
  test('à rang et poids égaux : le texte le plus court, puis l’ordre alphabétique ; 12 résultats au plus', () => {
    const many = communeEntries({ communes: Array.from({ length: 20 }, (_, i) => [`Ville ${String.fromCharCode(90 - i)}${i % 2 ? 'x' : ''}`, 1, 1, '', 0]) }, LABELS);
    const out = rankEntries(many, 'vil').map((e) => e.primary);
    assert.equal(out.length, 12);
    assert.ok(out.slice(0, 10).every((p) => p.length === 7));
    assert.deepEqual(out.slice(0, 3), ['Ville H', 'Ville J', 'Ville L']);
  });
  test('une requête d’un caractère ne donne rien', () => {
    assert.deepEqual(rankEntries(communes, 's'), []);
    assert.equal(rankEntries(communes, ' sa ').length, 3);
  });
  test('terrain rendu : code, nom, identifiant (sinon code, sinon position)', () => {
    assert.deepEqual(airfieldResult(layerEntry('apt', point(5.2, 43.4, { icao: ' LFML ', name: 'Marignane' }, { _id: 'apt-1' }), LABELS)), { lat: 43.4, lng: 5.2, code: 'LFML', name: 'Marignane', id: 'apt-1' });
    assert.deepEqual(airfieldResult(layerEntry('apt', point(5.2, 43.4, { identifier: 'FR-0042' }), LABELS)), { lat: 43.4, lng: 5.2, code: 'FR-0042', name: 'FR-0042', id: 'FR-0042' });
    assert.equal(airfieldResult(layerEntry('apt', point(5.2, 43.4, {}), LABELS)).id, '43.400000,5.200000');
  });
});

describe('index de recherche', () => {
  let logs;
  beforeEach(() => {
    logs = [];
    mock.method(console, 'warn', (...a) => logs.push(String(a[0])));
  });
  afterEach(() => mock.restoreAll());

  const datasets = {
    apt: { features: [point(5.2214, 43.4367, { icao: 'LFML', name: 'Marseille Provence' }), point(5.3, 43.46, { icao: 'LFMA', name: 'Aix Les Milles' })] },
    rpp: { features: [point(5.1, 43.2, { name: 'Mike' })] },
    nav: { features: [point(5.0, 43.0, { identifier: 'MTG', name: 'Martigues' })] },
  };
  const gazetteer = { v: 1, communes: [['Marseille', 43.297, 5.3811, '13001', 886040], ['Marignane', 43.4167, 5.2167, '13700', 33000]] };
  const response = (body, status = 200) => ({ ok: status >= 200 && status < 300, status, json: async () => body });

  test('construit une fois pour les appels concurrents ; couche absente et gazetteer joignables', async () => {
    let fetches = 0;
    setSearchDependencies({
      getDataset: async (key) => {
        if (key === 'asp') throw new Error('pas installé');
        return datasets[key];
      },
      fetchImpl: async (url, opts) => {
        fetches++;
        assert.equal(opts.cache, 'force-cache');
        return response(gazetteer);
      },
      gazetteerUrl: 'http://127.0.0.1/data/fr_communes.json',
    });
    const [a, b] = await Promise.all([buildSearchIndex(), buildSearchIndex()]);
    assert.equal(a, b);
    assert.equal(fetches, 1);
    assert.equal(isSearchIndexReady(), true);
    assert.equal(a.length, 2 + 1 + 1 + 2);
    assert.deepEqual(logs, ['Recherche — chargement asp indisponible:']);
    assert.deepEqual(searchLocal('mar').map((e) => e.primary), ['Marseille', 'Marignane', 'Marseille Provence', 'MTG Martigues']);
    assert.deepEqual(searchAirfields('lf').map((e) => e.code), ['LFMA', 'LFML']);
    assert.equal(searchAirfields('l').length, 0);
    assert.equal(nearestAirfield({ lat: 43.44, lng: 5.22 }).code, 'LFML');
    assert.equal(nearestAirfield({ lat: 43.0, lng: 5.22 }), null);
    assert.equal(nearestAirfield({ lat: 43.0, lng: 5.22 }, 30).code, 'LFML');
  });

  test('sans gestionnaire des calques : couches du chargeur, code OACI des terrains, boîte des surfaces', async () => {
    registerNeighbour(NEIGHBOURS.overlay, {});
    const urls = [];
    const layers = {
      'data/fr_apt.geojson': { type: 'FeatureCollection', features: [point(3.963, 43.5762, { _id: 'LFMT', icaoCode: 'LFMT', iataCode: 'MPL', name: 'Montpellier-Méditerranée Airport', type: 9 }), point(3.9, 43.6, { _id: 'FR-0001', name: 'Hôpital', type: 7 })] },
      'data/fr_asp.geojson': { type: 'FeatureCollection', features: [{ type: 'Feature', properties: { name: 'CTR MONTPELLIER', type: 'CTR' }, geometry: { type: 'Polygon', coordinates: [[[3.8, 43.5], [4.1, 43.5], [4.1, 43.7], [3.8, 43.5]]] } }] },
    };
    mock.method(globalThis, 'fetch', async (url, opts) => {
      urls.push(url);
      assert.equal(opts.cache, 'no-store');
      return layers[url] ? response(layers[url]) : response({ type: 'FeatureCollection', features: [] });
    });
    setSearchDependencies({ getDataset: null, fetchImpl: async () => response(gazetteer), gazetteerUrl: 'http://127.0.0.1/data/fr_communes.json' });
    await buildSearchIndex();
    assert.deepEqual(urls, ['data/fr_apt.geojson', 'data/fr_rpp.geojson', 'data/fr_nav.geojson', 'data/fr_asp.geojson']);
    assert.deepEqual(searchAirfields('lfmt'), [{ lat: 43.5762, lng: 3.963, code: 'LFMT', name: 'Montpellier-Méditerranée Airport', id: 'LFMT' }]);
    assert.deepEqual(searchAirfields('mpl').map((a) => a.code), ['LFMT']);
    assert.deepEqual(searchAirfields('hopital').map((a) => [a.code, a.name, a.id]), [['', 'Hôpital', 'FR-0001']]);
    const ctr = searchLocal('ctr mont')[0];
    assert.deepEqual([ctr.key, ctr.lat, ctr.lng.toFixed(6)], ['asp', 43.6, '3.950000']);
    assert.deepEqual(logs, []);
  });

  test('gazetteer en HTTP 404 : pas de communes, seulement un journal', async () => {
    setSearchDependencies({ getDataset: async () => ({ features: [] }), fetchImpl: async () => response(null, 404), gazetteerUrl: 'http://127.0.0.1/x' });
    const index = await buildSearchIndex();
    assert.equal(index.length, 0);
    assert.ok(logs.includes('Recherche — gazetteer communes indisponible:'));
  });
});

// Adresses par le relais local : une phrase française quand le service manque, le détail au journal.
describe('recherche d’adresses', () => {
  const NO_NETWORK = 'Pas de réseau : recherche d’adresses indisponible. Vérifiez la connexion puis réessayez.';
  // Texte du client natif que le relais /ban renvoie en 502.
  const relayOffline = 'connexion impossible à api-adresse.data.gouv.fr : Could not resolve host: api-adresse.data.gouv.fr';
  const answer = { features: [{ properties: { label: '8 Rue de la Paix 75002 Paris', context: '75, Paris', type: 'housenumber' }, geometry: { coordinates: [2.331, 48.869] } }] };
  const reply = (status, body) => async () => new Response(typeof body === 'string' ? body : JSON.stringify(body), { status });
  const cases = [
    ['relais 502, hôte introuvable', reply(502, relayOffline), 0, NO_NETWORK],
    ['relais 502, le service a répondu 503', reply(502, 'HTTP 503 Service Unavailable'), 0, 'Le service a répondu par une erreur : recherche d’adresses indisponible. Réessayez plus tard.'],
    ['serveur local parti', async () => { throw new TypeError('Load failed'); }, 0, 'Service local du programme injoignable : recherche d’adresses indisponible. Redémarrez le programme.'],
    ['réponse illisible', reply(200, '<html>'), 0, 'Réponse illisible du service : recherche d’adresses indisponible. Réessayez plus tard.'],
    ['réponse lue', reply(200, answer), 1, ''],
  ];
  for (const [name, fetchImpl, count, error] of cases) {
    test(name, async () => {
      const logs = [];
      setSearchDependencies({ fetchImpl });
      const out = await fetchAddressResults('8 rue de la paix', { log: { warn: (line) => logs.push(line) } });
      assert.equal(out.entries.length, count);
      assert.equal(out.error, error);
      assert.equal(logs.length, error ? 1 : 0);
      if (error) assert.match(logs[0], /^\[search\] échec /);
      assert.doesNotMatch(out.error, /api-adresse|resolve|\{|HTTP|\d{3}/);
    });
  }

  test('texte trop court : aucune requête', async () => {
    setSearchDependencies({ fetchImpl: async () => assert.fail('aucune requête attendue') });
    assert.deepEqual(await fetchAddressResults('ab'), { entries: [], error: '' });
  });
});

describe('générateur du gazetteer', () => {
  const communes = [
    { code: '42218', nom: 'Saint-Étienne', departement: '42', type: 'commune-actuelle', codesPostaux: ['42100', '42000'], population: 173136 },
    { code: '14762', nom: 'Vire Normandie', departement: '14', type: 'commune-actuelle', codesPostaux: ['14500'], population: 17457 },
    { code: '14762', nom: 'Vire', departement: '14', type: 'commune-deleguee', chefLieu: '14762' },
    { code: '01001', nom: 'Sans Lieu', departement: '01', type: 'commune-actuelle', codesPostaux: ['01400'], population: 860 },
    { code: '02001', nom: 'Doublon', departement: '02', type: 'commune-actuelle', codesPostaux: ['02000'] },
    { code: '97411', nom: 'Saint-Denis', departement: '974', type: 'commune-actuelle', codesPostaux: ['97400'], population: 153000 },
    { code: '13055', nom: 'Marseille 1er Arrondissement', departement: '13', type: 'arrondissement-municipal' },
    // Lieu GeoNames sous son code, mais d'un autre nom (bourg principal d'une commune nouvelle).
    { code: '01033', nom: 'Valserhône', departement: '01', type: 'commune-actuelle', codesPostaux: ['01200'], population: 16712 },
    { code: '01033', nom: 'Bellegarde-sur-Valserine', departement: '01', type: 'commune-deleguee', chefLieu: '01033' },
    // Commune nouvelle connue de GeoNames seulement par une ancienne commune (code ancien).
    { code: '50041', nom: 'La Hague', departement: '50', type: 'commune-actuelle', codesPostaux: ['50440'], population: 11000 },
    { code: '50044', nom: 'Beaumont-Hague', departement: '50', type: 'commune-deleguee', chefLieu: '50041' },
    // Commune dont le nom est aussi celui d'un lieu d'une autre commune (code de celle-ci).
    { code: '38001', nom: 'Les Abrets', departement: '38', type: 'commune-actuelle', codesPostaux: ['38490'], population: 3000 },
    { code: '38002', nom: 'Voisine', departement: '38', type: 'commune-actuelle', codesPostaux: ['38490'], population: 900 },
  ];
  const places = [
    // Le lieu au nom de la commune l'emporte sur un lieu plus peuplé du même code.
    { name: 'Saint-Etienne', lat: '45.43389', lng: '4.39', country: 'FR', admin2: '42', admin4: '42218', fcode: 'PPLA2', population: 172000 },
    { name: 'Saint-Étienne Sud', lat: '45.40', lng: '4.38', country: 'FR', admin2: '42', admin4: '42218', fcode: 'PPLX', population: 900000 },
    { name: 'Vire', lat: '48.83833', lng: '-0.88917', country: 'FR', admin2: '14', admin4: '14762', fcode: 'PPL', population: 12000 },
    // Code INSEE absent de GeoNames : repli par le nom, dont deux homonymes.
    { name: 'Doublon', lat: '49', lng: '3', country: 'FR', admin2: '02', admin4: '', fcode: 'PPL', population: 0 },
    { name: 'Doublon', lat: '49.1', lng: '3.1', country: 'FR', admin2: '02', admin4: '', fcode: 'PPL', population: 0 },
    { name: 'Saint-Denis', lat: '-20.88231', lng: '55.4504', country: 'RE', admin2: '974', admin4: '97411', fcode: 'PPLA', population: 145000 },
    { name: 'Saint-Étienne', lat: '1', lng: '1', country: 'BE', admin2: '42', admin4: '42218', fcode: 'PPL', population: 1 },
    { name: 'Lancrans', lat: '46.13', lng: '5.83', country: 'FR', admin2: '01', admin4: '01033', fcode: 'PPL', population: 900 },
    { name: 'Bellegarde-sur-Valserine', lat: '46.1079', lng: '5.8242', country: 'FR', admin2: '01', admin4: '01033', fcode: 'PPL', population: 800 },
    { name: 'Beaumont-Hague', lat: '49.6637', lng: '-1.8389', country: 'FR', admin2: '50', admin4: '50044', fcode: 'PPL', population: 1400 },
    { name: 'Les Abrets', lat: '45.54', lng: '5.58', country: 'FR', admin2: '38', admin4: '38002', fcode: 'PPL', population: 500 },
    { name: 'Sans coordonnées', lat: '', lng: 'x', country: 'FR', admin2: '01', admin4: '01001', fcode: 'PPL', population: 10 },
  ];

  test('jointure par code INSEE, puis commune déléguée, puis nom ; homonymes écartés, tri par population', () => {
    const r = buildGazetteer(communes, places);
    assert.deepEqual(
      [r.total, r.byCode, r.byFormerCode, r.byName, r.ambiguous],
      [9, 5, 1, 0, 1],
    );
    assert.deepEqual(r.rows, [
      ['Saint-Étienne', 45.4339, 4.39, '42000', 173136],
      ['Saint-Denis', -20.8823, 55.4504, '97400', 153000],
      ['Vire Normandie', 48.8383, -0.8892, '14500', 17457],
      ['Valserhône', 46.1079, 5.8242, '01200', 16712],
      ['La Hague', 49.6637, -1.8389, '50440', 11000],
      // « Les Abrets » : le seul lieu de ce nom appartient à la commune 38002 par son code.
      ['Voisine', 45.54, 5.58, '38490', 900],
    ]);
  });
  test('repli par le nom quand le code est inconnu de GeoNames', () => {
    const r = buildGazetteer(communes, [{ name: 'Doublon', lat: '49', lng: '3', country: 'FR', admin2: '02', admin4: '02999', fcode: 'PPL', population: 0 }]);
    assert.equal(r.byName, 1);
    assert.deepEqual(r.rows, [['Doublon', 49, 3, '02000', 0]]);
  });
  test('lecture du texte GeoNames : colonnes utiles, pays de France et d’outre-mer seulement', () => {
    const line = (id, name, lat, lng, fcode, cc, a2, a4, pop) =>
      [id, name, name, '', lat, lng, 'P', fcode, cc, '', '00', a2, '', a4, pop, '', '10', 'Europe/Paris', '2020-01-01'].join('\t');
    const text = [line(1, 'Blaye', '45.12764', '-0.66225', 'PPLA3', 'FR', '33', '33058', '5277'), line(2, 'Soldeu', '42.5', '1.6', 'PPL', 'AD', '', '', '602'), line(3, 'Sinnamary', '5.37', '-52.95', 'PPLA3', 'GF', '973', '97312', '3180'), ''].join('\n');
    assert.deepEqual(parseGeonames(text), [
      { name: 'Blaye', lat: '45.12764', lng: '-0.66225', fcode: 'PPLA3', country: 'FR', admin2: '33', admin4: '33058', population: 5277 },
      { name: 'Sinnamary', lat: '5.37', lng: '-52.95', fcode: 'PPLA3', country: 'GF', admin2: '973', admin4: '97312', population: 3180 },
    ]);
  });
  test('clé de jointure : abréviations et ponctuation', () => {
    assert.equal(joinKey('St-Étienne'), joinKey('Saint Etienne'));
    assert.equal(joinKey("L'Abergement"), 'l abergement');
  });

  const built = path.join(path.dirname(fileURLToPath(import.meta.url)), '../../frontend/data/fr_communes.json');
  test('fichier construit : format 1, lignes de cinq valeurs, les plus peuplées d’abord', { skip: !fs.existsSync(built) && 'gazetteer non construit' }, () => {
    const g = JSON.parse(fs.readFileSync(built, 'utf8'));
    assert.equal(g.v, 1);
    // Sources figées par package-lock.json : 14 741 communes localisées (sur 34 969).
    assert.ok(Math.abs(g.communes.length - 14741) <= 50, `${g.communes.length} communes`);
    for (const [name, lat, lng, cp, pop] of g.communes) {
      assert.ok(typeof name === 'string' && name);
      assert.ok(Number.isFinite(lat) && Number.isFinite(lng));
      assert.equal(Math.round(lat * 1e4) / 1e4, lat);
      assert.match(cp, /^(\d{5})?$/);
      assert.ok(Number.isInteger(pop) && pop >= 0);
    }
    for (let i = 1; i < g.communes.length; i++) assert.ok(g.communes[i - 1][4] >= g.communes[i][4]);
    assert.deepEqual(g.communes[0].slice(0, 1), ['Paris']);
  });
});
