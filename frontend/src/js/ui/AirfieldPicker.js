// Champ de terrain avec liste d'autocomplétion sur les terrains de l'index de recherche : seul un
// terrain choisi dans la liste compte, jamais le texte libre.
import { t } from '../i18n.js';
import { isSearchIndexReady, searchAirfields } from '../map/SearchManager.js';

const picked = new WeakMap();
const wired = new WeakSet();

export function airfieldLabel(airfield) {
  if (!airfield) return '';
  const code = typeof airfield.code === 'string' ? airfield.code.trim() : '';
  const name = typeof airfield.name === 'string' ? airfield.name.trim() : '';
  if (code && name && code !== name) return `${code} — ${name}`;
  return code || name;
}

export function pickedAirfield(field) {
  return (field && picked.get(field)) ?? null;
}

export function hasUnpickedText(field) {
  return Boolean(field) && String(field.value ?? '').trim() !== '' && !pickedAirfield(field);
}

export function setPickedAirfield(field, airfield) {
  if (!field) return;
  if (airfield) picked.set(field, airfield);
  else picked.delete(field);
  field.value = airfieldLabel(airfield);
}

function itemElement(airfield, index) {
  const li = document.createElement('li');
  li.className = 'global-search-item';
  li.setAttribute('role', 'option');
  li.dataset.idx = String(index);
  const badge = document.createElement('span');
  badge.className = 'global-search-badge gs-apt';
  badge.textContent = 'APT';
  const text = document.createElement('span');
  const name = document.createElement('b');
  name.textContent = airfield.name;
  const sub = document.createElement('small');
  sub.textContent = airfield.code ? `${t('search.type.apt')} · ${airfield.code}` : t('search.type.apt');
  text.append(name, document.createElement('br'), sub);
  li.append(badge, text);
  return li;
}

export function attachAirfieldPicker(field, list, { onSubmit, onCancel } = {}) {
  if (!field || !list || wired.has(field)) return;
  wired.add(field);
  let results = [];
  let active = -1;

  const isOpen = () => !list.hidden && list.children.length > 0;
  const setOpen = (open) => {
    list.hidden = !open;
    field.setAttribute('aria-expanded', open ? 'true' : 'false');
  };
  const close = () => {
    active = -1;
    setOpen(false);
  };
  const markActive = () => {
    [...list.children].forEach((li, i) => li.classList.toggle('active', i === active));
  };
  const choose = (index) => {
    const airfield = results[index];
    if (!airfield) return;
    setPickedAirfield(field, airfield);
    close();
  };
  const render = () => {
    results = searchAirfields(field.value);
    active = -1;
    list.replaceChildren();
    if (results.length === 0) {
      if (field.value.trim().length < 2) {
        setOpen(false);
        return;
      }
      const li = document.createElement('li');
      li.className = 'global-search-empty';
      li.textContent = t(isSearchIndexReady() ? 'search.empty' : 'search.indexing');
      list.append(li);
      setOpen(true);
      return;
    }
    results.forEach((airfield, i) => {
      const li = itemElement(airfield, i);
      li.addEventListener('mousedown', (ev) => {
        ev.preventDefault();
        choose(i);
      });
      li.addEventListener('mousemove', () => {
        if (active === i) return;
        active = i;
        markActive();
      });
      list.append(li);
    });
    setOpen(true);
  };

  field.addEventListener('input', () => {
    picked.delete(field);
    render();
  });
  field.addEventListener('keydown', (ev) => {
    const open = isOpen() && results.length > 0;
    if (ev.key === 'ArrowDown' || ev.key === 'ArrowUp') {
      if (!open) return;
      ev.preventDefault();
      const step = ev.key === 'ArrowDown' ? 1 : -1;
      if (active < 0) active = step > 0 ? 0 : results.length - 1;
      else active = (active + step + results.length) % results.length;
      markActive();
    } else if (ev.key === 'Enter') {
      ev.preventDefault();
      if (open) choose(active >= 0 ? active : 0);
      else onSubmit?.();
    } else if (ev.key === 'Escape') {
      ev.preventDefault();
      if (!list.hidden) close();
      else onCancel?.();
    }
  });
  field.addEventListener('blur', close);
  close();
}
