// How the console writes numbers and sentences.

// `value` with `digits` decimals; a value that rounds to zero is written
// without a sign, so a robot at rest never shows "-0.000".
export function fixed(value, digits) {
  const text = value.toFixed(digits);
  return Number(text) === 0 ? text.replace(/^-/, '') : text;
}

// An angle in radians as degrees in (-180, 180].
export function degrees(radians) {
  let turned = ((radians * 180) / Math.PI) % 360;
  if (turned > 180) turned -= 360;
  if (turned <= -180) turned += 360;
  return `${fixed(turned, 1)}°`;
}

// `clause` as a sentence of its own: a capital first and a full stop last.
export function sentence(clause) {
  const text = clause.trim();
  if (!text) return '';
  const capital = text[0].toUpperCase() + text.slice(1);
  return /[.!?…]$/.test(capital) ? capital : `${capital}.`;
}
