// Réglages de la section « Langue et affichage » et ligne de déconnexion du compte. Les sections
// tenues par d'autres modules s'inscrivent ici (registerSettingsSection) : le compte y donne
// l'état de la session, la déconnexion et le texte de ses refus.
import { getLanguage, setLanguage, t } from '../i18n.js';
import { getUiScaleKey, setUiScale } from './UiScale.js';

const $ = (id) => document.getElementById(id);

function setPressed(btn, pressed) {
  btn.classList.toggle('active', pressed);
  btn.setAttribute('aria-pressed', pressed ? 'true' : 'false');
}

function syncLanguageButtons() {
  const lang = getLanguage();
  for (const btn of document.querySelectorAll('[data-language-option]')) {
    setPressed(btn, btn.getAttribute('data-language-option') === lang);
  }
}

function syncScaleButtons() {
  const key = getUiScaleKey();
  for (const btn of document.querySelectorAll('[data-ui-scale]')) {
    setPressed(btn, btn.getAttribute('data-ui-scale') === key);
  }
}

const SIGN_OUT_LABELS = Object.freeze({
  idle: 'settings.account.signOut',
  armed: 'settings.account.confirm',
  busy: 'settings.account.busy',
});

const sections = new Map();

// Inscrit la section `key` ; pour « account » : { getStatus, signOut, errorText }.
export function registerSettingsSection(key, section) {
  sections.set(key, section ?? {});
}

const accountSection = () => sections.get('account') ?? {};

function defaultErrorText(err) {
  const account = accountSection();
  if (typeof account.errorText === 'function') return account.errorText(err);
  if (err && typeof err === 'object' && typeof err.message === 'string' && err.message) return err.message;
  return err === null || err === undefined ? '' : String(err);
}

function defaultSignOut() {
  const account = accountSection();
  if (typeof account.signOut === 'function') return account.signOut();
  return Promise.reject(new Error('déconnexion indisponible'));
}

// Ligne de déconnexion en deux clics : repos → armée → en cours. L'étape vit dans la portée de
// la ligne : un panneau reconstruit n'hérite jamais d'un bouton bloqué « en cours ».
export function createSignOutRow(els, deps = {}) {
  const getStatus = deps.getStatus ?? (() => accountSection().getStatus?.() ?? null);
  const signOut = deps.signOut ?? defaultSignOut;
  const errorText = deps.errorText ?? defaultErrorText;
  const reload = deps.reload ?? (() => window.location.reload());
  const translate = deps.t ?? t;
  let step = 'idle';
  let message = '';

  function render() {
    const status = getStatus();
    if (els.email) els.email.textContent = status && typeof status.email === 'string' ? status.email : '';
    if (els.button) {
      els.button.textContent = translate(SIGN_OUT_LABELS[step]);
      els.button.disabled = step === 'busy';
    }
    if (els.row) els.row.hidden = !(status && status.signedIn === true);
    if (els.note) {
      const note = message || (step === 'armed' ? translate('settings.account.warning') : '');
      els.note.textContent = note;
      els.note.hidden = note === '';
    }
  }

  async function click() {
    if (step === 'busy') return;
    if (step === 'idle') {
      step = 'armed';
      message = '';
      render();
      return;
    }
    step = 'busy';
    message = '';
    render();
    try {
      await signOut();
    } catch (err) {
      step = 'idle';
      message = errorText(err);
      render();
      return;
    }
    // Les données du compte viennent d'être purgées sous l'application : rechargement complet.
    reload();
  }

  function disarm() {
    if (step === 'busy') return;
    step = 'idle';
    message = '';
    render();
  }

  return { render, click, disarm, get step() { return step; } };
}

let signOutRow = null;

function setupAccountRow() {
  const button = $('accountSignOutBtn');
  if (!button) return;
  signOutRow = createSignOutRow({
    row: document.querySelector('#settingsPanel .settings-account-row'),
    email: $('settingsAccountEmail'),
    button,
    note: $('settingsAccountNote'),
  });
  button.addEventListener('click', () => {
    signOutRow.click().catch((err) => console.error('[compte] déconnexion', err));
  });
  $('settingsBtn')?.addEventListener('click', () => signOutRow.disarm());
  signOutRow.render();
}

function renderAccountRow() {
  signOutRow?.render();
}

export function initSettingsPanel() {
  for (const btn of document.querySelectorAll('[data-language-option]')) {
    btn.addEventListener('click', () => {
      setLanguage(btn.getAttribute('data-language-option')).catch((err) =>
        console.warn('[i18n] language preference write failed:', err),
      );
      syncLanguageButtons();
    });
  }
  for (const btn of document.querySelectorAll('[data-ui-scale]')) {
    btn.addEventListener('click', () => {
      setUiScale(btn.getAttribute('data-ui-scale'));
      syncScaleButtons();
    });
  }
  setupAccountRow();
  document.addEventListener('skarvel:language-changed', () => {
    syncLanguageButtons();
    renderAccountRow();
  });
  // Session stockée renouvelée par un cycle : la ligne du compte suit l'état relu.
  document.addEventListener('skarvel:sync-changed', () => renderAccountRow());
  syncLanguageButtons();
  syncScaleButtons();
}
