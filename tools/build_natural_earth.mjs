// Construit le GeoJSON des pays Natural Earth 1:50m embarqué dans le programme, à partir des
// paquets npm : world-atlas (TopoJSON countries-50m, issu de Natural Earth), converti par
// topojson-client ; codes ISO alpha-2 par i18n-iso-countries (numérique vers alpha-2) ;
// continents par countries-list. Propriétés écrites : NAME, ISO_N3, ISO_A2_EH, ISO_A2 et
// CONTINENT ("-99" quand le code est inconnu, comme Natural Earth ; pas de CONTINENT alors).
// Usage : node tools/build_natural_earth.mjs <fichier de sortie>
import fs from 'node:fs';
import path from 'node:path';
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
const { feature } = require('topojson-client');
const isoCountries = require('i18n-iso-countries');
const { countries, continents } = require('countries-list');
const topology = require('world-atlas/countries-50m.json');

const out = process.argv[2];
if (!out) {
  console.error('usage: build_natural_earth.mjs <sortie.geojson>');
  process.exit(2);
}

// Les positions du TopoJSON sont quantifiées au pas de 0,0036° : 5 décimales ne perdent rien.
const round = (v) => Math.round(v * 1e5) / 1e5;
const roundCoords = (c) => (typeof c[0] === 'number' ? [round(c[0]), round(c[1])] : c.map(roundCoords));

const collection = feature(topology, topology.objects.countries);
const features = collection.features.map((f) => {
  const alpha2 = f.id ? isoCountries.numericToAlpha2(f.id) : undefined;
  const continentCode = alpha2 ? countries[alpha2]?.continent : undefined;
  const properties = {
    NAME: f.properties?.name ?? '',
    ISO_N3: f.id ?? '-99',
    ISO_A2_EH: alpha2 ?? '-99',
    ISO_A2: alpha2 ?? '-99',
  };
  if (continentCode && continents[continentCode]) properties.CONTINENT = continents[continentCode];
  const geometry = f.geometry ? { type: f.geometry.type, coordinates: roundCoords(f.geometry.coordinates) } : null;
  return { type: 'Feature', properties, geometry };
});

const text = JSON.stringify({
  type: 'FeatureCollection',
  name: 'ne_50m_admin_0_countries',
  crs: { type: 'name', properties: { name: 'urn:ogc:def:crs:OGC:1.3:CRS84' } },
  features,
});
fs.mkdirSync(path.dirname(path.resolve(out)), { recursive: true });
if (!fs.existsSync(out) || fs.readFileSync(out, 'utf8') !== text) fs.writeFileSync(out, text);
