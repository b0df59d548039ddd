// Alerte de l'application : remplace alert() là où la vue web ne l'affiche pas (iOS).
// Les messages passent en file et s'affichent un par un ; rien n'est bloquant.
import { t } from '../i18n.js';

const queue = [];
let showing = false;

function showNext() {
  if (showing || queue.length === 0) return;
  showing = true;
  const message = queue.shift();
  const dialog = document.createElement('dialog');
  dialog.className = 'route-dialog app-alert';
  dialog.setAttribute('role', 'alertdialog');
  const text = document.createElement('p');
  text.className = 'app-alert-text';
  text.textContent = message;
  const ok = document.createElement('button');
  ok.type = 'button';
  ok.className = 'btn is-primary';
  ok.textContent = t('dialog.ok');
  dialog.append(text, ok);
  let closed = false;
  const close = () => {
    if (closed) return;
    closed = true;
    dialog.remove();
    showing = false;
    showNext();
  };
  ok.addEventListener('click', close);
  dialog.addEventListener('cancel', (ev) => {
    ev.preventDefault();
    close();
  });
  // Échap peut fermer la boîte sans « cancel » annulable (sans activation récente).
  dialog.addEventListener('close', close);
  document.body.appendChild(dialog);
  if (typeof dialog.showModal === 'function') dialog.showModal();
  else dialog.setAttribute('open', '');
  ok.focus();
}

export function showAppAlert(message) {
  queue.push(message === null || message === undefined ? '' : String(message));
  showNext();
}

export function installIosAlertFallback(platform) {
  if (platform !== 'ios') return false;
  window.alert = showAppAlert;
  return true;
}
