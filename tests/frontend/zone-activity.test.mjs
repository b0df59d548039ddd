// Périodes d'activité : horaires OACI de l'élément D et lignes d'activité des SUP AIP. Chaque
// période attendue est calculée à la main (calendrier 2026 : le 20 avril est un lundi, Pâques le
// 5 avril, heure d'été du 29 mars au 25 octobre à 01:00 UTC) et écrite en clair.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { activityPeriods, frenchUtcOffsetMs } from '../../frontend/src/js/model/zoneActivity.js';
import { supAipActivityPeriods, notamTimeMs, supAipDateMs } from '../../frontend/src/js/model/supAipActivity.js';

const ms = (iso) => Date.parse(iso);
const iso = (v) => new Date(v).toISOString().replace(':00.000Z', 'Z');
const shown = (r) => (r.unknown ? { unknown: true } : r.periods.map(([s, e]) => `${iso(s)}/${iso(e)}`));
// « 2026-04-20T08:00Z/2026-04-20T16:00Z » ; le jour se répète quand la fin n'en donne que l'heure.
const P = (...list) => list.map((p) => {
  const [a, b] = p.split('/');
  return `${a}/${b.includes('T') ? b : `${a.slice(0, 11)}${b}`}`;
});

const PARIS = { lat: 48.8566, lng: 2.3522 };

// [horaire, B, C, périodes attendues ou 'unknown', options]
const ICAO_CASES = [
  ['', '2026-04-20T06:00Z', '2026-04-20T18:00Z', P('2026-04-20T06:00Z/18:00Z')],
  ['H24', '2026-04-20T06:00Z', '2026-04-22T18:00Z', P('2026-04-20T06:00Z/2026-04-22T18:00Z')],
  ['DAILY 0800-1600', '2026-04-20T00:00Z', '2026-04-22T00:00Z', P('2026-04-20T08:00Z/16:00Z', '2026-04-21T08:00Z/16:00Z')],
  ['DLY 0700-1900', '2026-04-20T00:00Z', '2026-04-22T00:00Z', P('2026-04-20T07:00Z/19:00Z', '2026-04-21T07:00Z/19:00Z')],
  ['0800-1600', '2026-04-20T00:00Z', '2026-04-22T00:00Z', P('2026-04-20T08:00Z/16:00Z', '2026-04-21T08:00Z/16:00Z')],
  ['MON-FRI 0800-1600', '2026-04-24T00:00Z', '2026-04-28T00:00Z', P('2026-04-24T08:00Z/16:00Z', '2026-04-27T08:00Z/16:00Z')],
  ['SAT SUN H24', '2026-04-24T00:00Z', '2026-04-28T00:00Z', P('2026-04-25T00:00Z/2026-04-27T00:00Z')],
  ['MON WED FRI 0900-1200', '2026-04-20T00:00Z', '2026-04-25T00:00Z', P('2026-04-20T09:00Z/12:00Z', '2026-04-22T09:00Z/12:00Z', '2026-04-24T09:00Z/12:00Z')],
  ['MON-FRI 0800-1200 1400-1700', '2026-04-20T00:00Z', '2026-04-21T00:00Z', P('2026-04-20T08:00Z/12:00Z', '2026-04-20T14:00Z/17:00Z')],
  ['MON-FRI 0800-1200, SAT 0900-1100', '2026-04-24T00:00Z', '2026-04-26T00:00Z', P('2026-04-24T08:00Z/12:00Z', '2026-04-25T09:00Z/11:00Z')],
  ['MON-FRI 0800-1200/SAT 0900-1100', '2026-04-24T00:00Z', '2026-04-26T00:00Z', P('2026-04-24T08:00Z/12:00Z', '2026-04-25T09:00Z/11:00Z')],
  ['DAILY 2200-0400', '2026-04-20T00:00Z', '2026-04-22T00:00Z', P('2026-04-20T00:00Z/04:00Z', '2026-04-20T22:00Z/2026-04-21T04:00Z', '2026-04-21T22:00Z/2026-04-22T00:00Z')],
  ['APR 21 22 0800-1200', '2026-04-20T00:00Z', '2026-04-27T00:00Z', P('2026-04-21T08:00Z/12:00Z', '2026-04-22T08:00Z/12:00Z')],
  ['APR 21-23 0600-1800', '2026-04-20T00:00Z', '2026-04-27T00:00Z', P('2026-04-21T06:00Z/18:00Z', '2026-04-22T06:00Z/18:00Z', '2026-04-23T06:00Z/18:00Z')],
  ['APR 21 0800-APR 23 1600', '2026-04-20T00:00Z', '2026-04-27T00:00Z', P('2026-04-21T08:00Z/2026-04-23T16:00Z')],
  ['APR 28-MAY 02 1000-1500', '2026-04-27T00:00Z', '2026-05-04T00:00Z', P('2026-04-28T10:00Z/15:00Z', '2026-04-29T10:00Z/15:00Z', '2026-04-30T10:00Z/15:00Z', '2026-05-01T10:00Z/15:00Z', '2026-05-02T10:00Z/15:00Z')],
  ['21 22 1000-1100', '2026-04-20T00:00Z', '2026-04-27T00:00Z', P('2026-04-21T10:00Z/11:00Z', '2026-04-22T10:00Z/11:00Z')],
  ['20 22 24 0800-1200', '2026-04-20T00:00Z', '2026-04-25T00:00Z', P('2026-04-20T08:00Z/12:00Z', '2026-04-22T08:00Z/12:00Z', '2026-04-24T08:00Z/12:00Z')],
  ['DAILY 0800-1600 EXC SAT SUN', '2026-04-24T00:00Z', '2026-04-28T00:00Z', P('2026-04-24T08:00Z/16:00Z', '2026-04-27T08:00Z/16:00Z')],
  ['H24 EXC SUN', '2026-04-25T00:00Z', '2026-04-27T12:00Z', P('2026-04-25T00:00Z/2026-04-26T00:00Z', '2026-04-27T00:00Z/12:00Z')],
  ['DAILY 0600-1800 EXC 1200-1300', '2026-04-20T00:00Z', '2026-04-21T00:00Z', P('2026-04-20T06:00Z/12:00Z', '2026-04-20T13:00Z/18:00Z')],
  ['DAILY 0800-1600 EXC APR 22', '2026-04-20T00:00Z', '2026-04-24T00:00Z', P('2026-04-20T08:00Z/16:00Z', '2026-04-21T08:00Z/16:00Z', '2026-04-23T08:00Z/16:00Z')],
  // 8 mai (vendredi) férié ; Ascension le 14 mai ; lundi de Pâques le 6 avril.
  ['MON-FRI 0700-1900 EXC HOL', '2026-05-07T00:00Z', '2026-05-09T00:00Z', P('2026-05-07T07:00Z/19:00Z')],
  ['DAILY 0800-1000 EXC HOL', '2026-05-13T00:00Z', '2026-05-16T00:00Z', P('2026-05-13T08:00Z/10:00Z', '2026-05-15T08:00Z/10:00Z')],
  ['HOL 0900-1200', '2026-04-05T00:00Z', '2026-04-08T00:00Z', P('2026-04-06T09:00Z/12:00Z')],
  ['DAILY 0800-1600', '2026-04-20T10:00Z', '2026-04-21T12:00Z', P('2026-04-20T10:00Z/16:00Z', '2026-04-21T08:00Z/12:00Z')],
  ['MAY 01 0800-1200', '2026-04-20T00:00Z', '2026-04-27T00:00Z', []],
  ['JAN 05 10 1000-1200', '2026-12-28T00:00Z', '2027-01-12T00:00Z', P('2027-01-05T10:00Z/12:00Z', '2027-01-10T10:00Z/12:00Z')],
  ['DEC 31 2200-JAN 01 0200', '2026-12-30T00:00Z', '2027-01-02T00:00Z', P('2026-12-31T22:00Z/2027-01-01T02:00Z')],
  ['MON-FRI 0800-1600, SAT SUN 1000-1400', '2026-04-24T00:00Z', '2026-04-27T00:00Z', P('2026-04-24T08:00Z/16:00Z', '2026-04-25T10:00Z/14:00Z', '2026-04-26T10:00Z/14:00Z')],
  ['0800-1200 1400-1800 MON TUE', '2026-04-20T00:00Z', '2026-04-23T00:00Z', P('2026-04-20T08:00Z/12:00Z', '2026-04-20T14:00Z/18:00Z', '2026-04-21T08:00Z/12:00Z', '2026-04-21T14:00Z/18:00Z')],
  ['TUE THU 0630-0930 1330-1630', '2026-04-20T00:00Z', '2026-04-24T00:00Z', P('2026-04-21T06:30Z/09:30Z', '2026-04-21T13:30Z/16:30Z', '2026-04-23T06:30Z/09:30Z', '2026-04-23T13:30Z/16:30Z')],
  ['DAILY 0000-2400', '2026-04-20T00:00Z', '2026-04-22T00:00Z', P('2026-04-20T00:00Z/2026-04-22T00:00Z')],
  ['FRI-MON 1000-1100', '2026-04-23T00:00Z', '2026-04-28T00:00Z', P('2026-04-24T10:00Z/11:00Z', '2026-04-25T10:00Z/11:00Z', '2026-04-26T10:00Z/11:00Z', '2026-04-27T10:00Z/11:00Z')],
  ['MON-FRI 0800-1600.', '2026-04-20T00:00Z', '2026-04-21T00:00Z', P('2026-04-20T08:00Z/16:00Z')],
  ['HX', '2026-04-20T00:00Z', '2026-04-27T00:00Z', 'unknown'],
  ['HO', '2026-04-20T00:00Z', '2026-04-27T00:00Z', 'unknown'],
  ['ACT ON REQUEST', '2026-04-20T00:00Z', '2026-04-27T00:00Z', 'unknown'],
  ['MON-FRI 0800', '2026-04-20T00:00Z', '2026-04-27T00:00Z', 'unknown'],
  ['AS DETERMINED BY ATC', '2026-04-20T00:00Z', '2026-04-27T00:00Z', 'unknown'],
  ['DAILY 2500-2600', '2026-04-20T00:00Z', '2026-04-27T00:00Z', 'unknown'],
  ['SR-SS', '2026-06-21T00:00Z', '2026-06-22T00:00Z', 'unknown'],
];

// Lever et coucher à Paris le 21 juin 2026 (éphémérides publiées) : 05:47 et 21:58 heure
// d'été, soit 03:47 et 19:58 UTC ; tolérance de 3 minutes.
const SUN_CASES = [
  ['SR-SS', [['03:47', '19:58']]],
  ['HJ', [['03:47', '19:58']]],
  ['SR MINUS30-SS PLUS30', [['03:17', '20:28']]],
  ['0600-SS', [['06:00', '19:58']]],
  ['HN', [['00:00', '03:47'], ['19:58', '24:00']]],
];

describe('activityPeriods : horaires OACI', () => {
  for (const [text, b, c, expected, options] of ICAO_CASES) {
    test(`« ${text} » de ${b} à ${c}`, () => {
      const r = activityPeriods(text, ms(b), ms(c), options);
      if (expected === 'unknown') {
        assert.equal(typeof r.unknown, 'string', JSON.stringify(r));
        assert.ok(r.unknown.length > 5 && !('periods' in r));
      } else assert.deepEqual(shown(r), expected);
    });
  }
  for (const [text, expected] of SUN_CASES) {
    test(`« ${text} » à Paris le 21 juin 2026`, () => {
      const r = activityPeriods(text, ms('2026-06-21T00:00Z'), ms('2026-06-22T00:00Z'), PARIS);
      assert.equal(r.periods.length, expected.length, JSON.stringify(shown(r)));
      r.periods.forEach(([s, e], i) => {
        for (const [got, want] of [[s, expected[i][0]], [e, expected[i][1]]]) {
          const [h, m] = want.split(':').map(Number);
          const target = Date.UTC(2026, 5, 21, h, m);
          assert.ok(Math.abs(got - target) <= 3 * 60000, `${iso(got)} au lieu de ${want}`);
        }
      });
    });
  }
  test('fin ouverte (PERM) : le texte vide reste actif dès B', () => {
    assert.deepEqual(activityPeriods('', ms('2026-04-20T06:00Z'), Infinity).periods, [[ms('2026-04-20T06:00Z'), Infinity]]);
  });
});

describe('heure légale française', () => {
  const cases = [
    ['2026-03-29T00:59Z', 1], ['2026-03-29T01:00Z', 2], ['2026-10-25T00:59Z', 2], ['2026-10-25T01:00Z', 1],
    ['2026-07-14T12:00Z', 2], ['2026-12-25T12:00Z', 1],
  ];
  for (const [at, hours] of cases) test(`${at} : UTC+${hours}`, () => assert.equal(frenchUtcOffsetMs(ms(at)), hours * 3600000));
});

// [texte du SUP AIP, début et fin de validité, périodes attendues ou 'unknown']
const SUP_CASES = [
  ['Activité : du 20 au 24 avril 2026 de 0800 à 1600 UTC.', '2026-04-20T00:00Z', '2026-04-25T00:00Z',
    P('2026-04-20T08:00Z/16:00Z', '2026-04-21T08:00Z/16:00Z', '2026-04-22T08:00Z/16:00Z', '2026-04-23T08:00Z/16:00Z', '2026-04-24T08:00Z/16:00Z')],
  ["Horaires d'activité : du lundi au vendredi de 08h00 à 17h00 heure locale.", '2026-04-24T00:00Z', '2026-04-28T00:00Z',
    P('2026-04-24T06:00Z/15:00Z', '2026-04-27T06:00Z/15:00Z')],
  // Passage à l'heure d'hiver le dimanche 25 octobre à 01:00 UTC.
  ['2. ACTIVITÉ\nActivité : du 23 au 27 octobre 2026, de 09h00 à 17h00 heures locales.\n\nLimites latérales', '2026-10-23T00:00Z', '2026-10-28T00:00Z',
    P('2026-10-23T07:00Z/15:00Z', '2026-10-24T07:00Z/15:00Z', '2026-10-25T08:00Z/16:00Z', '2026-10-26T08:00Z/16:00Z', '2026-10-27T08:00Z/16:00Z')],
  ['Activité : les 28 et 29 mars 2026 de 10h00 à 12h00 (heure locale)', '2026-03-27T00:00Z', '2026-03-31T00:00Z',
    P('2026-03-28T09:00Z/11:00Z', '2026-03-29T08:00Z/10:00Z')],
  ['ACTIVITE : H24', '2026-04-20T00:00Z', '2026-04-22T00:00Z', P('2026-04-20T00:00Z/2026-04-22T00:00Z')],
  ['Horaires : tous les jours de 0700 à 1100 UTC sauf samedi et dimanche', '2026-04-24T00:00Z', '2026-04-28T00:00Z',
    P('2026-04-24T07:00Z/11:00Z', '2026-04-27T07:00Z/11:00Z')],
  ['Activité : les 21, 22 et 24 avril 2026 de 0800 à 1200 UTC', '2026-04-20T00:00Z', '2026-04-27T00:00Z',
    P('2026-04-21T08:00Z/12:00Z', '2026-04-22T08:00Z/12:00Z', '2026-04-24T08:00Z/12:00Z')],
  ['Activité : du 02/05/2026 au 05/05/2026 de 0600 à 1800 UTC', '2026-05-01T00:00Z', '2026-05-10T00:00Z',
    P('2026-05-02T06:00Z/18:00Z', '2026-05-03T06:00Z/18:00Z', '2026-05-04T06:00Z/18:00Z', '2026-05-05T06:00Z/18:00Z')],
  ["Heures d'activité : du 28 avril au 3 mai 2026 de 8h à 16h UTC", '2026-04-27T00:00Z', '2026-05-05T00:00Z',
    P('2026-04-28T08:00Z/16:00Z', '2026-04-29T08:00Z/16:00Z', '2026-04-30T08:00Z/16:00Z', '2026-05-01T08:00Z/16:00Z', '2026-05-02T08:00Z/16:00Z', '2026-05-03T08:00Z/16:00Z')],
  ['Activation : par NOTAM.', '2026-04-20T00:00Z', '2026-04-27T00:00Z', 'unknown'],
  ['Activité : selon les conditions météorologiques', '2026-04-20T00:00Z', '2026-04-27T00:00Z', 'unknown'],
  ['Création d\'une zone réglementée temporaire.\nLimites latérales : cercle de 2 NM', '2026-04-20T00:00Z', '2026-04-27T00:00Z', 'unknown'],
];

describe('supAipActivityPeriods : lignes d\'activité du SIA', () => {
  for (const [text, b, c, expected] of SUP_CASES) {
    test(`« ${text.replace(/\s+/g, ' ').slice(0, 70)} »`, () => {
      const r = supAipActivityPeriods(text, ms(b), ms(c));
      if (expected === 'unknown') assert.equal(typeof r.unknown, 'string', JSON.stringify(shown(r)));
      else assert.deepEqual(shown(r), expected);
    });
  }
  test('« par NOTAM » est signalé comme tel', () => {
    assert.equal(supAipActivityPeriods('Activation : par NOTAM.', 0, 86400000).byNotam, true);
  });
});

describe('notamTimeMs', () => {
  const ref = ms('2026-04-20T06:00Z');
  const cases = [
    ['2604200600', '2026-04-20T06:00Z'], ['20/04 06:00', '2026-04-20T06:00Z'], ['27/04/2026 18:30', '2026-04-27T18:30Z'],
    ['2026-04-21T07:15:00Z', '2026-04-21T07:15Z'], ['2026-04-21 07:15', '2026-04-21T07:15Z'], ['03/01 10:00', '2027-01-03T10:00Z'],
  ];
  for (const [value, want] of cases) test(`« ${value} »`, () => assert.equal(iso(notamTimeMs(value, value === '03/01 10:00' ? ms('2026-12-28T00:00Z') : ref)), want));
  test('PERM et vide : pas de date', () => {
    assert.equal(notamTimeMs('PERM', ref), null);
    assert.equal(notamTimeMs('', ref), null);
  });
});

describe('supAipDateMs : validité des SUP AIP telle que la page l\'écrit', () => {
  const ref = ms('2026-04-20T06:00Z');
  const cases = [
    ['20/04/2026', false, '2026-04-20T00:00Z'], ['27/04/2026', true, '2026-04-28T00:00Z'], ['20/04', false, '2026-04-20T00:00Z'],
    ['12 MAR 2026', false, '2026-03-12T00:00Z'], ['1er mai 2026', true, '2026-05-02T00:00Z'], ['2026-10-27', true, '2026-10-28T00:00Z'],
    ['20/04/2026 06:30', false, '2026-04-20T06:30Z'],
  ];
  for (const [value, endOfDay, want] of cases) test(`« ${value} »${endOfDay ? ' (fin)' : ''}`, () => assert.equal(iso(supAipDateMs(value, { refMs: ref, endOfDay })), want));
  test('illisible : null', () => assert.equal(supAipDateMs('bientôt', { refMs: ref }), null));
});
