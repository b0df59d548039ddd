// Compte : textes des erreurs, contrôles de l'écran avant tout appel, contrôle du démarrage
// (dont la session stockée dont seul le jeton a expiré) et déconnexion sans « force ».
import { test, describe, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { installBridge, removeBridge, captureWarnings } from './helpers/bridge-stub.mjs';
import {
  accountErrorText, requireAccount, signOut, getAccountStatus, setAccountStatus,
} from '../../frontend/src/js/account/AccountManager.js';
import { checkAccountInputs, readAccountInputs, submitCall } from '../../frontend/src/js/account/AccountScreen.js';
import { registerOptionalModule } from '../../frontend/src/js/utils/optionalModule.js';

const SERVER_TEXT = 'Le serveur n’a pas pu traiter la demande.';

const setOnline = (online) => Object.defineProperty(globalThis, 'navigator', { value: { onLine: online }, configurable: true });

describe('accountErrorText', () => {
  const cases = [
    ['code nommé', { code: 'invalidCredentials', message: 'bad' }, 'Adresse e-mail ou mot de passe incorrect.'],
    ['code nommé de l’écran', { code: 'weakPassword' }, 'Le mot de passe doit compter au moins 8 caractères.'],
    ['code du serveur nommé, son message ignoré', { code: 'notInvited', message: 'x' }, 'Cette adresse n’est pas autorisée à créer un compte. SKARVEL est en phase de test fermée : demandez une invitation pour l’adresse que vous utilisez.'],
    ['code inconnu : le message du cœur', { code: 'quotaExceeded', message: 'panne inattendue' }, 'panne inattendue'],
    ['server : texte générique, jamais le message', { code: 'server', message: 'no such table' }, SERVER_TEXT],
    ['code inconnu sans message', { code: 'mystery', message: '' }, SERVER_TEXT],
    ['texte brut', 'disque plein', 'disque plein'],
    ['rien', null, SERVER_TEXT],
  ];
  for (const [label, error, expected] of cases) test(label, () => assert.equal(accountErrorText(error), expected));
});

describe('contrôles de l’écran', () => {
  const cases = [
    ['7 caractères refusés', 'signIn', { email: 'a@b.fr', password: '1234567' }, 'weakPassword'],
    ['8 caractères acceptés', 'signIn', { email: 'a@b.fr', password: '12345678' }, null],
    ['adresse vide avant le mot de passe', 'signUp', { email: '   ', password: '1' }, 'missingFields'],
    ['réinitialisation : pas de mot de passe demandé', 'reset', { email: 'a@b.fr' }, null],
    ['code vide', 'verifyEmail', { email: 'a@b.fr', code: '  ' }, 'missingFields'],
    ['nouveau mot de passe trop court', 'resetVerify', { email: 'a@b.fr', code: '12345678', password: 'court' }, 'weakPassword'],
    ['mode inconnu traité comme connexion', 'bogus', { email: 'a@b.fr', password: '' }, 'weakPassword'],
    ['longueur en unités UTF-16', 'signIn', { email: 'a@b.fr', password: '✈✈✈✈🛩🛩' }, null],
  ];
  for (const [label, mode, raw, expected] of cases) {
    test(label, () => assert.equal(checkAccountInputs(mode, readAccountInputs(raw)), expected));
  }

  test('adresse et code sans espaces autour, mot de passe tel que tapé', () => {
    const inputs = readAccountInputs({ email: '  pilote@example.org ', password: ' mot de passe ', code: ' 1234 ' });
    assert.deepEqual(submitCall('signIn', inputs), ['account_sign_in', { email: 'pilote@example.org', password: ' mot de passe ' }]);
    assert.deepEqual(submitCall('resetVerify', inputs),
      ['account_reset_password', { email: 'pilote@example.org', code: '1234', newPassword: ' mot de passe ' }]);
    assert.deepEqual(submitCall('reset', inputs), ['account_request_password_reset', { email: 'pilote@example.org' }]);
  });
});

describe('requireAccount', () => {
  const SIGNED_IN = { configured: true, signedIn: true, email: 'p@x.fr', role: null, lastOnlineMs: 1, verificationRequired: false };
  const NO_ACCOUNT = { configured: true, signedIn: false, email: null, role: null, lastOnlineMs: null, verificationRequired: false };
  const EXPIRED = { configured: true, signedIn: false, email: 'p@x.fr', role: null, lastOnlineMs: 1700000000000, verificationRequired: false };
  const FROM_SCREEN = { ...SIGNED_IN, email: 'ecran@x.fr' };
  const reject = (error) => () => { throw error; };

  let screens;
  beforeEach(() => {
    screens = [];
    setAccountStatus(null);
    setOnline(true);
    registerOptionalModule('account/AccountScreen.js', {
      showAccountScreen: async (opts) => { screens.push(opts.mode); return FROM_SCREEN; },
    });
  });

  // [libellé, réponses, en ligne, résultat attendu, commandes attendues, écran montré]
  const cases = [
    ['non configuré : pas d’écran', { account_status: () => ({ ...NO_ACCOUNT, configured: false }) }, true,
      { ...NO_ACCOUNT, configured: false }, ['account_status'], false],
    ['état illisible : démarrage sans compte', { account_status: reject('base de données verrouillée') }, true,
      null, ['account_status'], false],
    ['connecté : rien d’autre', { account_status: () => SIGNED_IN }, true, SIGNED_IN, ['account_status'], false],
    ['aucun compte : écran de connexion', { account_status: () => NO_ACCOUNT }, true, FROM_SCREEN, ['account_status'], true],
    ['jeton expiré, en ligne : session renouvelée', { account_status: () => EXPIRED, account_refresh: () => SIGNED_IN }, true,
      SIGNED_IN, ['account_status', 'account_refresh'], false],
    ['jeton expiré, serveur injoignable : compte stocké', { account_status: () => EXPIRED, account_refresh: reject({ code: 'offline', message: 'x' }) }, true,
      EXPIRED, ['account_status', 'account_refresh'], false],
    ['jeton expiré, hors ligne : compte stocké sans appel', { account_status: () => EXPIRED }, false,
      EXPIRED, ['account_status'], false],
    ['renouvellement refusé : écran de connexion', { account_status: () => EXPIRED, account_refresh: reject({ code: 'invalidToken', message: 'refus' }) }, true,
      FROM_SCREEN, ['account_status', 'account_refresh'], true],
  ];
  for (const [label, handlers, online, expected, commands, screenShown] of cases) {
    test(label, async (t) => {
      captureWarnings(t);
      setOnline(online);
      const calls = installBridge(handlers);
      let revealed = 0;
      const result = await requireAccount({ beforeScreen: async () => { revealed += 1; } });
      assert.deepEqual(result, expected);
      assert.deepEqual(calls.map((c) => c.cmd), commands);
      assert.deepEqual(screens, screenShown ? ['signIn'] : []);
      assert.equal(revealed, screenShown ? 1 : 0, 'beforeScreen seulement avant l’écran');
      assert.deepEqual(getAccountStatus(), expected);
    });
  }

  test('non configuré : avertissement journalisé', async (t) => {
    const warnings = captureWarnings(t);
    installBridge({ account_status: () => ({ ...NO_ACCOUNT, configured: false }) });
    await requireAccount();
    assert.ok(warnings.some((w) => w[0] === '[compte] aucun déploiement Convex configuré (SKARVEL_CONVEX_URL) — démarrage sans compte'));
  });

  test('sans pont : null, aucun écran', async () => {
    removeBridge();
    assert.equal(await requireAccount({ beforeScreen: () => assert.fail('écran') }), null);
    assert.deepEqual(screens, []);
  });
});

describe('signOut', () => {
  test('sans argument « force », état mémorisé', async () => {
    const OUT = { configured: true, signedIn: false, email: null, role: null, lastOnlineMs: null, verificationRequired: false };
    const calls = installBridge({ account_sign_out: () => OUT });
    assert.deepEqual(await signOut(), OUT);
    assert.deepEqual(calls, [{ cmd: 'account_sign_out', args: {} }]);
    assert.deepEqual(getAccountStatus(), OUT);
  });

  test('modifications en attente : rejet avec l’erreur du cœur, état gardé', async () => {
    setAccountStatus({ signedIn: true });
    const error = { code: 'pendingChanges', message: '3 modification(s) non synchronisée(s)' };
    installBridge({ account_sign_out: () => { throw error; } });
    await assert.rejects(signOut(), (err) => err === error);
    assert.deepEqual(getAccountStatus(), { signedIn: true });
    assert.match(accountErrorText(error), /^Des modifications n’ont pas encore rejoint votre compte/);
  });

  test('sans pont : rejet notConfigured', async () => {
    removeBridge();
    await assert.rejects(signOut(), (err) => err.code === 'notConfigured' && typeof err.message === 'string');
  });
});
