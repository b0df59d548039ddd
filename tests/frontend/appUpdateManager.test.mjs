import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import {
  createAppUpdateController, describeUpdateError, messageOf, parseReleaseNotes, resolveInstallOutcome,
} from '../../frontend/src/js/ui/AppUpdateManager.js';

describe('describeUpdateError', () => {
  const cases = [
    ['download', 'signature verification failed: the package does not match', 'La signature du paquet ne correspond pas : mise à jour refusée par sécurité.'],
    ['download', 'SHA-256 mismatch', 'Le paquet téléchargé est incomplet ou altéré : mise à jour refusée. Réessayez.'],
    ['check', 'Could not fetch a valid release JSON from the remote: status code 404', 'Serveur de mise à jour injoignable. Vérifiez la connexion puis réessayez.'],
    ['download', new Error('operation timed out'), 'Serveur de mise à jour injoignable. Vérifiez la connexion puis réessayez.'],
    ['save', 'disk full', 'La navigation en cours n’a pas pu être enregistrée : mise à jour annulée.'],
    ['install', 'failed to install the update: read-only', 'L’installation a échoué : failed to install the update: read-only'],
    ['download', 'boom', 'Le téléchargement a échoué : boom'],
  ];
  for (const [phase, error, expected] of cases) {
    test(`${phase}: ${String(error)}`, () => assert.equal(describeUpdateError(phase, error), expected));
  }
});

test('parseReleaseNotes: heading, item with continuation, markup removed', () => {
  assert.deepEqual(parseReleaseNotes('## Nouveautés\r\n- **relief** amélioré\n  sur la France\n\nTexte `brut`'), [
    { type: 'heading', text: 'Nouveautés' },
    { type: 'item', text: 'relief amélioré sur la France' },
    { type: 'paragraph', text: 'Texte brut' },
  ]);
  assert.deepEqual(parseReleaseNotes(''), []);
});

test('resolveInstallOutcome', () => {
  const rec = { from: '0.34.3', to: '0.35.0', handoff: false };
  assert.equal(resolveInstallOutcome(rec, '0.35.0').kind, 'success');
  assert.equal(resolveInstallOutcome(rec, '0.34.3').kind, 'failed');
  assert.equal(resolveInstallOutcome({ ...rec, handoff: true }, '0.34.3'), null);
  assert.equal(resolveInstallOutcome(rec, '0.36.0'), null);
  assert.equal(resolveInstallOutcome(null, '0.35.0'), null);
});

// Pont simulé : réponses par commande, journal des appels.
function fakeBridge(answers) {
  const calls = [];
  const invoke = async (cmd) => {
    calls.push(cmd);
    const a = answers[cmd];
    const v = typeof a === 'function' ? a() : a;
    if (v instanceof Error) throw v;
    return v ?? null;
  };
  return { calls, invoke };
}
const offer = (version) => ({ available: true, currentVersion: '0.34.3', version, notes: 'n', date: null });

describe('message line', () => {
  const FLIGHT = { text: 'Mode vol actif : la mise à jour sera possible après le vol.', kind: 'warning' };
  const READY = { text: 'Skarvel enregistre la navigation en cours, installe la mise à jour puis redémarre.', kind: 'info' };
  const cases = [
    ['available in flight', { status: 'available', flightLocked: true }, FLIGHT],
    // A package already downloaded: the button is disabled in flight and the line says why.
    ['ready in flight', { status: 'ready', flightLocked: true, hasPackage: true }, FLIGHT],
    ['ready on the ground', { status: 'ready', flightLocked: false, hasPackage: true }, READY],
    ['available on the ground', { status: 'available', flightLocked: false }, READY],
    ['error in flight: the error', { status: 'error', flightLocked: true, version: '0.35.0', error: { message: 'L’installation a échoué : x' } }, { text: 'L’installation a échoué : x', kind: 'error' }],
    ['idle in flight: nothing', { status: 'idle', flightLocked: true }, null],
  ];
  for (const [label, snapshot, expected] of cases) test(label, () => assert.deepEqual(messageOf(snapshot), expected));
});

describe('controller', () => {
  test('update downloads, saves the navigation, records, installs then restarts', async () => {
    const b = fakeBridge({ app_update_check: offer('0.35.0') });
    const order = [];
    const c = createAppUpdateController({
      invoke: b.invoke,
      flushNavigation: async () => order.push('flush'),
      rememberInstall: async (r) => order.push(`record ${r.from}->${r.to}`),
      restart: async () => order.push('restart'),
    });
    await c.check();
    await c.update();
    assert.deepEqual(b.calls, ['app_update_check', 'app_update_download', 'app_update_install']);
    assert.deepEqual(order, ['flush', 'record 0.34.3->0.35.0', 'restart']);
    assert.equal(c.getState().installed, true);
  });

  test('flight mode blocks; flight starting during the save stops before installing', async () => {
    let flying = true;
    const b = fakeBridge({ app_update_check: offer('0.35.0') });
    const c = createAppUpdateController({
      invoke: b.invoke, isFlightActive: () => flying,
      flushNavigation: async () => { flying = true; },
    });
    await c.check();
    await c.update();
    assert.deepEqual(b.calls, ['app_update_check']);
    assert.equal(c.getState().flightLocked, true);
    flying = false;
    await c.update();
    assert.equal(c.getState().status, 'ready');
    assert.ok(!b.calls.includes('app_update_install'));
  });

  test('same version keeps a ready package; a newer one needs a new download', async () => {
    let version = '0.35.0';
    const b = fakeBridge({ app_update_check: () => offer(version), app_update_install: new Error('read-only') });
    const c = createAppUpdateController({ invoke: b.invoke });
    await c.check();
    await c.update();
    assert.equal(c.getState().status, 'error');
    assert.equal(c.getState().error.phase, 'install');
    assert.equal(c.getState().hasPackage, true);
    version = '0.36.0';
    await c.check();
    assert.equal(c.getState().status, 'available');
    assert.equal(c.getState().hasPackage, false);
  });

  test('a failed manual check is reported; an automatic one keeps what was offered', async () => {
    let fail = false;
    const b = fakeBridge({ app_update_check: () => (fail ? new Error('error sending request') : offer('0.35.0')) });
    const c = createAppUpdateController({ invoke: b.invoke });
    await c.check();
    fail = true;
    await c.check();
    assert.equal(c.getState().status, 'available');
    assert.equal(c.getState().checkResult, null);
    const s = await c.check({ manual: true });
    assert.equal(s.checkResult, 'failed');
    assert.equal(s.checkError, 'Serveur de mise à jour injoignable. Vérifiez la connexion puis réessayez.');
  });

  test('progress events update the state during the download', async () => {
    let handler = null;
    const seen = [];
    const b = fakeBridge({
      app_update_check: offer('0.35.0'),
      app_update_download: () => { handler({ payload: { downloaded: 10, total: null } }); return null; },
    });
    const c2 = createAppUpdateController({
      invoke: b.invoke,
      listen: async (_name, h) => { handler = h; return () => { handler = null; }; },
      onChange: (s) => { if (s.status === 'downloading') seen.push(s.progress); },
      restart: async () => {},
    });
    await c2.check();
    await c2.update();
    assert.deepEqual(seen.at(-1), { downloaded: 10, total: null });
    assert.equal(handler, null, 'abonnement retiré');
  });
});
