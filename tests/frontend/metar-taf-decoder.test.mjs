// Décodage METAR/TAF : une table de messages réels (stations françaises et étrangères) avec
// leurs lignes décodées, puis les textes hors français et la non-modification du brut.
import { describe, test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { decodeMetar, decodeTaf, formatGroupedNumber } from '../../frontend/src/js/weather/MetarTafDecoder.js';
import { initI18n } from '../../frontend/src/js/i18n.js';

const NNBSP = '\u202F';
const CAVOK = 'CAVOK : visibilité 10 km ou plus, pas de nuage sous 5 000 ft ni de CB/TCU, pas de temps significatif';

// Sections réduites à [titre, ['Libellé: valeur', ...]] ; une ligne brute est marquée « (brut) ».
function flat(sections) {
  return sections.map((s) => [s.title, s.rows.map((r) => `${r.label}: ${r.value}${r.raw ? ' (brut)' : ''}`)]);
}

beforeEach(() => {
  globalThis.localStorage = { getItem: () => null, setItem: () => {} };
  initI18n({ language: 'fr' });
});

const METARS = [
  {
    raw: 'METAR LFMY 142100Z AUTO 04003KT CAVOK 19/14 Q1020',
    sections: [[null, ['Station: LFMY', 'Observation: 14 à 21:00 UTC', 'Message: observation automatique',
      'Vent: 040° / 3 kt', `Visibilité: ${CAVOK}`, 'Température: 19 °C', 'Point de rosée: 14 °C', 'Pression: QNH 1020 hPa']]],
  },
  {
    raw: 'METAR LFPG 150600Z 24015G28KT 200V280 0800 R27L/0600U -SHRA BKN008 OVC020CB M01/M03 Q0998 TEMPO 4000 RA',
    sections: [
      [null, ['Station: LFPG', 'Observation: 15 à 06:00 UTC',
        'Vent: 240° / 15 kt, rafales 28 kt · direction variable entre 200° et 280°', 'Visibilité: 800 m',
        'RVR: piste 27L : 600 m (en hausse)', 'Temps présent: averses, pluie (faible)',
        `Nuages: fragmenté (5 à 7/8) à 800 ft · couvert (8/8) à 2${NNBSP}000 ft, cumulonimbus`,
        'Température: -1 °C', 'Point de rosée: -3 °C', 'Pression: QNH 998 hPa']],
      ['Temporairement', [`Visibilité: 4${NNBSP}000 m`, 'Temps présent: pluie']],
    ],
  },
  {
    raw: 'METAR KJFK 150551Z 00000KT 10SM FEW250 22/18 A3001 WS R04 RMK AO2 SLP162',
    sections: [
      [null, ['Station: KJFK', 'Observation: 15 à 05:51 UTC', 'Vent: calme', 'Visibilité: 10 SM',
        `Nuages: peu (1 à 2/8) à 25${NNBSP}000 ft`, 'Température: 22 °C', 'Point de rosée: 18 °C',
        'Pression: altimètre 30.01 inHg', 'Non décodé: WS R04 (brut)']],
      [null, ['Remarques: AO2 SLP162 (brut)']],
    ],
  },
  {
    // 9999NDV des stations automatiques, « = » final suivi d'un saut de ligne, NOSIG.
    raw: 'METAR LFRB 050730Z AUTO 27012KT 9999NDV FEW020 SCT035/// 12/08 Q1012 NOSIG=\r\n',
    sections: [[null, ['Station: LFRB', 'Observation: 5 à 07:30 UTC', 'Message: observation automatique',
      'Vent: 270° / 12 kt', 'Visibilité: 10 km ou plus',
      `Nuages: peu (1 à 2/8) à 2${NNBSP}000 ft · épars (3 à 4/8) à 3${NNBSP}500 ft`, 'Température: 12 °C',
      'Point de rosée: 8 °C', 'Pression: QNH 1012 hPa', 'Tendance: pas de changement significatif prévu']]],
  },
  {
    // Milles en deux groupes, RVR en pieds avec plage, temps présent consécutifs fusionnés.
    raw: 'SPECI KDEN 151853Z 36010G20KT 1 1/2SM R35L/1200V2400FT/D -SN BR OVC008 M04/M06 A2992 RMK AO2 P0001',
    sections: [
      [null, ['Station: KDEN', 'Observation: 15 à 18:53 UTC', 'Vent: 360° / 10 kt, rafales 20 kt',
        'Visibilité: 1 1/2 SM', `RVR: piste 35L : 1${NNBSP}200 ft à 2${NNBSP}400 ft (en baisse)`,
        'Temps présent: neige (faible) · brume', 'Nuages: couvert (8/8) à 800 ft', 'Température: -4 °C',
        'Point de rosée: -6 °C', 'Pression: altimètre 29.92 inHg']],
      [null, ['Remarques: AO2 P0001 (brut)']],
    ],
  },
  {
    raw: 'METAR LFLL 150800Z VRB02KT 0300 R36L/P1500N R36R/M0050D FG VV001 03/03 Q1025 BECMG 1500 BR',
    sections: [
      [null, ['Station: LFLL', 'Observation: 15 à 08:00 UTC', 'Vent: variable, 2 kt', 'Visibilité: 300 m',
        `RVR: piste 36L : > 1${NNBSP}500 m (stable) · piste 36R : < 50 m (en baisse)`, 'Temps présent: brouillard',
        'Nuages: ciel invisible, visibilité verticale 100 ft', 'Température: 3 °C', 'Point de rosée: 3 °C',
        'Pression: QNH 1025 hPa']],
      ['Devenant', [`Visibilité: 1${NNBSP}500 m`, 'Temps présent: brume']],
    ],
  },
  {
    raw: 'METAR COR LFBO 151000Z AUTO /////KT //// // ////// 11/// Q//// REDZ VV///',
    sections: [[null, ['Station: LFBO', 'Message: corrigé', 'Observation: 15 à 10:00 UTC',
      'Message: observation automatique', 'Vent: non disponible', 'Temps récent: bruine', 'Nuages: ciel invisible',
      'Non décodé: //// // ////// 11/// Q//// (brut)']]],
  },
  {
    // Groupes mal formés : la lettre O pour le zéro, une hauteur à deux chiffres.
    raw: 'METAR EDDF 151020Z 25O10KT 9999 FEW03 BKN040 10/05 Q1O15 NOSIG',
    sections: [[null, ['Station: EDDF', 'Observation: 15 à 10:20 UTC', 'Visibilité: 10 km ou plus',
      `Nuages: fragmenté (5 à 7/8) à 4${NNBSP}000 ft`, 'Température: 10 °C', 'Point de rosée: 5 °C',
      'Non décodé: 25O10KT FEW03 Q1O15 (brut)', 'Tendance: pas de changement significatif prévu']]],
  },
  {
    raw: 'METAR UUEE 151030Z 18005MPS 150V210 6000 1500SW -SHSN SCT010CB BKN020 M02/M04 Q1008 RESHSN R24L/290095 NOSIG',
    sections: [[null, ['Station: UUEE', 'Observation: 15 à 10:30 UTC',
      'Vent: 180° / 5 m/s · direction variable entre 150° et 210°',
      `Visibilité: 6${NNBSP}000 m · minimale 1${NNBSP}500 m vers le SW`, 'Temps présent: averses, neige (faible)',
      `Nuages: épars (3 à 4/8) à 1${NNBSP}000 ft, cumulonimbus · fragmenté (5 à 7/8) à 2${NNBSP}000 ft`,
      'Température: -2 °C', 'Point de rosée: -4 °C', 'Pression: QNH 1008 hPa', 'Temps récent: averses, neige',
      'Non décodé: R24L/290095 (brut)', 'Tendance: pas de changement significatif prévu']]],
  },
  {
    raw: 'METAR LFPG 151230Z 27025G40KMH 3000 VCTS +TSRAGR SCT015TCU 22/19 Q1008 TEMPO 28030G50KT 1200 +TSGR',
    sections: [
      [null, ['Station: LFPG', 'Observation: 15 à 12:30 UTC', 'Vent: 270° / 25 km/h, rafales 40 km/h',
        `Visibilité: 3${NNBSP}000 m`, 'Temps présent: orage (au voisinage) · orage, pluie, grêle (fort)',
        `Nuages: épars (3 à 4/8) à 1${NNBSP}500 ft, cumulus bourgeonnants`, 'Température: 22 °C',
        'Point de rosée: 19 °C', 'Pression: QNH 1008 hPa']],
      ['Temporairement', ['Vent: 280° / 30 kt, rafales 50 kt', `Visibilité: 1${NNBSP}200 m`, 'Temps présent: orage, grêle (fort)']],
    ],
  },
  {
    raw: 'METAR KBOS 151154Z 04012KT M1/4SM FZFG VV002 M01/M01 A3012 RMK AO2',
    sections: [
      [null, ['Station: KBOS', 'Observation: 15 à 11:54 UTC', 'Vent: 040° / 12 kt', 'Visibilité: < 1/4 SM',
        'Temps présent: se congelant, brouillard', 'Nuages: ciel invisible, visibilité verticale 200 ft',
        'Température: -1 °C', 'Point de rosée: -1 °C', 'Pression: altimètre 30.12 inHg']],
      [null, ['Remarques: AO2 (brut)']],
    ],
  },
  { raw: 'METAR LFPO 150900Z NIL=', sections: [[null, ['Station: LFPO', 'Observation: 15 à 09:00 UTC', 'Message: message manquant']]] },
  { raw: '', sections: [] },
  { raw: '  =  ', sections: [] },
  { raw: null, sections: [] },
];

const TAFS = [
  {
    raw: 'TAF LFMY 141400Z 1415/1515 23010KT CAVOK TX30/1513Z TN14/1505Z BECMG 1418/1420 10005KT PROB30 TEMPO 1503/1507 BR FEW005',
    sections: [
      [null, ['Station: LFMY', 'Émission: 14 à 14:00 UTC', 'Validité: du 14 à 15:00 UTC au 15 à 15:00 UTC']],
      ['Conditions prévues', ['Vent: 230° / 10 kt', `Visibilité: ${CAVOK}`, 'Temp. max: 30 °C, 15 à 13:00 UTC',
        'Temp. min: 14 °C, 15 à 05:00 UTC']],
      ['Devenant du 14 à 18:00 UTC au 14 à 20:00 UTC', ['Vent: 100° / 5 kt']],
      ['Probabilité 30 %, Temporairement du 15 à 03:00 UTC au 15 à 07:00 UTC', ['Temps présent: brume',
        'Nuages: peu (1 à 2/8) à 500 ft']],
    ],
  },
  {
    raw: 'TAF AMD EGLL 151100Z 1512/1618 24012KT 9999 SCT030 FM151800 VRB03KT 3000 BR BKN004 TEMPO 1600/1606 0800 FG',
    sections: [
      [null, ['Station: EGLL', 'Message: amendé', 'Émission: 15 à 11:00 UTC', 'Validité: du 15 à 12:00 UTC au 16 à 18:00 UTC']],
      ['Conditions prévues', ['Vent: 240° / 12 kt', 'Visibilité: 10 km ou plus', `Nuages: épars (3 à 4/8) à 3${NNBSP}000 ft`]],
      ['À partir du 15 à 18:00 UTC', ['Vent: variable, 3 kt', `Visibilité: 3${NNBSP}000 m`, 'Temps présent: brume',
        'Nuages: fragmenté (5 à 7/8) à 400 ft']],
      ['Temporairement du 16 à 00:00 UTC au 16 à 06:00 UTC', ['Visibilité: 800 m', 'Temps présent: brouillard']],
    ],
  },
  {
    // PROB40 seul, NSC, TX négatif, « = » final avant un saut de ligne.
    raw: 'TAF LFPB 151100Z 1512/1618 20008KT 9999 NSC TXM02/1514Z PROB40 1603/1607 0800 FG TEMPO 1512/1518 4000 TSRA BKN015CB=\n',
    sections: [
      [null, ['Station: LFPB', 'Émission: 15 à 11:00 UTC', 'Validité: du 15 à 12:00 UTC au 16 à 18:00 UTC']],
      ['Conditions prévues', ['Vent: 200° / 8 kt', 'Visibilité: 10 km ou plus', 'Nuages: pas de nuage significatif',
        'Temp. max: -2 °C, 15 à 14:00 UTC']],
      ['Probabilité 40 % du 16 à 03:00 UTC au 16 à 07:00 UTC', ['Visibilité: 800 m', 'Temps présent: brouillard']],
      ['Temporairement du 15 à 12:00 UTC au 15 à 18:00 UTC', [`Visibilité: 4${NNBSP}000 m`, 'Temps présent: orage, pluie',
        `Nuages: fragmenté (5 à 7/8) à 1${NNBSP}500 ft, cumulonimbus`]],
    ],
  },
  {
    raw: 'TAF KJFK 151120Z 1512/1618 31012G22KT P6SM SKC FM160000 VRB05KT 5SM -RA OVC015',
    sections: [
      [null, ['Station: KJFK', 'Émission: 15 à 11:20 UTC', 'Validité: du 15 à 12:00 UTC au 16 à 18:00 UTC']],
      ['Conditions prévues', ['Vent: 310° / 12 kt, rafales 22 kt', 'Visibilité: > 6 SM', 'Nuages: ciel clair']],
      ['À partir du 16 à 00:00 UTC', ['Vent: variable, 5 kt', 'Visibilité: 5 SM', 'Temps présent: pluie (faible)',
        `Nuages: couvert (8/8) à 1${NNBSP}500 ft`]],
    ],
  },
  {
    raw: 'TAF LFPN 151200Z AMD 1512/1612 CNL',
    sections: [[null, ['Station: LFPN', 'Émission: 15 à 12:00 UTC', 'Message: amendé',
      'Validité: du 15 à 12:00 UTC au 16 à 12:00 UTC', 'Message: annulé']]],
  },
  { raw: 'TAF LFOB 151100Z NIL', sections: [[null, ['Station: LFOB', 'Émission: 15 à 11:00 UTC', 'Message: message manquant']]] },
  { raw: ' ', sections: [] },
];

describe('decodeMetar', () => {
  for (const c of METARS) {
    test(String(c.raw).slice(0, 40) || '(vide)', () => assert.deepEqual(flat(decodeMetar(c.raw)), c.sections));
  }
});

describe('decodeTaf', () => {
  for (const c of TAFS) {
    test(c.raw.slice(0, 40) || '(vide)', () => assert.deepEqual(flat(decodeTaf(c.raw)), c.sections));
  }
});

describe('texte des messages', () => {
  test('une station ou un groupe non décodé est rendu tel quel, sans balisage', () => {
    const raw = 'METAR <b>X 151020Z 24010KT <img/onerror=1> Q1015';
    const sections = decodeMetar(raw);
    const unknown = sections[0].rows.find((r) => r.raw);
    assert.equal(unknown.value, '<b>X 151020Z <img/onerror=1>');
    assert.ok(sections.every((s) => s.rows.every((r) => !r.value.includes('&lt;'))));
  });

  test('les libellés suivent la langue de l’interface', () => {
    initI18n({ language: 'en' });
    assert.deepEqual(flat(decodeMetar('METAR LFPG 150600Z 00000KT 9999 NSC 05/03 Q1020 NOSIG')), [[null, [
      'Station: LFPG', 'Observed: 15 at 06:00 UTC', 'Wind: calm', 'Visibility: 10 km or more',
      'Clouds: no significant cloud', 'Temperature: 5 °C', 'Dew point: 3 °C', 'Pressure: QNH 1020 hPa',
      'Trend: no significant change expected']]]);
  });

  test('groupes de trois chiffres à partir de 1 000', () => {
    assert.deepEqual([800, 1000, 25000, 123456, 0].map(formatGroupedNumber),
      ['800', `1${NNBSP}000`, `25${NNBSP}000`, `123${NNBSP}456`, '0']);
  });
});
