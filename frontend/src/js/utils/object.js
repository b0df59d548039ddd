// Tests de forme des valeurs JSON inconnues.

export function isPlainObject(value) {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}
