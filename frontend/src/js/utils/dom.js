// Petits constructeurs DOM partagés par les panneaux.

// Crée un élément avec sa classe et son texte (toujours posé en texte, jamais en HTML).
export function el(tag, className, text) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined && text !== null) node.textContent = String(text);
  return node;
}
