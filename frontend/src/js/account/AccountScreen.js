// Écran de compte bloquant : connexion, création, code de vérification, réinitialisation du mot
// de passe. Il ne se ferme que sur un état connecté rendu par une commande ; les échecs restent
// affichés à l'écran. Les textes venus du cœur ne passent que par textContent.
import { t } from '../i18n.js';
import { accountErrorText, invokeAccount, MIN_PASSWORD_LENGTH } from './AccountManager.js';

// Table des modes : sous-titre, bouton, lien d'alternative, champs montrés, autocomplétion du
// mot de passe (null : inchangée), premier champ focalisé.
const ACCOUNT_MODES = Object.freeze({
  signIn: { subtitle: 'account.subtitle.signIn', submit: 'account.signIn', link: 'account.toSignUp', linkTo: 'signUp', fields: ['email', 'password'], autocomplete: 'current-password', focus: 'email' },
  signUp: { subtitle: 'account.subtitle.signUp', submit: 'account.signUp', link: 'account.toSignIn', linkTo: 'signIn', fields: ['email', 'password'], autocomplete: 'new-password', focus: 'email' },
  reset: { subtitle: 'account.subtitle.reset', submit: 'account.reset.send', link: 'account.toSignIn', linkTo: 'signIn', fields: ['email'], autocomplete: null, focus: 'email' },
  verifyEmail: { subtitle: 'account.subtitle.verifyEmail', submit: 'account.verify.submit', link: 'account.toSignIn', linkTo: 'signIn', fields: ['email', 'code'], autocomplete: null, focus: 'code' },
  resetVerify: { subtitle: 'account.subtitle.resetVerify', submit: 'account.reset.submit', link: 'account.toSignIn', linkTo: 'signIn', fields: ['email', 'code', 'password'], autocomplete: 'new-password', focus: 'email' },
});

// Mode connu, sinon « signIn ».
function accountMode(mode) {
  return Object.prototype.hasOwnProperty.call(ACCOUNT_MODES, mode) ? mode : 'signIn';
}

// Saisies telles qu'envoyées : adresse et code sans espaces autour, mot de passe tel que tapé.
export function readAccountInputs(raw) {
  return {
    email: String(raw.email ?? '').trim(),
    password: String(raw.password ?? ''),
    code: String(raw.code ?? '').trim(),
  };
}

// Contrôles avant tout appel, dans l'ordre : code d'erreur de l'écran, ou null.
export function checkAccountInputs(mode, inputs) {
  const { fields } = ACCOUNT_MODES[accountMode(mode)];
  if (fields.includes('email') && inputs.email === '') return 'missingFields';
  if (fields.includes('password') && inputs.password.length < MIN_PASSWORD_LENGTH) return 'weakPassword';
  if (fields.includes('code') && inputs.code === '') return 'missingFields';
  return null;
}

// Commande et arguments de la soumission d'un mode.
export function submitCall(mode, { email, password, code }) {
  switch (accountMode(mode)) {
    case 'signUp': return ['account_sign_up', { email, password }];
    case 'verifyEmail': return ['account_verify_email', { email, code }];
    case 'reset': return ['account_request_password_reset', { email }];
    case 'resetVerify': return ['account_reset_password', { email, code, newPassword: password }];
    default: return ['account_sign_in', { email, password }];
  }
}

function el(tag, props = {}, children = []) {
  const node = document.createElement(tag);
  for (const [key, value] of Object.entries(props)) {
    if (key === 'className') node.className = value;
    else if (key === 'text') node.textContent = value;
    else node.setAttribute(key, value);
  }
  for (const child of children) node.appendChild(child);
  return node;
}

function field(name, input, labelKey) {
  const label = el('label', { for: input.id });
  const block = el('div', { id: `account-${name}-field`, className: 'account-field' }, [label, input]);
  return { block, label, labelKey };
}

function buildScreen() {
  const email = el('input', { id: 'account-email', type: 'email', autocomplete: 'username', spellcheck: 'false', autocapitalize: 'off' });
  const password = el('input', { id: 'account-password', type: 'password' });
  const code = el('input', { id: 'account-code', type: 'text', inputmode: 'numeric', autocomplete: 'one-time-code', spellcheck: 'false' });
  const fields = {
    email: field('email', email, 'account.email'),
    password: field('password', password, 'account.password'),
    code: field('code', code, 'account.reset.code'),
  };
  const title = el('div', { className: 'account-title' });
  const subtitle = el('p', { id: 'account-subtitle', className: 'account-subtitle' });
  const notice = el('p', { id: 'account-notice', className: 'account-notice' });
  const error = el('p', { id: 'account-error', className: 'account-error', role: 'alert' });
  const detail = el('p', { id: 'account-error-detail', className: 'account-error-detail' });
  const submit = el('button', { id: 'account-submit', className: 'account-submit', type: 'submit' });
  const alt = el('button', { id: 'account-alt', className: 'account-link', type: 'button' });
  const forgot = el('button', { id: 'account-forgot', className: 'account-link', type: 'button' });
  const resend = el('button', { id: 'account-resend', className: 'account-link', type: 'button' });
  const form = el('form', { id: 'account-box', className: 'account-box', novalidate: '' }, [
    title, subtitle, notice, fields.email.block, fields.password.block, fields.code.block, error, detail, submit,
    el('div', { className: 'account-links' }, [alt, forgot, resend]),
  ]);
  const overlay = el('div', { id: 'account-overlay', className: 'account-overlay', 'data-skarvel-drag-region': '' }, [form]);
  return { overlay, form, title, subtitle, notice, error, detail, submit, alt, forgot, resend, fields, inputs: { email, password, code } };
}

// Montre l'écran dans le mode donné ; résout avec l'état rendu par la commande qui a connecté
// le pilote, une fois l'écran retiré. Ne rejette jamais.
export function showAccountScreen({ mode: initialMode = 'signIn', invoke = invokeAccount } = {}) {
  const ui = buildScreen();
  let mode = accountMode(initialMode);
  let busy = false;
  let notice = '';

  function render() {
    const m = ACCOUNT_MODES[mode];
    ui.title.textContent = t('account.title');
    ui.subtitle.textContent = t(m.subtitle);
    ui.submit.textContent = t(busy ? 'account.busy' : m.submit);
    ui.submit.disabled = busy;
    ui.alt.textContent = t(m.link);
    ui.forgot.textContent = t('account.forgot');
    ui.resend.textContent = t('account.verify.resend');
    ui.forgot.hidden = mode !== 'signIn';
    ui.resend.hidden = mode !== 'verifyEmail';
    for (const [name, f] of Object.entries(ui.fields)) {
      f.label.textContent = t(f.labelKey);
      f.block.hidden = !m.fields.includes(name);
    }
    if (m.autocomplete) ui.inputs.password.setAttribute('autocomplete', m.autocomplete);
    const text = notice || (mode === 'verifyEmail' ? t('account.verify.sent', { email: ui.inputs.email.value.trim() }) : '');
    ui.notice.textContent = text;
    ui.notice.hidden = text === '';
  }

  function clearError() {
    ui.error.textContent = '';
    ui.detail.textContent = '';
    ui.detail.hidden = true;
  }

  function changeMode(next) {
    mode = accountMode(next);
    notice = '';
    clearError();
    render();
    ui.inputs[ACCOUNT_MODES[mode].focus].focus();
  }

  function fail(error) {
    console.warn('[compte]', error);
    ui.error.textContent = accountErrorText(error);
    const message = error && typeof error === 'object' ? error.message : '';
    ui.detail.textContent = error?.code === 'server' && typeof message === 'string' ? message : '';
    ui.detail.hidden = ui.detail.textContent === '';
    busy = false;
    render();
  }

  let finish;
  const done = new Promise((resolve) => { finish = resolve; });

  function close(status) {
    ui.overlay.remove();
    finish(status);
  }

  async function submit(event) {
    event.preventDefault();
    if (busy) return;
    clearError();
    const inputs = readAccountInputs({ email: ui.inputs.email.value, password: ui.inputs.password.value, code: ui.inputs.code.value });
    const invalid = checkAccountInputs(mode, inputs);
    if (invalid) {
      fail({ code: invalid });
      return;
    }
    busy = true;
    render();
    const [command, args] = submitCall(mode, inputs);
    let answer;
    try {
      answer = await invoke(command, args);
    } catch (err) {
      fail(err);
      return;
    }
    busy = false;
    if (mode === 'reset') {
      changeMode('resetVerify');
    } else if ((mode === 'signIn' || mode === 'signUp') && answer?.verificationRequired === true) {
      changeMode('verifyEmail');
    } else {
      close(answer);
    }
  }

  async function resendCode() {
    if (busy) return;
    const { email, password } = readAccountInputs({ email: ui.inputs.email.value, password: ui.inputs.password.value });
    if (email === '' || password === '') {
      fail({ code: 'missingFields' });
      return;
    }
    busy = true;
    notice = '';
    clearError();
    render();
    try {
      await invoke('account_sign_in', { email, password });
    } catch (err) {
      fail(err);
      return;
    }
    busy = false;
    notice = t('account.verify.resent');
    render();
  }

  ui.form.addEventListener('submit', (event) => { submit(event).catch(fail); });
  ui.alt.addEventListener('click', () => changeMode(ACCOUNT_MODES[mode].linkTo));
  ui.forgot.addEventListener('click', () => changeMode('reset'));
  ui.resend.addEventListener('click', () => { resendCode().catch(fail); });
  ui.inputs.email.addEventListener('input', () => { if (mode === 'verifyEmail' && !notice) render(); });
  const relabel = () => render();
  document.addEventListener('skarvel:language-changed', relabel);
  done.then(() => document.removeEventListener('skarvel:language-changed', relabel));

  document.body.appendChild(ui.overlay);
  changeMode(mode);
  return done;
}
