// Panneau des paramètres : résumés des sections et ligne de déconnexion en deux clics.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { aircraftSummary, routeSettingsSummary, dataSummary, appSummary, joinSummary } from '../../frontend/src/js/ui/SettingsMenu.js';
import { createSignOutRow, registerSettingsSection } from '../../frontend/src/js/ui/SettingsManager.js';
import { t } from '../../frontend/src/js/i18n.js';

describe('résumés', () => {
  const cases = [
    ['langue et échelle', joinSummary(['Français', 'Standard']), 'Français · Standard'],
    ['parties vides écartées', joinSummary(['', 'Standard', null, ' ']), 'Standard'],
    ['aucun avion', aircraftSummary(0), ''],
    ['un avion', aircraftSummary(1), '1 avion'],
    ['deux avions', aircraftSummary(2), '2 avions'],
    ['route avec aimant', routeSettingsSummary('HDG Mag', true), 'HDG Mag · aimant'],
    ['route sans aimant', routeSettingsSummary('HDG True', false), 'HDG True · sans aimant'],
    ['données avec cycle', dataSummary('France', 'Cycle 2610'), 'France · Cycle 2610'],
    ['cycle sans numéro écarté', dataSummary('France', 'Cycle —'), 'France'],
    ['mise à jour disponible', appSummary(true, 'v0.34.3'), 'mise à jour'],
    ['version', appSummary(false, 'v0.34.3'), 'v0.34.3'],
  ];
  for (const [label, actual, expected] of cases) test(label, () => assert.equal(actual, expected));
});

// Éléments minimaux de la ligne de compte.
function rowElements() {
  return {
    row: { hidden: true },
    email: { textContent: '' },
    button: { textContent: '', disabled: false },
    note: { textContent: '', hidden: true },
  };
}

describe('ligne de déconnexion', () => {
  const signedIn = { signedIn: true, email: 'pilote@example.org' };

  test('un clic arme (avertissement), le second déconnecte et recharge', async () => {
    const els = rowElements();
    const calls = [];
    const row = createSignOutRow(els, { getStatus: () => signedIn, signOut: async () => calls.push('signOut'), reload: () => calls.push('reload') });
    row.render();
    assert.equal(els.row.hidden, false);
    assert.equal(els.email.textContent, 'pilote@example.org');
    assert.equal(els.button.textContent, 'Se déconnecter');
    assert.equal(els.note.hidden, true);
    await row.click();
    assert.deepEqual(calls, []);
    assert.equal(els.button.textContent, 'Confirmer la déconnexion');
    assert.equal(els.note.textContent, t('settings.account.warning'));
    assert.equal(els.note.hidden, false);
    await row.click();
    assert.deepEqual(calls, ['signOut', 'reload']);
  });

  test('désarmée par le bouton des paramètres entre les deux clics', async () => {
    const els = rowElements();
    const row = createSignOutRow(els, { getStatus: () => signedIn, signOut: async () => assert.fail('pas de déconnexion'), reload: () => {} });
    await row.click();
    row.disarm();
    assert.equal(row.step, 'idle');
    assert.equal(els.button.textContent, 'Se déconnecter');
    assert.equal(els.note.hidden, true);
  });

  test('refus pendingChanges : pas de rechargement, bouton de nouveau actif, cause dans la note', async () => {
    const els = rowElements();
    let release;
    const reloads = [];
    const row = createSignOutRow(els, {
      getStatus: () => signedIn,
      signOut: () => new Promise((_, reject) => { release = () => reject({ code: 'pendingChanges', message: '2 modification(s) non synchronisée(s)' }); }),
      errorText: (err) => (err.code === 'pendingChanges' ? 'Des modifications n’ont pas encore rejoint votre compte.' : err.message),
      reload: () => reloads.push(1),
    });
    await row.click();
    const pending = row.click();
    assert.equal(els.button.textContent, 'Déconnexion…');
    assert.equal(els.button.disabled, true);
    await row.click(); // sans effet pendant l'opération
    row.disarm(); // sans effet pendant l'opération
    assert.equal(row.step, 'busy');
    release();
    await pending;
    assert.deepEqual(reloads, []);
    assert.equal(els.button.textContent, 'Se déconnecter');
    assert.equal(els.button.disabled, false);
    assert.equal(els.note.textContent, 'Des modifications n’ont pas encore rejoint votre compte.');
    assert.equal(els.note.hidden, false);
  });

  test('sans compte ouvert, la ligne est cachée', () => {
    for (const status of [null, { signedIn: false, email: 'x@y.z' }, { configured: false }]) {
      const els = rowElements();
      els.row.hidden = false;
      createSignOutRow(els, { getStatus: () => status }).render();
      assert.equal(els.row.hidden, true, JSON.stringify(status));
    }
  });
});

describe('section du compte inscrite par son module', () => {
  test('sans section : ligne cachée, déconnexion refusée ; inscrite : état, déconnexion et refus du compte', async () => {
    const bare = rowElements();
    bare.row.hidden = false;
    const alone = createSignOutRow(bare, { reload: () => assert.fail('pas de rechargement') });
    alone.render();
    assert.equal(bare.row.hidden, true);
    await alone.click();
    await alone.click();
    assert.equal(bare.note.textContent, 'déconnexion indisponible');

    const calls = [];
    registerSettingsSection('account', {
      getStatus: () => ({ signedIn: true, email: 'club@example.org' }),
      signOut: async () => { calls.push('signOut'); throw { code: 'pendingChanges' }; },
      errorText: (err) => `refus ${err.code}`,
    });
    const els = rowElements();
    const row = createSignOutRow(els, { reload: () => calls.push('reload') });
    row.render();
    assert.deepEqual([els.row.hidden, els.email.textContent], [false, 'club@example.org']);
    await row.click();
    await row.click();
    assert.deepEqual(calls, ['signOut']);
    assert.equal(els.note.textContent, 'refus pendingChanges');
  });
});
