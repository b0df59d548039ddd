// Saisie de l'application : remplace prompt(), que la vue web iOS n'affiche jamais.
import { t } from '../i18n.js';

// Texte trimé, première virgule lue comme un point ; vide ou non fini → null. « 12,5 » → 12.5.
export function parseNumericInput(raw) {
  const text = (raw === null || raw === undefined ? '' : String(raw)).trim().replace(',', '.');
  if (text === '') return null;
  const value = Number(text);
  return Number.isFinite(value) ? value : null;
}

function element(tag, className, text) {
  const el = document.createElement(tag);
  if (className) el.className = className;
  if (text !== undefined) el.textContent = text;
  return el;
}

let promptCounter = 0;

// Promesse du texte saisi (brut, pas le nombre lu), ou null quand le pilote annule.
export function appPrompt({ title = '', label = '', value = '', unit, numeric = false } = {}) {
  return new Promise((resolve) => {
    promptCounter += 1;
    const titleId = `appPromptTitle${promptCounter}`;
    const dialog = element('dialog', 'route-dialog app-prompt');
    dialog.setAttribute('aria-labelledby', titleId);

    const head = element('div', 'p-head app-prompt-head');
    const heading = element('span', 'app-prompt-title', title === null || title === undefined ? '' : String(title));
    heading.id = titleId;
    const closeBtn = element('button', 'icon-btn app-prompt-close', '×');
    closeBtn.type = 'button';
    closeBtn.setAttribute('aria-label', t('prompt.close'));
    closeBtn.title = t('prompt.close');
    head.append(heading, closeBtn);

    const field = element('label', 'app-prompt-field');
    const caption = element('span', 'app-prompt-label', label === null || label === undefined ? '' : String(label));
    const input = element('input', 'p-in');
    input.type = 'text';
    input.autocomplete = 'off';
    input.value = value === null || value === undefined ? '' : String(value);
    if (numeric) input.inputMode = 'decimal';
    field.append(caption, input);
    if (unit !== undefined && unit !== null && unit !== '') field.append(element('span', 'app-prompt-unit', String(unit)));

    const actions = element('div', 'app-prompt-actions');
    const cancelBtn = element('button', 'btn', t('prompt.cancel'));
    cancelBtn.type = 'button';
    const okBtn = element('button', 'btn is-primary', t('prompt.ok'));
    okBtn.type = 'button';
    actions.append(cancelBtn, okBtn);
    dialog.append(head, field, actions);

    const isValid = () => !numeric || parseNumericInput(input.value) !== null;
    const refresh = () => { okBtn.disabled = !isValid(); };

    let settled = false;
    const finish = (result) => {
      if (settled) return;
      settled = true;
      if (dialog.open && typeof dialog.close === 'function') dialog.close();
      dialog.remove();
      resolve(result);
    };
    const submit = () => { if (isValid()) finish(input.value); };

    input.addEventListener('input', refresh);
    input.addEventListener('keydown', (ev) => {
      if (ev.key === 'Enter') {
        ev.preventDefault();
        submit();
      }
    });
    okBtn.addEventListener('click', submit);
    cancelBtn.addEventListener('click', () => finish(null));
    closeBtn.addEventListener('click', () => finish(null));
    dialog.addEventListener('cancel', (ev) => {
      ev.preventDefault();
      finish(null);
    });
    // Échap peut fermer la boîte sans « cancel » annulable (sans activation récente).
    dialog.addEventListener('close', () => finish(null));

    refresh();
    document.body.appendChild(dialog);
    if (typeof dialog.showModal === 'function') dialog.showModal();
    else dialog.setAttribute('open', '');
    input.focus();
    input.select();
  });
}
