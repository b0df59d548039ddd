// Identifiants de documents : préfixe, horodatage en base 36 et six caractères aléatoires.

const BASE36 = '0123456789abcdefghijklmnopqrstuvwxyz';

export function randomBase36(count) {
  const bytes = new Uint8Array(count);
  if (globalThis.crypto?.getRandomValues) globalThis.crypto.getRandomValues(bytes);
  else for (let i = 0; i < count; i++) bytes[i] = Math.floor(Math.random() * 256);
  let out = '';
  for (const b of bytes) out += BASE36[b % 36];
  return out;
}

export function newDocumentId(prefix, now = Date.now()) {
  return `${prefix}-${now.toString(36)}-${randomBase36(6)}`;
}
