// Partie remplie des curseurs : la feuille de style lit la limite dans --range-fill.

const num = (v) => {
  const n = Number(v);
  return Number.isFinite(n) ? n : 0;
};

export function rangeFillPercent(value, min, max) {
  const lo = num(min);
  const hi = num(max);
  if (!(hi > lo)) return 0;
  return Math.max(0, Math.min(100, ((num(value) - lo) / (hi - lo)) * 100));
}

export function paintRangeFill(input) {
  input.style.setProperty('--range-fill', `${rangeFillPercent(input.value, input.min, input.max)}%`);
}

export function bindRangeFill(input) {
  input.classList.add('range-fill');
  input.addEventListener('input', () => paintRangeFill(input));
  paintRangeFill(input);
  return input;
}
