// Manuel utilisateur : mêmes ancres dans les deux langues, dans l'ordre, avec leurs titres ;
// pages autonomes (aucune ressource distante, aucun script) dont les images existent.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const HELP = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../frontend/help');

const SECTIONS = [
  ['avertissement', "Avertissement d'usage", 'Terms of use'],
  ['demarrage', 'Démarrage et compte', 'Start-up and account'],
  ['donnees', 'Installer ses cartes et ses données', 'Installing maps and data'],
  ['ecran', "L'écran", 'The screen'],
  ['fonds', 'Fonds de carte et calques', 'Basemaps and layers'],
  ['menu-radial', 'Le menu contextuel de la carte', 'The map context menu'],
  ['recherche', 'Recherche globale', 'Global search'],
  ['terrains', 'Fiches terrain, cartes VAC et NOTAM', 'Airfield sheets, VAC charts and NOTAM'],
  ['route', 'Tracer une route', 'Drawing a route'],
  ['plans', 'Plans de vol', 'Flight plans'],
  ['aeronef', 'Fiche aéronef', 'Aircraft sheet'],
  ['profil', 'Profil vertical', 'Vertical profile'],
  ['points', 'Points personnels', 'Personal waypoints'],
  ['meteo', 'Météo', 'Weather'],
  ['kneeboard', 'Kneeboard PDF', 'PDF kneeboard'],
  ['mode-vol', 'Mode vol GPS', 'GPS flight mode'],
  ['mobile', 'Tablette et téléphone', 'Tablet and phone'],
  ['parametres', 'Paramètres', 'Settings'],
  ['incident', 'Signaler un problème', 'Reporting an issue'],
  ['couleurs', "Code couleur de l'interface", 'Interface colour code'],
  ['raccourcis', 'Raccourcis et gestes', 'Shortcuts and gestures'],
];

const read = (lang) => fs.readFileSync(path.join(HELP, lang, 'index.html'), 'utf8');
const headings = (html) => [...html.matchAll(/<h2 id="([^"]+)">([^<]+)<\/h2>/g)].map((m) => [m[1], m[2]]);

for (const [lang, col, appendix] of [['fr', 1, 'Annexe'], ['en', 2, 'Appendix']]) {
  describe(`manuel ${lang}`, () => {
    const html = read(lang);
    test('titres de section numérotés 1 à 19 puis annexes A et B', () => {
      const expected = SECTIONS.map((s, i) => [s[0], i < 19 ? `${i + 1}. ${s[col]}` : `${appendix} ${'AB'[i - 19]}. ${s[col]}`]);
      assert.deepEqual(headings(html), expected);
    });
    test('titre de la page et langue', () => {
      assert.match(html, new RegExp(`<html lang="${lang}">`));
      if (lang === 'fr') assert.match(html, /<title>SKARVEL — Manuel de l'utilisateur<\/title>/);
    });
    test('autonome : aucun script, aucune ressource distante ; chaque image existe', () => {
      assert.ok(!/<script/i.test(html));
      assert.ok(!/<link[^>]+stylesheet/i.test(html));
      const sources = [...html.matchAll(/\ssrc="([^"]+)"/g)].map((m) => m[1]);
      assert.ok(sources.length > 0);
      for (const src of sources) {
        assert.ok(!/^[a-z]+:/i.test(src), src);
        assert.ok(fs.existsSync(path.join(HELP, lang, src)), src);
      }
    });
    test('liens internes vers des ancres existantes', () => {
      const ids = new Set([...html.matchAll(/\sid="([^"]+)"/g)].map((m) => m[1]));
      for (const [, anchor] of html.matchAll(/href="#([^"]+)"/g)) assert.ok(ids.has(anchor), anchor);
    });
  });
}
