// Traductions : t() et ses paramètres, repli, normalisation, choix de la langue, dictionnaires.
import { test, describe, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import {
  t, fr, en, normalizeLanguage, initI18n, setLanguage, getLanguage, getDateLocale, LANGUAGE_STORAGE_KEY,
} from '../../frontend/src/js/i18n.js';
import { ELEMENT_BINDINGS, TAIL_KEYS } from '../../frontend/src/js/i18n/bindings.js';
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { NAV_TYPE_KEYS, NAV_VALUE_KEYS, annotationPropsTitle } from '../../frontend/src/js/ui/annotationModel.js';

// Stockage local et document minimaux (aucun élément lié : seules la langue et l'événement comptent).
function fakeStorage(initial = {}) {
  const data = { ...initial };
  return { getItem: (k) => (k in data ? data[k] : null), setItem: (k, v) => { data[k] = String(v); }, data };
}
function fakeDocument() {
  const doc = new EventTarget();
  doc.documentElement = { lang: 'fr', setAttribute(name, v) { this[name] = v; } };
  doc.querySelector = () => null;
  doc.querySelectorAll = () => [];
  return doc;
}

beforeEach(() => {
  globalThis.localStorage = fakeStorage();
  globalThis.document = fakeDocument();
  initI18n({ language: 'fr' });
});

describe('t', () => {
  test('paramètres nommés, 0 et texte vide comptent comme présents', () => {
    const key = 'startup.tagline';
    assert.equal(t(key), 'Préparation de vol VFR');
    // clé à paramètre inconnue des dictionnaires : le nom de la clé lui-même sert de texte
    assert.equal(t('x {n} y', { n: 3 }), 'x 3 y');
    assert.equal(t('{a}-{b}', { a: 0, b: '' }), '0-');
    assert.equal(t('{n} avions'), '{n} avions');
    assert.equal(t('{n} avions', {}), '{n} avions');
    assert.equal(t('{n} {m}', { n: 1 }), '1 {m}');
  });
  test('propriété héritée ignorée', () => {
    const params = Object.create({ n: 9 });
    assert.equal(t('{n}', params), '{n}');
  });
  test('clé absente partout : la clé elle-même', () => assert.equal(t('foo.bar'), 'foo.bar'));
  test('clé absente en anglais : le texte français', async () => {
    await setLanguage('en', { persist: false });
    assert.equal(t('disclaimer.accept'), 'I accept');
    const key = Object.keys(fr)[0];
    assert.equal(typeof t(key), 'string');
  });
});

describe('normalizeLanguage', () => {
  const cases = [['en-US', 'en'], ['EN', 'en'], ['en-GB', 'en'], ['de', 'fr'], ['', 'fr'], [null, 'fr'], [undefined, 'fr'], ['fr-CA', 'fr']];
  for (const [input, out] of cases) test(`${input} → ${out}`, () => assert.equal(normalizeLanguage(input), out));
});

describe('initI18n', () => {
  test('préférences « en-US » : anglais, locale en-US, lang de la racine', () => {
    initI18n({ language: 'en-US' });
    assert.equal(getLanguage(), 'en');
    assert.equal(getDateLocale(), 'en-US');
    assert.equal(document.documentElement.lang, 'en');
  });
  test('sans langue en préférences, stockage local « en » : anglais', () => {
    globalThis.localStorage = fakeStorage({ [LANGUAGE_STORAGE_KEY]: 'en' });
    initI18n({});
    assert.equal(getLanguage(), 'en');
  });
  test('rien nulle part : français ; stockage illisible : français', () => {
    initI18n(undefined);
    assert.equal(getLanguage(), 'fr');
    assert.equal(getDateLocale(), 'fr-FR');
    globalThis.localStorage = { getItem() { throw new Error('refusé'); } };
    initI18n({});
    assert.equal(getLanguage(), 'fr');
  });
});

describe('setLanguage', () => {
  test('changement réel : stockage local écrit, un événement avec la langue', async () => {
    const seen = [];
    document.addEventListener('skarvel:language-changed', (e) => seen.push(e.detail.language));
    await setLanguage('en-GB', { persist: false });
    assert.deepEqual(seen, ['en']);
    assert.equal(localStorage.data[LANGUAGE_STORAGE_KEY], 'en');
    await setLanguage('en', { persist: false });
    assert.deepEqual(seen, ['en'], 'même langue : aucun événement');
  });
  test('persist : la préférence « language » est enregistrée (mode navigateur)', async () => {
    await setLanguage('en');
    assert.deepEqual(JSON.parse(localStorage.data.skarvel_prefs), { language: 'en' });
  });
  test('stockage local indisponible : la langue change quand même', async () => {
    globalThis.localStorage = { getItem: () => null, setItem() { throw new Error('plein'); } };
    await setLanguage('en', { persist: false });
    assert.equal(getLanguage(), 'en');
  });
});

describe('dictionnaires', () => {
  test('fr et en ont exactement les mêmes clés, aucun texte vide', () => {
    assert.deepEqual(Object.keys(en).sort(), Object.keys(fr).sort());
    for (const [k, v] of [...Object.entries(fr), ...Object.entries(en)]) assert.ok(typeof v === 'string' && v.trim() !== '', k);
  });
  test('chaque clé liée à un élément existe', () => {
    const bound = [...ELEMENT_BINDINGS.map(([, , key]) => key), ...TAIL_KEYS, 'overlay.filterByType'];
    for (let n = 1; n <= 6; n++) bound.push(`disclaimer.p${n}`);
    const missing = bound.filter((k) => !(k in fr));
    assert.deepEqual(missing, []);
  });
  test('les familles startup et disclaimer sont complètes', () => {
    const keys = Object.keys(fr);
    assert.equal(keys.filter((k) => k.startsWith('startup.')).length, 7);
    assert.equal(keys.filter((k) => k.startsWith('disclaimer.')).length, 9);
  });
  test('placeholders identiques dans les deux langues', () => {
    const names = (s) => [...s.matchAll(/\{([A-Za-z0-9_]+)\}/g)].map((m) => m[1]).sort().join();
    for (const k of Object.keys(fr)) assert.equal(names(en[k]), names(fr[k]), k);
  });
});

// Les modules qui arrivent plus tard cherchent ces clés sous ces noms : une clé renommée ou
// absente s'afficherait comme son propre nom.
describe('noms de clés partagés entre modules', () => {
  const families = {
    annotation: ['text', 'rectangle', 'line', 'navNote', 'delete', 'placeholderText', 'edit', 'stroke', 'fill', 'size', 'weight',
      'arrow', 'newNav', 'editNav', 'type', 'frequency', 'safeAltitude', 'reportPoint', 'altitude', 'code', 'label', 'note',
      'cancel', 'update', 'add'],
    route: ['heading.magnetic.short', 'heading.true.short', 'heading.showMagnetic', 'heading.showTrue', 'ruler.title', 'stats.empty', 'stats'],
    overlay: ['drawings', 'showDrawings', 'showRoutes'],
    save: ['summary.aircraft', 'summary.minimum', 'summary.weight', 'summary.loaded', 'summary.performance', 'summary.standard',
      'summary.fuelNote', 'summary.shortFuel', 'summary.edit', 'summary.shared', 'summary.noLoading', 'summary.noPerformance',
      'summary.apply', 'summary.close', 'summary.notam', 'summary.notamHint', 'departure.label', 'wind.noDate', 'wind.checking',
      'wind.loading', 'wind.error', 'wind.unavailable', 'wind.none', 'wind.off', 'wind.on', 'wind.hint', 'fuel.title', 'fuel.detail',
      'fuel.shared', 'fuel.taxi', 'fuel.climb', 'fuel.cruise', 'fuel.descent', 'fuel.landing', 'fuel.holding', 'fuel.alternate',
      'fuel.reserve', 'fuel.contingency', 'fuel.auto', 'fuel.noAlternate', 'fuel.reserve30', 'fuel.reserve45', 'fuel.ofTrip',
      'fuel.windAccounted', 'fuel.usableLoaded', 'fuel.note'],
  };
  for (const [family, names] of Object.entries(families)) {
    test(`famille ${family} : les clés attendues existent dans les deux langues`, () => {
      const missing = names.map((n) => `${family}.${n}`).filter((k) => !(k in fr) || !(k in en));
      assert.deepEqual(missing, []);
    });
  }
  test('la famille annotation n’a que ses 25 clés, aucune famille activeRoute', () => {
    const keys = Object.keys(fr);
    assert.deepEqual(keys.filter((k) => k.startsWith('annotation.')).sort(), families.annotation.map((n) => `annotation.${n}`).sort());
    assert.deepEqual(keys.filter((k) => k.startsWith('activeRoute.')), []);
  });

  // Toute clé littérale passée à t() dans le front-end existe : un appelant resté sur un ancien
  // nom est trouvé ici plutôt qu'à l'écran.
  test('chaque clé littérale des modules existe, ainsi que les clés des notes NAV', () => {
    const root = new URL('../../frontend/src/js/', import.meta.url).pathname;
    const files = [];
    const walk = (dir) => {
      for (const name of readdirSync(dir)) {
        const path = join(dir, name);
        if (statSync(path).isDirectory()) walk(path);
        else if (name.endsWith('.js')) files.push(path);
      }
    };
    walk(root);
    const used = new Set([...Object.values(NAV_TYPE_KEYS), ...Object.values(NAV_VALUE_KEYS)]);
    for (const file of files) {
      for (const m of readFileSync(file, 'utf8').matchAll(/\bt\(\s*(?:[^()'`]*\?\s*)?'([a-zA-Z][\w.-]*)'(?:\s*:\s*'([a-zA-Z][\w.-]*)')?/g)) {
        used.add(m[1]);
        if (m[2]) used.add(m[2]);
      }
    }
    assert.ok(used.size > 100, `${used.size} clés trouvées`);
    assert.deepEqual([...used].filter((k) => !(k in fr) || !(k in en)).sort(), []);
  });
  // Textes du dialogue du kneeboard que le pilote lit tels quels en français.
  test('famille kneeboard : textes français exacts, anglais distinct', async () => {
    const cases = [
      ['kneeboard.needWaypoints', 'Tracez au moins 2 waypoints avant de générer un kneeboard.'],
      ['kneeboard.prepareError', 'Erreur de préparation : {error}'],
      ['kneeboard.savedTo', 'Kneeboard enregistré :\n{path}'],
      ['kneeboard.error', 'Erreur génération kneeboard : {error}'],
      ['kneeboard.generate', '▶ Générer PDF'],
      ['kb.notFound', 'Aérodrome {code} introuvable.'],
      ['kb.addError', 'Ajout impossible : {error}'],
      ['kb.addIcao', 'Ajouter un OACI…'],
      ['kb.wx.noDataFor', 'Pas de donnée NOAA pour {icao}.'],
      ['kb.map.separateHint', 'Vous placerez ensuite les pages directement sur la carte, puis générerez le PDF.'],
    ];
    for (const [key, text] of cases) {
      assert.equal(fr[key], text, key);
      assert.notEqual(en[key], text, key);
    }
    assert.equal(t('kb.notFound', { code: 'LFPN' }), 'Aérodrome LFPN introuvable.');
    await setLanguage('en', { persist: false });
    assert.equal(t('kb.notFound', { code: 'LFPN' }), 'Aerodrome LFPN not found.');
  });
  // Alertes du mode vol : textes que le pilote lit en l'air, français exact, anglais propre.
  test('alertes du vol et calage QNH : textes français exacts, anglais', async () => {
    const cases = [
      ['flight.alert.inside', { name: 'LF-R 99 ESSAI' }, 'Dans la zone LF-R 99 ESSAI', 'Inside LF-R 99 ESSAI'],
      ['flight.alert.clearance', {}, 'Clairance obtenue', 'Clearance obtained'],
      ['flight.alert.ignore', {}, 'Ignorer cette zone pour ce vol', 'Ignore this zone for this flight'],
      ['flight.alert.unjudged', { why: 'x' }, 'Limites non évaluables (x)', 'Limits cannot be judged (x)'],
      ['flight.alert.entry', { time: '02:30', distance: '5,0 NM' }, 'Entrée dans 02:30 · 5,0 NM', 'Entry in 02:30 · 5,0 NM'],
      ['flight.alert.pressureAltitude', { altitude: '3280 ft', qnh: 'QNH 1003 · pilote' },
        'Alt. pression 3280 ft (QNH 1003 · pilote)', 'Pressure alt. 3280 ft (QNH 1003 · pilote)'],
      ['flight.alert.terrainWarning', {}, 'RELIEF — MONTEZ', 'TERRAIN — CLIMB'],
      ['flight.alert.terrainLine', { terrain: '4000 ft', distance: '2,5 NM', time: '01:00', margin: '400 ft' },
        'Sol 4000 ft à 2,5 NM dans 01:00 · marge 400 ft', 'Ground 4000 ft at 2,5 NM in 01:00 · margin 400 ft'],
      ['flight.qnh.pilot', { qnh: 1003 }, 'QNH 1003 · pilote', 'QNH 1003 · pilot'],
      ['flight.qnh.metarAge', { qnh: 1021, station: 'LFLY', minutes: 12 }, 'QNH 1021 · METAR LFLY il y a 12 min', 'QNH 1021 · METAR LFLY 12 min ago'],
      ['flight.qnh.sound', {}, 'Son des alarmes', 'Warning sound'],
    ];
    for (const [key, params, text] of cases) assert.equal(t(key, params), text, key);
    await setLanguage('en', { persist: false });
    for (const [key, params, , text] of cases) assert.equal(t(key, params), text, key);
  });
  test('titres de la barre de propriétés des annotations', () => {
    const tr = (key) => fr[key];
    assert.deepEqual(['text', 'rect', 'arrow', 'frequency'].map((type) => annotationPropsTitle(type, tr)), ['TEXTE', 'RECT', 'FLÈCHE', 'NOTE NAV']);
    assert.equal(annotationPropsTitle('report-point', (key) => en[key]), 'NAV NOTE');
  });
});
