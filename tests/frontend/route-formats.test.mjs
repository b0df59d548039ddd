// Formats d'échange : reconnaissance des fichiers d'autres outils, noms libres à l'import,
// export d'une trace par le cœur.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { convertForeignRoute, decodeImportBytes, isForeignRouteFile, NOT_TEXT } from '../../frontend/src/js/model/RouteFormats.js';
import { withFreeNames } from '../../frontend/src/js/route/library/NavFileTransfer.js';
import { exportFlightTrack, setFlightTracksDependencies } from '../../frontend/src/js/storage/FlightTracksManager.js';

describe('isForeignRouteFile', () => {
  const cases = [
    ['plan.gpx', '', true],
    ['PLAN.FPL', '', true],
    ['vol.pln', '', true],
    ['route.kml', '', true],
    ['nav.json', 'SKARVEL_ENC_V1:AAAA', false],
    ['nav.json', '[{"name":"a"}]', false],
    ['sans-extension', '  \n<?xml version="1.0"?><gpx/>', true],
    ['', '[]', false],
  ];
  for (const [name, text, want] of cases) test(`${name || '(vide)'} → ${want}`, () => assert.equal(isForeignRouteFile(name, text), want));
});

describe('decodeImportBytes', () => {
  const latin1 = (text) => Uint8Array.from(text, (c) => c.charCodeAt(0));  // un octet par caractère
  test('GPX déclaré ISO-8859-1 : lu en Latin-1, déclaration récrite en UTF-8', () => {
    const bytes = latin1('<?xml version="1.0" encoding="ISO-8859-1"?><gpx><name>Ch\xe2teau \x96 \xc9tang</name></gpx>');
    assert.equal(decodeImportBytes(bytes), '<?xml version="1.0" encoding="UTF-8"?><gpx><name>Château – Étang</name></gpx>');
  });
  test('XML en UTF-8 (avec ou sans BOM) gardé tel quel', () => {
    const text = '<?xml version="1.0"?><gpx><name>Château</name></gpx>';
    const bytes = new TextEncoder().encode(text);
    assert.equal(decodeImportBytes(bytes), text);
    assert.equal(decodeImportBytes(Uint8Array.of(0xef, 0xbb, 0xbf, ...bytes)), text);
  });
  test('XML sans déclaration d\'encodage avec un octet Latin-1 : refusé', () => {
    assert.throws(() => decodeImportBytes(latin1('<gpx><name>Ch\xe2teau</name></gpx>')), (err) => err.message === NOT_TEXT);
  });
  test('fichier de navigation (JSON) lu en UTF-8 comme avant', () => {
    assert.equal(decodeImportBytes(new TextEncoder().encode('[{"name":"Étang"}]')), '[{"name":"Étang"}]');
  });
});

describe('withFreeNames', () => {
  test('un nom pris devient « nom (2) », puis « nom (3) »', () => {
    const list = [{ name: 'LFPN-LFOB' }, { name: 'LFPN-LFOB (2)' }];
    const out = withFreeNames(list, [{ name: 'LFPN-LFOB' }, { name: 'Autre' }, { name: 'Autre' }]);
    assert.deepEqual(out.map((d) => d.name), ['LFPN-LFOB (3)', 'Autre', 'Autre (2)']);
    assert.equal(list.length, 2);
  });
});

describe('convertForeignRoute', () => {
  test('passe le texte et le nom au cœur et rend ses navigations', async () => {
    const calls = [];
    const api = { invoke: async (cmd, args) => { calls.push([cmd, args]); return [{ name: 'X', points: [] }]; } };
    const list = await convertForeignRoute(api, 'a.gpx', '<gpx/>');
    assert.deepEqual(calls, [['route_import', { content: '<gpx/>', fileName: 'a.gpx' }]]);
    assert.equal(list[0].name, 'X');
  });
  test('la phrase du cœur remonte telle quelle', async () => {
    const api = { invoke: async () => { throw 'Fichier XML illisible ou tronqué.'; } };
    await assert.rejects(convertForeignRoute(api, 'a.gpx', '<gpx'), (err) => err === 'Fichier XML illisible ou tronqué.');
  });
});

describe('exportFlightTrack', () => {
  test('le document entier du vol part vers track_export au format choisi', async () => {
    const doc = { id: 'trk-1', name: 'LFPN → LFOB', startedAt: 1, points: { t: [0] } };
    const calls = [];
    setFlightTracksDependencies({
      hasDb: () => true, get: async (id) => (id === doc.id ? doc : null),
      bridge: () => ({ invoke: async (cmd, args) => { calls.push([cmd, args]); return true; } }),
    });
    assert.equal(await exportFlightTrack('trk-1', 'igc'), true);
    assert.deepEqual(calls, [['track_export', { format: 'igc', track: doc }]]);
    await assert.rejects(exportFlightTrack('absent', 'gpx'));
    setFlightTracksDependencies();
  });
});
