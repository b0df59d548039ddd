// Éléments d'interface du kneeboard : création d'élément (texte par textContent), interrupteur,
// badge de rôle et titre de section.
import { t } from '../i18n.js';

const ROLE_COLORS = { dep: '#38bdf8', arr: '#34d399', altn: '#fbbf24', enroute: '#64748b' };
const ROLE_KEYS = { dep: 'airport.role.departure', arr: 'airport.role.arrival', altn: 'airport.role.alternate', enroute: 'kb.role.enroute' };

// Libellé du rôle dans la langue de l'interface (le PDF garde ROLE_LABELS).
export const roleLabel = (role) => (ROLE_KEYS[role] ? t(ROLE_KEYS[role]) : role);

export const el = (tag, cls, textValue) => {
  const e = document.createElement(tag);
  if (cls) e.className = cls;
  if (textValue !== undefined && textValue !== null) e.textContent = String(textValue);
  return e;
};

export function toggle(checked, onChange) {
  const input = el('input', 'kb-switch');
  input.type = 'checkbox';
  input.checked = checked;
  input.addEventListener('click', (e) => e.stopPropagation());
  input.addEventListener('change', () => onChange(input.checked));
  return input;
}

export function roleBadge(role) {
  const b = el('span', 'kb-role', roleLabel(role));
  b.style.background = ROLE_COLORS[role] ?? '#64748b';
  if (role === 'enroute') b.style.color = '#f1f5f9';
  return b;
}

export function section(title, sub) {
  const s = el('div', 'kb-section');
  const h = el('div', 'kb-section-head');
  h.append(el('span', 'kb-section-title', title));
  if (sub) h.append(el('span', 'kb-section-sub', sub));
  s.appendChild(h);
  return s;
}
