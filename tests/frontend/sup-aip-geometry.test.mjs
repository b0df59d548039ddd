// Zones des SUP AIP : lecture des coordonnées, des tableaux de limites (colonnes, pages, une
// feuille par zone), arcs, cercles, frontières, exclusions et limites verticales.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';

import {
  parseSupAipZones, parseCoordinate, featuresBounds, circleFeature, readContour,
} from '../../frontend/src/js/data/SupAipGeometry.js';
import { distNM } from '../../frontend/src/js/utils/geo.js';

const fixture = (name) => fs.readFileSync(new URL(`../fixtures/supaip/${name}`, import.meta.url), 'utf8');
const META = { number: '208/26', title: 'Exercice DEDA', validFrom: '2026-03-20', validTo: '2026-03-27', url: 'https://sia.example/sup.pdf' };
const ringOf = (f) => f.geometry.coordinates[0];
const near = (a, b, eps = 1e-6) => Math.abs(a - b) <= eps;

describe('parseCoordinate', () => {
  const cases = [
    ['sexagésimal avec secondes', "43°59'30''N 003°11'00''E", 43 + 59 / 60 + 30 / 3600, 3 + 11 / 60],
    ['compact', '4359N00311E', 43 + 59 / 60, 3 + 11 / 60],
    ['compact avec secondes et espace', 'PSN 484749N 0074909E', 48 + 47 / 60 + 49 / 3600, 7 + 49 / 60 + 9 / 3600],
    ['coupé sur deux lignes, virgule', "44°10'\n00''N,\n004°30'00''E", 44 + 10 / 60, 4.5],
    ['apostrophes typographiques, ouest', '47°30’00”N 001°10’00”W', 47.5, -(1 + 10 / 60)],
    ['minutes décimales', "45°07,5'N 005°30.25'E", 45.125, 5 + 30.25 / 60],
  ];
  for (const [label, text, lat, lng] of cases) {
    it(label, () => {
      const p = parseCoordinate(text);
      assert.ok(p, text);
      assert.ok(near(p.lat, lat) && near(p.lng, lng), JSON.stringify(p));
    });
  }
  for (const [label, text] of [['75 minutes', "43°75'N 003°00'E"], ['horaires', '0600 à 1830'], ['latitude > 90', "95°00'N 003°00'E"]]) {
    it(`refuse : ${label}`, () => assert.equal(parseCoordinate(text), null));
  }
});

describe('parseSupAipZones : tableau en colonnes sur deux pages', () => {
  const { features, warnings } = parseSupAipZones(fixture('three-columns.txt'), META);

  it('noms, index et limites de chaque zone', () => {
    const rows = features.map((f) => [f.properties.zone, f.properties.zoneIndex, f.properties.lowerLimit, f.properties.upperLimit, f.properties.shape]);
    assert.deepEqual(rows, [
      ['ZRT DEDA ALPHA LOW', 0, 'SFC', '3000 ft AMSL', 'polygon'],
      ['ZRT DEDA ALPHA HIGH', 1, '3000 ft AMSL', 'FL 065', 'polygon'],
      ['ZRT DEDA BRAVO', 2, 'SFC', 'FL 065', 'polygon'],
      // FL 115 / SFC remis dans l'ordre ; la zone « Voir carte » ne donne rien
      ['TSA 41A', 3, 'SFC', 'FL 115', 'circle'],
    ]);
    const p = features[1].properties;
    assert.deepEqual([p.lowerFt, p.upperFt, p.lowerRef, p.upperRef], [3000, 6500, 'AMSL', 'FL']);
    assert.deepEqual(Object.keys(p), [
      'supAip', 'zone', 'zoneIndex', 'title', 'validFrom', 'validTo', 'url', 'lowerLimit', 'upperLimit',
      'lowerFt', 'upperFt', 'lowerRef', 'upperRef', 'exclusion', 'shape', 'approximate',
    ]);
    assert.equal(p.supAip, '208/26');
    assert.equal(p.url, META.url);
  });

  it('seule la zone sans contour est signalée ; le cercle des dispositions complémentaires est ignoré', () => {
    assert.deepEqual(warnings, [{ zone: 'TSA 41B', code: 'no-geometry' }]);
  });

  it('anneaux fermés, coordonnées arrondies, point répété une seule fois', () => {
    for (const f of features.slice(0, 3)) {
      const ring = ringOf(f);
      assert.equal(ring.length, 5, f.properties.zone);
      assert.deepEqual(ring[0], ring[ring.length - 1]);
    }
    assert.deepEqual(ringOf(features[0])[1], [4.666667, 44.166667]);
  });

  it('cercle de 2.5 NM : 73 points à 2.5 NM du centre', () => {
    const ring = ringOf(features[3]);
    assert.equal(ring.length, 73);
    const centre = { lat: 44 + 20 / 60, lng: 5 };
    for (const [lng, lat] of ring) assert.ok(near(distNM(centre, { lat, lng }), 2.5, 1e-3));
  });
});

describe('parseSupAipZones : une feuille par zone, minuscules', () => {
  const { features, warnings } = parseSupAipZones(fixture('sheets.txt'));
  const byName = Object.fromEntries(features.map((f) => [f.properties.zone, f.properties]));

  it('noms et limites à tiret demi-cadratin, mètres convertis', () => {
    assert.deepEqual(features.map((f) => f.properties.zone), ['ZONE NORD', 'ZONE SUD', 'ZONE EST']);
    assert.deepEqual([byName['ZONE NORD'].lowerLimit, byName['ZONE NORD'].upperLimit], ['SFC', '3300 ft AMSL']);
    assert.deepEqual([byName['ZONE SUD'].lowerLimit, byName['ZONE SUD'].upperLimit, byName['ZONE SUD'].upperFt], ['3300 ft AMSL', 'FL 100', 10000]);
    const est = byName['ZONE EST'];
    assert.deepEqual([est.lowerLimit, est.lowerFt, est.lowerRef, est.upperLimit, est.upperFt, est.upperRef], ['1000 m ASFC', 3281, 'ASFC', 'UNL', null, 'UNL']);
    assert.equal(byName['ZONE NORD'].title, '');
  });

  it('frontière suivie : avertissement et tracé approché ; exclusion lue', () => {
    assert.deepEqual(warnings, [{ zone: 'ZONE NORD', code: 'border' }]);
    assert.equal(byName['ZONE NORD'].approximate, true);
    assert.equal(byName['ZONE NORD'].exclusion, 'LF R 11A SAINT CHRISTOL');
    assert.equal(byName['ZONE SUD'].approximate, false);
  });

  it('cercle en coordonnées compactes : 3 NM', () => {
    const f = features[1];
    assert.equal(f.properties.shape, 'circle');
    const centre = { lat: 48 + 47 / 60 + 49 / 3600, lng: 7 + 49 / 60 + 9 / 3600 };
    const [lng, lat] = ringOf(f)[10];
    assert.ok(near(distNM(centre, { lat, lng }), 3, 1e-3));
  });

  it('arc anti-horaire de 3.50 NM sur 298° : 62 points, arc sur le rayon publié', () => {
    const ring = ringOf(features[2]);
    assert.equal(ring.length, 62);
    const centre = { lat: 47.5, lng: -1.25 };
    for (const [lng, lat] of ring.slice(1, 60)) assert.ok(near(distNM(centre, { lat, lng }), 3.5, 1e-3));
    // anti-horaire depuis le nord : le premier point de l'arc est à l'ouest du premier sommet
    assert.ok(ring[1][0] < ring[0][0]);
  });
});

describe('readContour', () => {
  it('exclusion précédée de ponctuation', () => {
    const c = readContour("4400N00430E 4410N00430E 4410N00440E à l'exclusion de : - la RMZ de Valence LFLU");
    assert.equal(c.exclusion, 'la RMZ de Valence LFLU');
  });
  it('arc horaire en fin de contour : referme l’anneau par l’arc', () => {
    const c = readContour('4400N00430E 4410N00430E Arc horaire de 6Nm centré sur PSN 4405N00430E');
    assert.equal(c.shape, 'polygon');
    assert.ok(c.ring.length > 10);
    const centre = { lat: 44 + 5 / 60, lng: 4.5 };
    const [lng, lat] = c.ring[3];
    assert.ok(near(distNM(centre, { lat, lng }), 6, 1e-3));
    assert.ok(lng > 4.5, 'sens horaire : du nord vers le sud par l’est');
  });
  it('deux points sans cercle : pas de contour', () => assert.equal(readContour('4400N00430E 4410N00430E'), null));
});

describe('parseSupAipZones : cas limites', () => {
  it('texte sans tableau', () => assert.deepEqual(parseSupAipZones('Aucune limite ici. 4400N00430E'), { features: [], warnings: [] }));
  it('noms introuvables : avertissement « names », zones gardées dans l’ordre', () => {
    const text = [
      'Zones temporaires', 'LIMITES LATÉRALES', '4400N00430E 4410N00430E 4410N00440E',
      'LIMITES LATÉRALES', '4300N00430E 4310N00430E 4310N00440E', 'LIMITES VERTICALES', 'SFC / FL 065',
    ].join('\n');
    const { features, warnings } = parseSupAipZones(text);
    assert.deepEqual(features.map((f) => [f.properties.zone, f.properties.upperLimit]), [['', 'FL 065'], ['', 'FL 065']]);
    assert.deepEqual(warnings, [{ zone: '', code: 'names' }]);
  });
});

describe('featuresBounds et circleFeature', () => {
  it('liste vide : null', () => assert.equal(featuresBounds([]), null));
  it('cercle de 5 NM : 10 NM du sud au nord, propriétés gardées', () => {
    const f = circleFeature({ lat: 45, lng: 5 }, 5, { kind: 'notam' });
    assert.equal(f.properties.kind, 'notam');
    assert.equal(ringOf(f).length, 73);
    const [[, s], [, n]] = featuresBounds([f]);
    assert.ok(near((n - s) * 60, 10, 0.01));
  });
});
