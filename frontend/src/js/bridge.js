// Accès au pont IPC du programme (window.__SKARVEL__), recherché à chaque appel.
// Sans lui, la page tourne en mode navigateur.

export function getBridge() {
  const api = globalThis.__SKARVEL__;
  return api && typeof api.invoke === 'function' ? api : null;
}
