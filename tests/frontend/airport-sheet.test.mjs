// Textes de la fiche terrain et signature des onglets de rôle.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';

import {
  sourceLabel, attributionText, circuitCell, runwayFieldsCarried, missingRunwayFieldsNote, measureText, operatingHoursRows, declinationText, elevationText, sortFrequencies,
} from '../../frontend/src/js/map/airportInfoModel.js';
import { frequencyWithUnit as frequencyValue } from '../../frontend/src/js/utils/frequencyText.js';
import { routeRoleSignature, sameAirportFeature } from '../../frontend/src/js/map/AirfieldRoleTabs.js';

describe('source et attribution', () => {
  const cases = [
    [{ source: 'SIA+openAIP', _skarvelAirac: '2026-09-03', _skarvelAttribution: 'Source SIA' }, 'Données officielles SIA · AIRAC du 03/09/2026', 'Source SIA. Compléments openAIP.'],
    [{ source: 'SIA', _skarvelAirac: '2026/09/03', _skarvelAttribution: 'Source SIA' }, 'Données officielles SIA', 'Source SIA.'],
    [{ source: 'openAIP', _skarvelAttribution: 'Source SIA' }, 'Données openAIP et SKARVEL', ''],
  ];
  for (const [p, label, attribution] of cases) {
    it(`${p.source} ${p._skarvelAirac ?? ''}`, () => {
      assert.equal(sourceLabel(p), label);
      assert.equal(attributionText(p), attribution);
    });
  }
});

it('cellules du tour de piste : AIP, openAIP, VAC', () => {
  assert.deepEqual(circuitCell({ turnDirection: 1, sia: { circuit: { text: 'TDP à gauche' } } }),
    { text: 'Gauche', tag: 'AIP', hint: 'Tour de piste publié par l’AIP : « TDP à gauche »' });
  assert.deepEqual(circuitCell({ turnDirection: 0 }).tag, 'openAIP');
  assert.equal(circuitCell({ turnDirection: 0 }).text, 'Droite');
  assert.deepEqual(circuitCell({ turnDirection: 2 }), { text: 'VAC', tag: '', hint: 'Sens du tour de piste non publié dans les données : se reporter à la carte VAC' });
});

describe('champs des pistes que les données ne portent pas', () => {
  // La couche livrée (OurAirports) ne donne ni tour de piste ni TORA/LDA : Avignon telle qu'écrite.
  const shipped = JSON.parse(fs.readFileSync(new URL('../../frontend/data/fr_apt.geojson', import.meta.url), 'utf8'));
  const lfmv = shipped.features.find((f) => f.properties.icaoCode === 'LFMV');
  const cases = [
    ['couche livrée (LFMV)', lfmv.properties.runways, { circuit: false, distances: false },
      'Ces données ne donnent ni le sens du tour de piste ni les distances déclarées (TORA, LDA) : se reporter à la carte VAC.'],
    ['openAIP avec sens « non donné » (2) et sans distances', [{ turnDirection: 2 }, { turnDirection: 0 }], { circuit: true, distances: false },
      'Ces données ne donnent pas les distances déclarées (TORA, LDA) : se reporter à la carte VAC.'],
    ['TORA sur une piste seulement, pas de sens', [{ declaredDistance: { tora: { value: 1880, unit: 0 } } }, {}], { circuit: false, distances: true },
      'Ces données ne donnent pas le sens du tour de piste : se reporter à la carte VAC.'],
    ['SIA complet', [{ turnDirection: 1, declaredDistance: { lda: { value: 1100, unit: 0 } } }], { circuit: true, distances: true }, ''],
    ['distances vides', [{ turnDirection: 1, declaredDistance: { tora: { value: null } } }], { circuit: true, distances: false },
      'Ces données ne donnent pas les distances déclarées (TORA, LDA) : se reporter à la carte VAC.'],
  ];
  for (const [label, runways, carried, note] of cases) {
    it(label, () => {
      assert.deepEqual(runwayFieldsCarried(runways), carried);
      assert.equal(missingRunwayFieldsNote(carried), note);
    });
  }
});

it('mesures, altitude, déclinaison, fréquences', () => {
  assert.equal(measureText({ value: 1880, unit: 0 }), '1880 m');
  assert.equal(measureText({ value: 55, unit: 6 }), 'FL 055');
  assert.equal(elevationText({ elevation: { value: 100, unit: 0 } }), '100 m / 328 ft');
  assert.equal(elevationText({ elevation: { value: 328, unit: 1 } }), '328 ft / 100 m');
  assert.deepEqual([0, 1.23, -2.04].map(declinationText), ['0.0°', '1.2°E', '2.0°W']);
  assert.equal(frequencyValue({ value: '122.5', unit: 2 }), '122.500 MHz');
  const sorted = sortFrequencies([{ name: 'Sol' }, { name: 'Approche' }, { name: 'Tour', primary: true }], 'fr');
  assert.deepEqual(sorted.map((f) => f.name), ['Tour', 'Approche', 'Sol']);
});

describe('horaires', () => {
  const day = (d, s, e, extra = {}) => ({ dayOfWeek: d, startTime: s, endTime: e, ...extra });
  it('sept jours H24 sur une ligne', () => {
    const hours = { operatingHours: [0, 1, 2, 3, 4, 5, 6].map((d) => day(d, '00:00', '00:00')) };
    assert.deepEqual(operatingHoursRows(hours), [{ label: 'Tous les jours', value: 'H24' }]);
  });
  it('jours consécutifs groupés, drapeaux joints', () => {
    const hours = { operatingHours: [...[0, 1, 2, 3, 4].map((d) => day(d, '08:00', '18:00')), day(5, '09:00', '12:00', { byNotam: true, publicHolidaysExcluded: true }), day(6, '09:00', '12:00')] };
    assert.deepEqual(operatingHoursRows(hours), [
      { label: 'Lun – Ven', value: '08:00 - 18:00' },
      { label: 'Sam', value: '09:00 - 12:00 · NOTAM · sauf jours fériés' },
      { label: 'Dim', value: '09:00 - 12:00' },
    ]);
  });
});

it('signature de la route et identité des aérodromes', () => {
  const ctx = { routePoints: [{ lat: 44, lng: 4 }], alternateAirport: null, departureIsAirport: true, arrivalIsAirport: false };
  assert.equal(routeRoleSignature(ctx), '44.000000,4.000000|-|-|1|0');
  ctx.routePoints.push({ lat: 45.5, lng: 3.25 });
  ctx.alternateAirport = { lat: 46, lng: 5 };
  assert.equal(routeRoleSignature(ctx), '44.000000,4.000000|45.500000,3.250000|46.000000,5.000000|1|0');
  const pt = (coords, properties = {}) => ({ geometry: { coordinates: coords }, properties });
  assert.equal(sameAirportFeature(pt([4, 44], { icaoCode: 'LFXX' }), pt([9, 9], { icaoCode: 'LFXX' })), true);
  assert.equal(sameAirportFeature(pt([4, 44], { icaoCode: 'LFXX' }), pt([4, 44], { icaoCode: 'LFYY' })), false);
  assert.equal(sameAirportFeature(pt([4, 44]), pt([4.0000005, 44])), true);
});
