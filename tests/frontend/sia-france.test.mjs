// Client des services d'information : requêtes vers /sia, erreurs, cache des SUP AIP,
// normalisation des NOTAM, sections des PIB, références et groupes de SUP AIP.
import { afterEach, describe, it, mock } from 'node:test';
import assert from 'node:assert/strict';

import { installBridge, removeBridge } from './helpers/bridge-stub.mjs';
import {
  isFrenchIcao, sofiaWaypoint, fetchAeroNotams, fetchRouteNotams, fetchSupAipDocument, vacPdfProxyUrl, supAipPdfProxyUrl,
  _normalizeNotam, supAipReference, sectionsFromRoutePib, aerodromesFromAeroPib, notamsOfSections, collectSupAipRefs,
} from '../../frontend/src/js/data/SiaFranceManager.js';
import { chooseQuery, triggerTitle } from '../../frontend/src/js/ui/notamPanelModel.js';
import { notamItemHtml, pibHeaderHtml } from '../../frontend/src/js/ui/NotamRender.js';

const BASE = 'http://127.0.0.1:14300/sia';

function stubFetch(answer) {
  const calls = [];
  mock.method(globalThis, 'fetch', async (url) => {
    calls.push(String(url));
    const { status = 200, body = '' } = typeof answer === 'function' ? answer(String(url)) : answer;
    return { ok: status >= 200 && status < 300, status, text: async () => body };
  });
  return calls;
}

afterEach(() => {
  removeBridge();
  mock.restoreAll();
});

const raw = (over = {}) => ({ id: 400000052528409, series: 'D', number: 5343, year: 26, nof: 'LFFA', type: 'N', itemE: 'RWY 12/30 CLSD', ...over });

describe('codes et points', () => {
  it('isFrenchIcao', () => {
    assert.deepEqual(['  lfpg ', 'LFP1', 'LFPGX', 'EGLL'].map(isFrenchIcao), [true, false, false, false]);
  });
  it('sofiaWaypoint', () => {
    assert.equal(sofiaWaypoint({ lat: 44.05, lng: 3.8 }), '4403N00348E');
    assert.equal(sofiaWaypoint({ lat: 43.9999, lng: -0.5 }), '4400N00030W');
    assert.equal(sofiaWaypoint({ lat: -12.5, lng: 3 }).slice(0, 5), '1230S');
    assert.equal(sofiaWaypoint({ lat: 'x', lng: 3 }), '');
    assert.equal(sofiaWaypoint({}), '');
  });
  it('adresses des PDF, code encodé', () => {
    assert.equal(vacPdfProxyUrl(' lfmv '), `${BASE}/vac/LFMV`);
    assert.equal(vacPdfProxyUrl('a/b'), `${BASE}/vac/A%2FB`);
    assert.equal(supAipPdfProxyUrl({ seq: '045', year: '2026' }), `${BASE}/supaip-pdf/2026/45`);
  });
});

describe('requêtes et erreurs', () => {
  it('PIB d’aérodromes : codes nettoyés ; liste vide refusée sans requête', async () => {
    const calls = stubFetch({ body: '{"listnotams":{}}' });
    await fetchAeroNotams([' lfpg', '', null]);
    assert.deepEqual(calls, [`${BASE}/notam-aero?icaos=LFPG&duration=1200`]);
    await assert.rejects(fetchAeroNotams(['  ', '']), { message: 'Aucun code OACI fourni.' });
    assert.equal(calls.length, 1);
  });
  it('PIB de route : ordre des paramètres, dégagements seulement s’il y en a', async () => {
    const calls = stubFetch({ body: '{"ok":1}' });
    await fetchRouteNotams(['lfcm', '4403N00348E', 'LFNU']);
    await fetchRouteNotams(['LFCM', 'LFNU'], { alternates: ['', 'lfmt'] });
    assert.deepEqual(calls, [
      `${BASE}/notam-route?route=LFCM%2C4403N00348E%2CLFNU&duration=1200&fl_upper=115&width=20&radius_ad=10`,
      `${BASE}/notam-route?route=LFCM%2CLFNU&duration=1200&fl_upper=115&width=20&radius_ad=10&alternates=LFMT`,
    ]);
    await assert.rejects(fetchRouteNotams(['LFCM', ' ']), { message: 'Route incomplète.' });
  });
  const errors = [
    ['502 avec message', { status: 502, body: '{"error":"SOFIA injoignable : délai dépassé"}' }, 'SOFIA injoignable : délai dépassé'],
    ['404 HTML', { status: 404, body: '<html>Not Found</html>' }, 'SIA HTTP 404'],
    ['200 illisible', { status: 200, body: 'pas du JSON' }, 'Réponse SIA illisible.'],
    ['200 null', { status: 200, body: 'null' }, 'Réponse SIA illisible.'],
  ];
  for (const [label, answer, message] of errors) {
    it(`erreur : ${label}`, async () => {
      stubFetch(answer);
      await assert.rejects(fetchAeroNotams('LFPG'), { message });
    });
  }
});

describe('fetchSupAipDocument et cache', () => {
  it('succès : copie écrite dans sup_aip ; route en panne : copie relue', async () => {
    const store = new Map();
    installBridge({
      db_put_cache: ({ namespace, key, value }) => { store.set(`${namespace}/${key}`, value); return null; },
      db_get_cache: ({ namespace, key }) => store.get(`${namespace}/${key}`) ?? null,
    });
    stubFetch({ body: JSON.stringify({ title: 'DEDA', text: 'LIMITES LATÉRALES …' }) });
    const fresh = await fetchSupAipDocument({ seq: 208, year: 2026 });
    assert.equal(fresh.fromCache, false);
    await new Promise((r) => setImmediate(r));
    assert.deepEqual(store.get('sup_aip/2026-208').doc, { title: 'DEDA', text: 'LIMITES LATÉRALES …' });

    mock.restoreAll();
    stubFetch({ status: 502, body: '{"error":"SIA injoignable"}' });
    const cached = await fetchSupAipDocument({ seq: '208', year: '2026' });
    assert.equal(cached.fromCache, true);
    assert.equal(cached.title, 'DEDA');
    assert.equal(cached.savedAt, store.get('sup_aip/2026-208').savedAt);
    await assert.rejects(fetchSupAipDocument({ seq: 12, year: 2026 }), { message: 'SIA injoignable' });
  });
});

describe('_normalizeNotam', () => {
  it('identifiants, dates, drapeaux, cercle, SUP AIP', () => {
    const n = _normalizeNotam(raw({
      type: 'R', referredSeries: 'D', referredNumber: 5000, referredYear: 2026, itemC: '2604301800 est',
      startValidityFormat: '20/04 06:00', endValidity: 'PERM', qLine: { code23: 'FA', code45: 'TT', lower: 0, upper: 65 },
      coordinates: ' 4359N00311E ', radius: 5, multiLanguage: { itemE: 'SUP AIP 208/26 : zone DEDA' },
    }));
    assert.deepEqual(Object.keys(n), ['id', 'nof', 'type', 'referred', 'start', 'end', 'estimated', 'permanent', 'lower', 'upper',
      'schedule', 'text', 'textIsFrench', 'uid', 'itemA', 'qCode', 'area', 'supAip']);
    assert.equal(n.id, 'D5343/26');
    assert.equal(n.uid, '400000052528409');
    assert.equal(n.referred, 'D5000/26');
    assert.deepEqual([n.start, n.end, n.estimated, n.permanent, n.qCode], ['20/04 06:00', 'PERM', true, true, 'FATT']);
    assert.deepEqual(n.area, { lat: 43 + 59 / 60, lng: 3 + 11 / 60, radiusNm: 5 });
    assert.deepEqual([n.text, n.textIsFrench], ['SUP AIP 208/26 : zone DEDA', true]);
    assert.equal(n.supAip.role, 'trigger');
  });
  it('sans série : id brut ; texte anglais gardé ; sans texte : écarté ; cercles refusés', () => {
    const n = _normalizeNotam(raw({ series: undefined, radius: 0, coordinates: '4359N00311E' }));
    assert.deepEqual([n.id, n.type, n.textIsFrench, n.area], ['400000052528409', 'N', false, null]);
    assert.equal(_normalizeNotam(raw({ coordinates: '4359N0311E', radius: 5 })).area, null);
    assert.equal(_normalizeNotam(raw({ itemE: '', multiLanguage: { itemE: '' } })), null);
  });
});

describe('supAipReference', () => {
  const cases = [
    ['TRIGGER NOTAM - AIP SUP 5/26.', {}, { seq: 5, year: 2026, number: '005/26', role: 'trigger', zone: '' }],
    ['SUP AIP N°208/2026 : ZONE ZRT VINON ACTIVE.', {}, { seq: 208, year: 2026, number: '208/26', role: 'activation', zone: 'ZRT VINON' }],
    ['VOIR SUP AIP 045/26', { qLine: { code45: 'TT' } }, { seq: 45, year: 2026, number: '045/26', role: 'trigger', zone: '' }],
    ['VOIR SUP AIP 045/26 POUR DETAILS', {}, { seq: 45, year: 2026, number: '045/26', role: 'reference', zone: '' }],
    ['SUP AIP 12/1999', {}, null],
    ['SUP AIP 0/26', {}, null],
    ['RWY CLSD', {}, null],
  ];
  for (const [text, over, want] of cases) it(text, () => assert.deepEqual(supAipReference(raw({ itemE: text, ...over })), want));
});

describe('sections et groupes', () => {
  const trigger = raw({ id: 1, itemE: 'TRIGGER NOTAM - SUP AIP 208/26 ZRT DEDA. CE SUP AIP ANNULE LE 104/26.' });
  const routePib = {
    listnotams: {
      ADDep: { code: 'LFCM', name: 'MILLAU', aire_mouvement: [trigger, raw({ id: 2, itemE: '' })], inconnue: [raw({ id: 3 })] },
      ADDeg: [{ code: 'LFMT' }, 'pas un objet'],
      ADDes: { code: 'LFNU', name: '', aerodromes_services: [trigger] },
      FIR: { avertissements_navigation: [{ sortedNotamsByImpactedAerodromes: [
        { name: 'LFMM', notam: [raw({ id: 4, itemE: 'SUP AIP 300/25' })], sortedNotamsByPurpose: [{ notam: [raw({ id: 5, itemE: 'AIP SUP 12/26' })] }] },
        { code: 'LFBB', notam: [raw({ id: 6, itemE: 'SUP AIP 208/26', id2: 0 })] },
      ] }], vide: [] },
      Other: [raw({ id: 7, itemE: 'GPS' })],
    },
  };

  it('sections de la route dans l’ordre, catégories et unité touchée', () => {
    const sections = sectionsFromRoutePib(routePib);
    assert.deepEqual(sections.map((s) => [s.kind, s.title, s.subtitle, s.categories.map((c) => `${c.key}:${c.label}:${c.notams.length}`)]), [
      ['AD', 'Aérodrome de départ', 'LFCM — MILLAU', ['aire_mouvement:Aire de mouvement:1', 'inconnue:inconnue:1']],
      ['AD', 'Aérodrome de dégagement', 'LFMT', []],
      ['AD', 'Aérodrome de destination', 'LFNU', ['aerodromes_services:Services d’aérodrome:1']],
      ['FIR', 'En route (FIR)', '', ['avertissements_navigation:Avertissements navigation:3']],
      ['OTHER', 'Autres NOTAM', '', ['other:Autres:1']],
    ]);
    assert.deepEqual(sections[3].categories[0].notams.map((n) => n.impacted), ['LFMM', 'LFMM', 'LFBB']);
    assert.equal(sectionsFromRoutePib({ listnotams: { FIR: [raw()] } }).length, 0);
  });

  it('un même NOTAM vu dans plusieurs sections compte une fois ; groupes du plus récent au plus ancien', () => {
    const groups = collectSupAipRefs(notamsOfSections(sectionsFromRoutePib(routePib)));
    assert.deepEqual(groups.map((g) => [g.key, g.number, g.triggers.length, g.references.length]), [
      ['2026-208', '208/26', 1, 1], ['2026-12', '012/26', 0, 1], ['2025-300', '300/25', 0, 1],
    ]);
    assert.equal(triggerTitle(groups[0].triggers[0]), 'ZRT DEDA.');
  });

  it('PIB d’aérodromes', () => {
    const ads = aerodromesFromAeroPib({ listnotams: { AD: [{ code: 'LFPG', name: 'CDG', balisage: [raw()] }, {}] } });
    assert.deepEqual(ads.map((a) => [a.code, a.name, a.categories.length]), [['LFPG', 'CDG', 1], ['', '', 0]]);
    assert.deepEqual(aerodromesFromAeroPib({ listnotams: { AD: {} } }), []);
  });
});

describe('choix de la requête du panneau', () => {
  const pts = [{ lat: 44.1, lng: 3.0 }, { lat: 44.05, lng: 3.8 }, { lat: 'x', lng: 1 }, { lat: 43.8, lng: 4.4 }];
  it('deux terrains français distincts : route étroite', () => {
    assert.deepEqual(chooseQuery(pts, { dep: 'LFCM', arr: 'LFNU', alt: 'EGLL' }), { kind: 'route', items: ['LFCM', '4403N00348E', 'LFNU'], alternates: [] });
  });
  it('même terrain ou étranger : PIB des codes français distincts ; aucun : message double', () => {
    assert.deepEqual(chooseQuery(pts, { dep: 'LFCM', arr: 'LFCM', alt: 'LFMT' }), { kind: 'aero', codes: ['LFCM', 'LFMT'] });
    assert.deepEqual(chooseQuery(pts, { dep: 'EGLL', arr: 'LFNU' }), { kind: 'aero', codes: ['LFNU'] });
    assert.throws(() => chooseQuery(pts, { dep: 'EGLL', arr: '' }), {
      message: 'Aucun aérodrome français sur cette navigation. Les NOTAM du SIA ne couvrent que les terrains français (LFxx).',
    });
  });
});

describe('rendu des NOTAM', () => {
  const n = (over) => ({ ..._normalizeNotam(raw()), ...over });
  it('niveaux, sélection, échappement', () => {
    assert.match(notamItemHtml(n({ lower: 0, upper: 65 })), /FL000–FL065/);
    assert.doesNotMatch(notamItemHtml(n({ lower: 0, upper: 999 })), /notam-fl/);
    const big = notamItemHtml(n({ area: { lat: 1, lng: 1, radiusNm: 80 } }), { selectable: true, maxRadiusNm: 60 });
    assert.doesNotMatch(big, /data-notam-uid/);
    const small = notamItemHtml(n({ area: { lat: 1, lng: 1, radiusNm: 5 } }), { selectable: true, maxRadiusNm: 60, selectedUid: '400000052528409' });
    assert.match(small, /data-notam-uid="400000052528409"[^>]*aria-pressed="true"/);
    const evil = notamItemHtml(n({ text: '<img src=x onerror=alert(1)>', nof: '"><b>', uid: 'a"b', supAip: { number: '<i>' } }), { selectable: true });
    assert.doesNotMatch(evil, /<img|<b>|<i>|a"b/);
  });
  it('en-tête du PIB', () => {
    assert.equal(pibHeaderHtml({ dateProd: '2026-04-20 06:00', validFrom: '2026-04-20T06:00:00Z', validTo: '2026-04-21T06:00:00Z', nbNotams: 2 }),
      '<div class="notam-pib-meta">PIB généré le 2026-04-20 06:00 UTC · Validité 20/04 06:00 → 21/04 06:00 UTC · 2 NOTAM</div>');
    assert.equal(pibHeaderHtml({}), '');
  });
});
