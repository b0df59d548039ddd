// Configuration : adresses construites sur le serveur local, base météo sans barre finale.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import * as config from '../../frontend/src/js/config.js';

test('URL du géoportail via le relais local, paramètres dans l’ordre', () => {
  assert.equal(
    config.IGN_OACI_URL,
    'http://127.0.0.1:14300/ign?apikey=xyz_tile_kp&SERVICE=WMTS&REQUEST=GetTile&VERSION=1.0.0&LAYER=GEOGRAPHICALGRIDSYSTEMS.MAPS.SCAN-OACI&TILEMATRIXSET=PM&TILEMATRIX={z}&TILEROW={y}&TILECOL={x}&STYLE=normal&FORMAT=image/jpeg',
  );
  assert.equal(config.GLYPHS_URL, 'http://127.0.0.1:14300/oaci-fonts/{fontstack}/{range}.pbf');
  assert.equal(config.OTM_URL, 'http://127.0.0.1:14300/otm/{z}/{x}/{y}');
  assert.ok(config.SAT_URL.endsWith('/ArcGIS/rest/services/World_Imagery/MapServer/tile/{z}/{y}/{x}'));
  assert.ok(config.OVERPASS_URL.endsWith('/api/interpreter'));
  assert.equal(config.PX_PER_MM, 300 / 25.4);
});

test('base météo : surcharge sans barres finales, défaut en /weather/v1', () => {
  assert.equal(config.resolveWeatherBaseUrl('https://w.example/weather/v1/'), 'https://w.example/weather/v1');
  assert.equal(config.resolveWeatherBaseUrl('https://w.example/x//'), 'https://w.example/x');
  assert.ok(config.resolveWeatherBaseUrl(undefined).endsWith('/weather/v1'));
  assert.equal(config.WEATHER_DATA_BASE_URL, config.resolveWeatherBaseUrl(undefined));
});
