// Édition et sources d'une carte imprimée : cycle AIRAC et date de chaque couche, lus des données
// imprimées, et crédits du fond, des couches et du modèle magnétique.
import { airacCycleId } from '../data/airac.js';
import { optionalModuleNow } from '../utils/optionalModule.js';

// Propriétés d'origine d'une entité imprimée (les aérodromes normalisés gardent les leurs à part).
const sourceProps = (f) => f?._sourceProperties ?? f?.properties ?? {};

// Cycle AIRAC d'une date d'entrée en vigueur AAAA-MM-JJ portée par un fichier installé, ou null.
export function cycleOfAiracDate(text) {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(String(text ?? ''));
  if (!m) return null;
  const at = Date.UTC(Number(m[1]), Number(m[2]) - 1, Number(m[3]), 12);
  return Number.isFinite(at) ? airacCycleId(at) : null;
}

// Édition de chaque couche imprimée, lue des données elles-mêmes : une entité d'un fichier
// installé porte son fichier (_skarvelSourceFile) et sa date AIRAC (_skarvelAirac) ; sans eux,
// c'est le fichier de France livré. `files` (dernier statut du panneau des données, s'il est
// chargé) complète la date de téléchargement et le cycle d'un fichier qui n'en porte pas.
// Rend [{key, airacCycle, downloadedAt, installed}], une entrée par édition distincte.
export function printedLayerEditions(layers, files = []) {
  const out = [];
  const seen = new Set();
  for (const l of layers ?? []) {
    for (const f of l.features ?? []) {
      const p = sourceProps(f);
      const file = typeof p._skarvelSourceFile === 'string' ? p._skarvelSourceFile : '';
      const meta = file ? (files ?? []).find((x) => x && x.key === l.key && x.file === file) : null;
      const entry = {
        key: l.key,
        airacCycle: file ? cycleOfAiracDate(p._skarvelAirac) ?? meta?.airacCycle ?? null : null,
        downloadedAt: meta?.downloadedAt ?? null,
        installed: Boolean(file),
      };
      const id = `${entry.key}|${entry.airacCycle}|${entry.downloadedAt}|${entry.installed}`;
      if (seen.has(id)) continue;
      seen.add(id);
      out.push(entry);
    }
  }
  return out;
}

export function printedLayerDates(layers) {
  if (!(layers ?? []).some((l) => (l.features ?? []).length)) return [];
  const panel = optionalModuleNow('data/DataPanel.js');
  return printedLayerEditions(layers, panel?.lastDataStatus?.()?.activeFiles ?? []);
}

const BASE_SOURCES = {
  oaci: '© contributeurs OpenStreetMap (ODbL) · Protomaps · relief NOAA ETOPO5',
  weather: '© contributeurs OpenStreetMap (ODbL) · Protomaps',
  ign: '© IGN — Carte OACI',
  sat: 'Esri World Imagery',
  aip: '© OpenTopoMap (CC BY-SA) · © contributeurs OpenStreetMap (ODbL)',
};

// Sources et licences de ce que la page montre : fond, couches aéronautiques (crédit porté par le
// fichier, livré ou installé, openAIP sinon), modèle magnétique.
export function printSources(key, layers, magnetic) {
  const out = [BASE_SOURCES[key] ?? ''];
  const credits = new Set();
  const text = (v) => (typeof v === 'string' && v.trim() ? v.trim() : '');
  for (const l of layers ?? []) {
    for (const f of l.features ?? []) {
      const p = sourceProps(f);
      credits.add(text(p._skarvelDataCredit) || text(p._skarvelAttribution) || 'openAIP (CC BY-NC 4.0)');
      if (credits.size > 4) break;
    }
  }
  if (credits.size) out.push(`aéronautique ${[...credits].join(', ')}`);
  if (magnetic?.name) out.push(`déclinaison ${magnetic.name} (NOAA/NGA, domaine public)`);
  return out.filter((x) => x);
}
