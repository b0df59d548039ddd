// Modèle du panneau des données : état d'un pays (couches, catalogue des cartes, cartes
// installées), opération d'un pays coché ou non, plan trié, listes de pays, tailles, progression
// de l'installateur des cartes, signature des propositions, textes des lignes et de l'en-tête.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';

import {
  describeCountryState, countryOperation, operationScope, planOperations, listedCountries, pendingDownloadSize,
  formatDownloadBytes, formatOaciProgress, updateSignature, pendingSharedSize,
  countryName, browserStatus, layerSources, missingOnlyParts,
} from '../../frontend/src/js/data/dataPanelModel.js';
import {
  rowState, rowMessage, headerTexts, examineAnswer, missingMapParts, missingAfterInstall, answerCovers, batchOutcome,
  catalogFailureText,
} from '../../frontend/src/js/data/dataPanelTexts.js';

const KEYS = ['asp', 'apt', 'nav', 'rpp', 'obs', 'hot'];
const NB = '\u00a0';

// Statut d'un pays : `layers` fichiers présents, état des données, carte installée ou non.
function statusFor(country, { layers = 6, state = 'current', updated = [], missing = [], map = null, packageVersion = null, size = 100000 } = {}) {
  return {
    country,
    airacCycle: '2613',
    availableCountries: [country],
    installedCountries: layers ? [country] : [],
    activeFiles: KEYS.slice(0, layers).map((key) => ({ key, country, exists: true, size, active: true })),
    countryStatuses: [{
      country, state, installedCycle: layers ? '2613' : null, currentCycle: '2613', packageVersion,
      updatedFiles: updated.map((s, i) => ({ key: KEYS[i], label: KEYS[i], size: s })),
      missingFiles: missing.map((s, i) => ({ key: KEYS[5 - i], label: KEYS[5 - i], size: s })),
    }],
    oaciData: { ready: true, countries: map ? [{ country, installed: true, ...map }] : [] },
  };
}
const catalog = (...entries) => ({ available: true, countries: entries, sharedSize: 50000000 });
const UNAVAILABLE = { available: false, countries: [], sharedSize: 0, message: 'HTTP 503' };
const pick = (state, keys) => Object.fromEntries(keys.map((k) => [k, state[k]]));

describe('describeCountryState et countryOperation', () => {
  const FR = { country: 'FR', marker: 'm2', downloadSize: 700000000 };
  const cases = [
    ['absent du disque et du catalogue', statusFor('FR', { layers: 0, state: 'not-installed' }), catalog(),
      { installed: false, stale: false, oaciPublished: false, needsData: true, needsMap: false }, ['download', null]],
    ['six couches à jour, carte publiée mais pas installée', statusFor('FR'), catalog(FR),
      { installed: true, complete: false, needsMap: true, needsData: false, mapSize: 700000000, pendingSize: 700000000 }, ['update', 'delete']],
    ['carte installée au repère du catalogue', statusFor('FR', { map: { sourceBuild: 'm2' } }), catalog(FR),
      { installed: true, complete: true, stale: false, pendingSize: 0, installedSize: 700600000 }, [null, 'delete']],
    ['quatre couches, statut « current » : seul le cœur décide', statusFor('FR', { layers: 4, map: { sourceBuild: 'm2' } }), catalog(FR),
      { dataUpdate: false, complete: true, missingFiles: 0 }, [null, 'delete']],
    ['données à mettre à jour, carte à jour', statusFor('FR', { state: 'update-available', updated: [3000000, 1200000], map: { sourceBuild: 'm2' } }), catalog(FR),
      { needsData: true, needsMap: false, stale: true, pendingSize: 4200000 }, ['update', 'delete']],
    ['repère de carte différent', statusFor('FR', { map: { sourceBuild: 'm1' } }), catalog(FR),
      { mapUpdate: true, needsMap: true, needsData: false, stale: true }, ['update', 'delete']],
    ['carte installée sans sourceBuild', statusFor('FR', { map: {} }), catalog(FR), { mapUpdate: false, needsMap: false }, [null, 'delete']],
    ['catalogue sans marker', statusFor('FR', { map: { sourceBuild: 'm1' } }), catalog({ country: 'FR', downloadSize: 1 }), { mapUpdate: false }, [null, 'delete']],
    ['pays sans données aéro, non installé : téléchargé pour sa carte', statusFor('NO', { layers: 0, state: 'no-data' }), catalog({ country: 'NO', downloadSize: 5 }),
      { needsData: false, noAeroData: true, needsMap: true, installed: false }, ['download', null]],
    ['catalogue indisponible : aucune carte déclarée manquante', statusFor('FR'), UNAVAILABLE,
      { oaciPublished: null, mapMissing: false, complete: true, mapSize: null }, [null, 'delete']],
    ['fichier déclaré absent (exists false) : non compté', { ...statusFor('FR'), activeFiles: [{ key: 'asp', country: 'FR', exists: false, size: 9 }] }, null,
      { installed: false, installedCount: 0 }, ['download', null]],
  ];
  for (const [label, status, cat, expected, [ticked, unticked]] of cases) {
    it(label, () => {
      const state = describeCountryState(status, status.country.toLowerCase(), cat);
      assert.deepEqual(pick(state, Object.keys(expected)), expected);
      assert.equal(countryOperation(state, true), ticked, 'coché');
      assert.equal(countryOperation(state, false), unticked, 'décoché');
    });
  }

  it('étendue envoyée : données seules, carte seule, installation complète', () => {
    const cat = catalog({ country: 'FR', marker: 'm2', downloadSize: 1 });
    const dataOnly = describeCountryState(statusFor('FR', { state: 'update-available', updated: [1], map: { sourceBuild: 'm2' } }), 'FR', cat);
    const mapOnly = describeCountryState(statusFor('FR', { map: { sourceBuild: 'm1' } }), 'FR', cat);
    assert.deepEqual(operationScope('update', dataOnly), { data: true, map: false });
    assert.deepEqual(operationScope('update', mapOnly), { data: false, map: true });
    assert.equal(operationScope('download', dataOnly), null);
  });
});

describe('planOperations et listes de pays', () => {
  const status = {
    ...statusFor('FR'),
    availableCountries: ['FR', 'IT'],
    countryStatuses: [...statusFor('FR').countryStatuses, { country: 'DE', state: 'not-installed', updatedFiles: [], missingFiles: [] }],
  };
  const cat = catalog({ country: 'FR', marker: 'a', downloadSize: 1 }, { country: 'DE', marker: 'b', downloadSize: 2 });

  it('France décochée et Allemagne cochée : suppression et téléchargement, triés par nom', () => {
    assert.deepEqual(planOperations(status, [' de', 'xx1', ''], cat), [
      { country: 'DE', type: 'download' },
      { country: 'FR', type: 'delete' },
    ]);
  });

  it('un pays jamais installé et non coché ne donne rien ; la sélection accepte tout itérable', () => {
    assert.deepEqual(planOperations({ ...statusFor('FR'), oaciData: { ready: true, countries: [{ country: 'FR', installed: true, sourceBuild: 'a' }] } }, new Set(['FR']), cat), []);
  });

  it('pays listés : tout le catalogue et les installés ; sans catalogue, les installés seuls', () => {
    const withMapOnly = { ...status, oaciData: { ready: true, countries: [{ country: 'BE', installed: true }] } };
    assert.deepEqual(listedCountries(withMapOnly, cat), ['DE', 'BE', 'FR']);
    assert.deepEqual(listedCountries(withMapOnly, UNAVAILABLE), ['FR']);
    assert.deepEqual(listedCountries(withMapOnly, null, { browserMode: true }), ['FR', 'IT']);
  });

  it('taille à télécharger : la base mondiale s’ajoute quand une carte manque et qu’elle est absente', () => {
    const s = { ...statusFor('FR', { layers: 0, state: 'not-installed', missing: [] }), oaciData: { ready: false, countries: [] } };
    s.countryStatuses[0].updatedFiles = [{ size: 1000 }];
    const c = { ...catalog({ country: 'FR', marker: 'a', downloadSize: 700 }), sharedSize: 50 };
    assert.equal(pendingDownloadSize(s, [{ country: 'FR', type: 'download' }], c), 1000 + 700 + 50);
    assert.equal(pendingDownloadSize({ ...s, oaciData: { ready: true, countries: [] } }, [{ country: 'FR', type: 'download' }], c), 1700);
    assert.equal(pendingDownloadSize(s, [{ country: 'FR', type: 'delete' }], c), 0);
  });
});

describe('formatDownloadBytes', () => {
  const cases = [
    [716200000, `716,2${NB}Mo`],
    [700000000, `700${NB}Mo`],
    [4200000, `4,2${NB}Mo`],
    [2500000000, `2,5${NB}Go`],
    [1500, `2${NB}Ko`],
    [999, `999${NB}o`],
    [0, `0${NB}o`],
    [-5, `0${NB}o`],
    [Number.NaN, `0${NB}o`],
    ['12', `0${NB}o`],
  ];
  for (const [bytes, expected] of cases) it(`${bytes} → ${expected}`, () => assert.equal(formatDownloadBytes(bytes), expected));
});

describe('formatOaciProgress', () => {
  it('distribution avec octets : fichiers restants, pourcentage, dernier terminé, progression en octets', () => {
    const view = formatOaciProgress({ phase: 'distribution', done: 19, total: 22, bytesDone: 347252224, bytesTotal: 726462346, completedLabel: 'Voies ferrées', label: 'autre' });
    assert.equal(view.message, '19/22 fichiers terminés · 3 fichiers restants');
    assert.equal(view.detail, `347,3${NB}Mo / 726,5${NB}Mo reçus (48 %) · Dernier terminé : Voies ferrées`);
    assert.deepEqual([view.progressDone, view.progressTotal], [347252224, 726462346]);
  });

  const cases = [
    ['distribution sans octets : le libellé sert de dernier terminé',
      { phase: 'distribution', done: 21, total: 22, label: 'Tuiles de relief Terrarium' },
      { message: '21/22 fichiers terminés · 1 fichier restant', detail: 'Dernier terminé : Tuiles de relief Terrarium', progressDone: 21, progressTotal: 22 }],
    ['plus de fichiers faits que prévu : aucun reste négatif, pourcentage borné',
      { phase: 'distribution', done: 5, total: 4, bytesDone: 30, bytesTotal: 20 },
      { message: '5/4 fichiers terminés · 0 fichiers restants', detail: `30${NB}o / 20${NB}o reçus (100 %)`, progressDone: 30, progressTotal: 20 }],
    ['autre phase : libellé et compte', { phase: 'extract', label: 'Relief', done: 2, total: 5 },
      { message: 'Relief 2/5', detail: '', progressDone: 2, progressTotal: 5 }],
    ['charge vide', null, { message: 'Données OACI', detail: '', progressDone: 0, progressTotal: 0 }],
    ['nombres invalides comptés 0', { phase: 'distribution', done: -1, total: 'x' }, { message: 'distribution', detail: '', progressDone: 0, progressTotal: 0 }],
  ];
  for (const [label, payload, expected] of cases) it(label, () => assert.deepEqual(formatOaciProgress(payload), expected));
});

describe('updateSignature', () => {
  it('France, données seules : deux-points final de la partie carte vide', () => {
    assert.equal(updateSignature([{ country: 'FR', needsData: true, needsMap: false, dataVersion: '2608:aaa', mapVersion: 'm' }]), 'FR:data=2608:aaa:');
  });
  it('plusieurs pays triés, versions inconnues en « ? »', () => {
    assert.equal(updateSignature([
      { country: 'FR', needsData: false, needsMap: true, dataVersion: 'x', mapVersion: null },
      { country: 'BE', needsData: true, needsMap: true, dataVersion: null, mapVersion: 'b1' },
    ]), 'BE:data=?:map=b1|FR::map=?');
    assert.equal(updateSignature([]), '');
  });
});

describe('lignes et en-tête', () => {
  const FR = { country: 'FR', marker: 'm', downloadSize: 700000000 };
  const cases = [
    ['données à mettre à jour, coché', statusFor('FR', { state: 'update-available', updated: [4200000], map: { sourceBuild: 'm' } }), catalog(FR), true,
      'pending-update', 'Données à mettre à jour · 4,2\u00a0Mo'],
    ['carte seule installée, pas de données aéro', { ...statusFor('FR', { layers: 0, state: 'no-data', map: { sourceBuild: 'm' } }) }, catalog(FR), true,
      'installed', 'Installé · carte seule · 700\u00a0Mo'],
    ['publié, absent du listing, non coché', { country: 'ES', countryStatuses: [], activeFiles: [], oaciData: { ready: true, countries: [] } },
      catalog({ country: 'ES', marker: 'e', downloadSize: 210000000 }), false, 'absent', 'Non installé · 210\u00a0Mo'],
    ['installé, à jour, décoché', statusFor('FR', { map: { sourceBuild: 'm' } }), catalog(FR), false, 'pending-delete', 'À supprimer · 700,6\u00a0Mo'],
    ['catalogue sans le pays : données aéro seules', statusFor('FR', { missing: [300] }), catalog(), true, 'pending-update', 'Données à mettre à jour · données aéro seules'],
    ['installé à jour, coché', statusFor('FR', { map: { sourceBuild: 'm' } }), catalog(FR), true, 'installed', 'Installé · cycle 2613 · 700,6\u00a0Mo'],
  ];
  for (const [label, status, cat, ticked, kind, message] of cases) {
    it(label, () => {
      const state = describeCountryState(status, status.country, cat);
      const got = rowState(state, countryOperation(state, ticked), false);
      assert.equal(got, kind);
      assert.equal(rowMessage(got, state), message);
    });
  }

  it('en-tête : résumés et libellés du bouton', () => {
    const base = { running: false, awaitingConfirm: false, downloadSize: 0, installed: [], installedSize: 0, listedCount: 3 };
    const upd = { country: 'FR', type: 'update' };
    const del = { country: 'DE', type: 'delete' };
    const dl = { country: 'ES', type: 'download' };
    const cases = [
      [{ plan: [upd], downloadSize: 4200000 }, '1 à mettre à jour · 4,2\u00a0Mo', 'Actualiser (1)', false],
      [{ plan: [dl, upd] }, '2 à installer', 'Télécharger (2)', false],
      [{ plan: [del] }, '1 à retirer', 'Supprimer (1)', true],
      [{ plan: [del], awaitingConfirm: true }, '1 à retirer', 'Confirmer', true],
      [{ plan: [del, dl], downloadSize: 5 }, '2 modifications · 5\u00a0o', 'Appliquer (2)', false],
      [{ plan: [dl], running: true }, 'Opération en cours...', 'En cours...', false],
      [{ plan: [], installed: ['FR'], installedSize: 706000000 }, '1 pays installé · 706\u00a0Mo', 'Appliquer', false],
      [{ plan: [], installed: ['FR', 'BE'] }, '2 pays installés', 'Appliquer', false],
      [{ plan: [] }, '3 pays disponibles', 'Appliquer', false],
    ];
    for (const [input, summary, apply, destructive] of cases) {
      const got = headerTexts({ ...base, ...input });
      assert.deepEqual([got.summary, got.apply, got.destructive], [summary, apply, destructive], JSON.stringify(input));
    }
  });

  const OFFLINE = (f) => `téléchargement ${f}${f.includes('.') ? '' : '.geojson'}: connexion impossible à data.skarvel.fr : Could not resolve host: data.skarvel.fr`;
  it('réponse du cœur : échecs et avertissements des deux phases', () => {
    const cases = [
      // un statut HTTP seul est un échec de service : sa raison, jamais le texte du transport
      [{ dataState: 'error', dataMessage: 'HTTP 500', oaciState: 'installed' }, [], ['France : aucune donnée aéronautique n’a pu être téléchargée. 1 fichier non téléchargé (le service a répondu par une erreur). Réessayez plus tard.']],
      [{ dataState: 'partial', dataMessage: `FR: 3/10 fichiers installés — ${OFFLINE('fr_hot')} ; ${OFFLINE('fr_obs')} ; lecture fr_asp.geojson: délai de lecture dépassé : rien reçu de data.skarvel.fr pendant 30 s ; fr_itv.geojson: pas une FeatureCollection`, oaciState: 'installed' },
        ['France : 3/10 fichiers installés — fr_itv.geojson: pas une FeatureCollection ; 2 fichiers non téléchargés (pas de réseau) ; 1 fichier non téléchargé (le service ne répond pas). Vérifiez la connexion puis relancez l’installation depuis « Cartes et données ».'], []],
      // tête du cœur « FR: aucune donnée aéronautique installée — » : la phrase du panneau la dit déjà
      [{ dataState: 'error', dataMessage: `FR: aucune donnée aéronautique installée — ${OFFLINE('fr_asp')} ; ${OFFLINE('fr_apt')}`, oaciState: 'installed' }, [],
        ['France : aucune donnée aéronautique n’a pu être téléchargée. 2 fichiers non téléchargés (pas de réseau). Vérifiez la connexion puis relancez l’installation depuis « Cartes et données ».']],
      [{ dataState: 'ok', oaciState: 'error', oaciMessage: OFFLINE('world.pmtiles') }, [], ['France: 1 fichier non téléchargé (pas de réseau). Vérifiez la connexion puis relancez l’installation depuis « Cartes et données ».']],
      [{ dataState: 'partial', dataMessage: '5/6', oaciState: 'not-published' }, ['France : 5/6', 'France : données aéronautiques installées, fond de carte hors-ligne pas encore publié.'], []],
      [{ dataState: 'no-data', oaciState: 'catalog-unavailable' }, ['France : ce pays ne publie pas de données aéronautiques, seule la carte est installée.', 'France : données aéronautiques installées, catalogue des fonds de carte injoignable.'], []],
      [{ dataState: 'ok', oaciState: 'error', oaciMessage: 'disque plein' }, [], ['France: disque plein']],
      [{ dataState: 'partial', dataMessage: null, oaciState: 'error', oaciMessage: null }, [], []],
    ];
    for (const [status, warnings, failures] of cases) {
      assert.deepEqual(examineAnswer(status, 'France'), { warnings, failures }, JSON.stringify(status));
    }
  });
});

describe('noms et statut de substitution', () => {
  it('noms de pays : surcharge du Kosovo, nom de la région, code invalide rendu tel quel', () => {
    assert.deepEqual(['XK', 'de', 'AA', 'ABC', null].map(countryName), ['Kosovo', 'Allemagne', 'AA', 'ABC', '']);
  });

  it('mode navigateur : six couches livrées, pays du listing non installés, pas de statut des cartes', () => {
    const s = browserStatus('be', ['fr', 'BE', 'x'], Date.UTC(2026, 11, 15));
    assert.equal(s.country, 'BE');
    assert.deepEqual(s.availableCountries, ['FR', 'BE']);
    assert.deepEqual(s.availableCountryFiles, { FR: 6, BE: 6 });
    assert.equal(s.catalogAvailable, true);
    assert.deepEqual(s.countryStatuses.map((c) => [c.country, c.state, c.message]), [['FR', 'not-installed', 'Mode navigateur'], ['BE', 'not-installed', 'Mode navigateur']]);
    assert.deepEqual(s.files.map((f) => [f.file, f.source, f.state]), ['asp', 'apt', 'nav', 'rpp', 'obs', 'hot'].map((k) => [`be_${k}.geojson`, 'bundle', 'bundle']));
    assert.equal(s.files[0].url, 'https://storage.googleapis.com/openaip-system-exports/be_asp.geojson');
    assert.equal('oaciData' in s, false);
    assert.equal(browserStatus('FR', []).catalogAvailable, false);
  });

  it('origine des couches : installée quand un pays l’a présente et activée, sinon fichier de France', () => {
    const status = {
      activeFiles: [
        { key: 'asp', country: 'FR', active: true, exists: true },
        { key: 'asp', country: 'be', active: true, exists: true },
        { key: 'apt', country: 'FR', active: false, exists: true },
        { key: 'nav', country: 'FR', active: true, exists: false },
      ],
    };
    assert.deepEqual(layerSources(status).map((l) => [l.key, l.source, l.countries]), [
      ['asp', 'installed', ['BE', 'FR']], ['apt', 'bundle', []], ['nav', 'bundle', []],
      ['rpp', 'bundle', []], ['obs', 'bundle', []], ['hot', 'bundle', []],
    ]);
  });
});

// Après un téléchargement : quelle sorte de fichiers manque, et la part commune nommée.
describe('fichiers manquants et part commune', () => {
  const country = (extra = {}) => ({
    country: 'FR', installed: false, pmtilesSize: 3_200_000, terrainTiles: 40, agglomerationUrls: ['a', 'b'], peakUrl: 'p', railwayUrl: 'r', ...extra,
  });
  it('sorte manquante lue du statut de la carte', () => {
    const cases = [
      [country({ installed: true }), []],
      [country(), ['fonts']],
      [country({ terrainTiles: 0 }), ['reliefOrFonts']],
      [country({ pmtilesSize: null, peakUrl: null }), ['map', 'summits']],
      [country({ agglomerationUrls: ['a'], railwayUrl: null }), ['towns', 'railways']],
      [null, []],
    ];
    for (const [status, parts] of cases) assert.deepEqual(missingMapParts(status), parts, JSON.stringify(status));
  });

  it('avertissements en français : polices, couches', () => {
    const status = {
      oaciData: { ready: true, countries: [country()] },
      countryStatuses: [{ country: 'FR', missingFiles: [{ key: 'hot' }, { key: 'obs' }] }],
    };
    assert.deepEqual(missingAfterInstall(status, 'fr', 'France'), [
      'France : téléchargement terminé, mais il manque les polices de la carte (noms des villes et des lieux) ; la carte hors ligne n’est pas installée.',
      'France : 2 couches aéronautiques manquent.',
    ]);
    const two = { oaciData: { countries: [country({ peakUrl: null, railwayUrl: null })] }, countryStatuses: [{ country: 'FR', missingFiles: [{ key: 'hot' }] }] };
    assert.deepEqual(missingAfterInstall(two, 'FR', 'France'), [
      'France : téléchargement terminé, mais il manque les sommets et les voies ferrées ; la carte hors ligne n’est pas installée.',
      'France : 1 couche aéronautique manque.',
    ]);
    assert.deepEqual(missingAfterInstall({ oaciData: { countries: [country({ installed: true })] } }, 'FR', 'France'), []);
    // Ce que la réponse du pays a déjà dit n'est pas redit.
    assert.deepEqual(missingAfterInstall(status, 'FR', 'France', answerCovers({ dataState: 'error', oaciState: 'installed' })), [
      'France : téléchargement terminé, mais il manque les polices de la carte (noms des villes et des lieux) ; la carte hors ligne n’est pas installée.',
    ]);
    assert.deepEqual(missingAfterInstall(status, 'FR', 'France', answerCovers({ dataState: 'ok', oaciState: 'not-published' })), [
      'France : 2 couches aéronautiques manquent.',
    ]);
  });

  it('bilan du lot : pluriel accordé au nombre de pays, une phrase dite une fois', () => {
    const fail = 'France : aucune donnée aéronautique n’a pu être téléchargée.';
    const cases = [
      [{ done: 1, failures: [fail], warnings: [fail] }, `1 pays traité, avec des erreurs : ${fail}`, 'bad'],
      [{ done: 0, failures: ['Belgique: disque plein'] }, '0 pays traité, avec des erreurs : Belgique: disque plein', 'bad'],
      [{ done: 2, failures: [fail], warnings: ['Belgique : 1 couche aéronautique manque.'] },
        `2 pays traités, avec des erreurs : ${fail} — Belgique : 1 couche aéronautique manque.`, 'bad'],
      [{ done: 1, warnings: ['a', 'a', 'b'] }, 'a — b', 'warn'],
      [{ done: 1 }, 'Modifications appliquées.', 'ok'],
      [{ stopped: true, done: 1, failures: [fail] }, 'Téléchargement interrompu. Les pays déjà installés sont conservés.', 'warn'],
    ];
    for (const [input, text, tone] of cases) assert.deepEqual(batchOutcome(input), { text, tone }, JSON.stringify(input));
  });

  it('la part commune est comptée une fois et nommée dans l’en-tête', () => {
    // catalogue : FR 3,2 Mo, part commune 8,9 Mo ; fond mondial absent
    const status = { oaciData: { ready: false, countries: [] }, countryStatuses: [], activeFiles: [] };
    const catalog = { available: true, sharedSize: 8_900_000, countries: [{ country: 'FR', downloadSize: 3_200_000, marker: 'distribution:1' }, { country: 'BE', downloadSize: 1_000_000, marker: 'distribution:1' }] };
    const ops = [{ country: 'FR', type: 'download' }, { country: 'BE', type: 'download' }];
    assert.equal(pendingSharedSize(status, ops, catalog), 8_900_000);
    assert.equal(pendingSharedSize({ ...status, oaciData: { ready: true, countries: [] } }, ops, catalog), 0);
    const total = pendingDownloadSize(status, ops, catalog);
    const rows = ops.map((op) => describeCountryState(status, op.country, catalog).pendingSize);
    assert.equal(total, rows[0] + rows[1] + 8_900_000, 'les lignes plus la part commune font le total');
    const { summary } = headerTexts({ plan: ops, running: false, awaitingConfirm: false, downloadSize: total, sharedSize: 8_900_000, installed: [], installedSize: 0, listedCount: 2 });
    assert.equal(summary, `2 à installer · 13,1\u00a0Mo (dont 8,9\u00a0Mo communs à tous les pays (carte du monde, relief, polices))`);
  });
});

describe('catalogFailureText', () => {
  it('un échec du transport devient une phrase française, sans le texte de curl', () => {
    for (const message of [
      'connexion impossible à storage.example : Could not resolve host: storage.example',
      'échec de la requête vers storage.example : Failure when receiving data from the peer',
      'délai de connexion dépassé (10 s) pour storage.example : Connection timed out after 10001 milliseconds',
    ]) {
      const text = catalogFailureText(message);
      assert.match(text, /catalogue des cartes indisponible/, message);
      assert.doesNotMatch(text, /Could not|Failure|Connection|storage\.example/, message);
    }
  });
  it('un texte propre au programme est cité, une absence de texte a sa phrase', () => {
    assert.equal(catalogFailureText('adresse des cartes non réglée'), 'Catalogue des cartes injoignable : adresse des cartes non réglée');
    assert.equal(catalogFailureText(''), 'Catalogue des cartes injoignable. Vérifiez la connexion.');
    assert.equal(catalogFailureText(undefined), 'Catalogue des cartes injoignable. Vérifiez la connexion.');
  });
});

describe('missingOnlyParts', () => {
  const mapOf = (installed) => ({ installed, sourceBuild: 'b1' });
  const cat = { available: true, countries: [{ country: 'FR', marker: 'b1', downloadSize: 10 }] };
  const cases = [
    // une couche seule installée au cycle courant : les cinq autres manquent
    ['couches absentes au cycle installé', statusFor('FR', { layers: 1, state: 'update-available', missing: [1, 2, 3, 4, 5], map: mapOf(true) }),
      { country: 'FR', layers: ['hot', 'obs', 'rpp', 'nav', 'apt'], map: false }],
    ['carte absente, couches complètes', statusFor('FR', { map: null }), { country: 'FR', layers: [], map: true }],
    ['données du nouveau cycle : du neuf', statusFor('FR', { state: 'update-available', updated: [100], missing: [5], map: mapOf(true) }), null],
    ['rien ne manque', statusFor('FR', { map: mapOf(true) }), null],
  ];
  for (const [label, status, expected] of cases) {
    it(label, () => assert.deepEqual(missingOnlyParts(describeCountryState(status, 'FR', cat)), expected));
  }
});
