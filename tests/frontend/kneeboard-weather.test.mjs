// Météo du kneeboard : METAR / TAF par le cache météo commun (heure de relève d'origine quand la
// réponse vient du cache), un seul chargement partagé, âges des METAR et TAF.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { loadWeather, weatherItem } from '../../frontend/src/js/print/KneeboardDocument.js';
import { metarAgeStatus, tafAgeStatus, formatNoaaAgeMinutes } from '../../frontend/src/js/weather/MetarTafLayer.js';

const AT = Date.UTC(2026, 11, 15, 11, 12);
const model = {
  airfields: [
    { key: 'LFPN', icao: 'LFPN', name: 'TOUSSUS', role: 'dep', wx: true },
    { key: 'LFBO', icao: 'LFBO', name: 'TOULOUSE', role: 'arr', wx: false },
  ],
};
const answer = {
  metars: { LFPN: { raw: 'LFPN 151030Z 24008KT CAVOK 08/03 Q1021', fltCat: 'VFR', reportTime: '2026-12-15T10:30:00Z' } },
  tafs: { LFPN: { raw: 'TAF LFPN 150500Z 1506/1606 24010KT 9999 SCT030', issueTime: '2026-12-15T05:00:00Z', validTimeTo: '2026-12-16T06:00:00Z' } },
  fromCache: true,
  ageMs: 5 * 60000,
};

describe('météo du kneeboard', () => {
  test('tous les terrains de la liste passent par le cache ; heure de relève d’origine', async () => {
    const asked = [];
    const doc = { weather: null };
    const loader = async (airports) => (asked.push(airports), answer);
    const [a, b] = await Promise.all([loadWeather(model, doc, { loader, now: () => AT }), loadWeather(model, doc, { loader, now: () => AT })]);
    assert.equal(asked.length, 1, 'un seul chargement pour deux appels');
    assert.deepEqual(asked[0].map((x) => x.icao), ['LFPN', 'LFBO']);
    assert.equal(a, b);
    assert.equal(a.status, 'ready');
    assert.equal(a.fromCache, true);
    assert.equal(a.fetchedAt, AT - 5 * 60000);
    const again = await loadWeather(model, doc, { loader: async () => assert.fail('rechargé'), now: () => AT });
    assert.equal(again, a, 'chargement terminé réutilisé');
  });

  test('un échec du service devient l’état d’erreur avec sa raison courte, sans le détail du transport', async () => {
    const doc = { weather: null };
    const warn = console.warn;
    console.warn = () => {};
    try {
      const w = await loadWeather(model, doc, {
        loader: async () => { throw new Error('Service NOAA injoignable : Could not resolve host: aviationweather.gov'); },
      });
      assert.deepEqual(w, { status: 'error', message: 'pas de réseau. Vérifiez la connexion puis réessayez.' });
    } finally {
      console.warn = warn;
    }
  });

  test('carte d’un terrain : textes bruts, catégorie et âges (périmé marqué)', () => {
    const w = { status: 'ready', ...answer };
    const ages = (at) => ({ metar: (m) => metarAgeStatus(m, at), taf: (t) => tafAgeStatus(t, at) });
    const cases = [
      // 10:30 → 11:12 : 42 min ; TAF émis à 05:00 : 6 h 12, valable jusqu'au 16 à 06:00
      [AT, { minutes: 42, expired: false }, { minutes: 372, expired: false }, '42 min', '06:12'],
      // le 16 à 07:00 : TAF échu depuis 06:00, METAR de la veille
      [Date.UTC(2026, 11, 16, 7, 0), { minutes: 1230, expired: true }, { minutes: 1560, expired: true }, '20:30', '1 jour'],
    ];
    for (const [at, metarAge, tafAge, metarText, tafText] of cases) {
      const item = weatherItem(model.airfields[0], w, ages(at));
      assert.equal(item.metar, answer.metars.LFPN.raw);
      assert.equal(item.taf, answer.tafs.LFPN.raw);
      assert.equal(item.category, 'VFR');
      assert.deepEqual(item.metarAge, metarAge);
      assert.deepEqual(item.tafAge, tafAge);
      assert.equal(formatNoaaAgeMinutes(item.metarAge.minutes), metarText);
      assert.equal(formatNoaaAgeMinutes(item.tafAge.minutes), tafText);
    }
    const none = weatherItem(model.airfields[1], w, ages(AT));
    assert.deepEqual([none.metar, none.taf, none.metarAge, none.tafAge], ['', '', null, null]);
  });
});
