// Pose les données d'essai du fond aéronautique dans un dossier DATA (fond mondial d'une tuile,
// glyphes, relief mondial réduit des rendus ETOPO5 du banc d'essai lancé un instant sur 14300).
//   node tests/app/basemap_data.mjs <dossier DATA>      (banc : $SKARVEL_TESTHOST ou build/)
import { startTestHost } from '../e2e/harness.mjs';
import { installBasemapFixtures, installRenderedWorldRelief } from '../e2e/basemap-fixtures.mjs';

const dataDir = process.argv[2];
if (!dataDir) {
  console.error('usage: basemap_data.mjs <dossier DATA>');
  process.exit(2);
}
installBasemapFixtures(dataDir);
const host = await startTestHost({ serverPort: 14300 });
try {
  await installRenderedWorldRelief(dataDir, host.serverUrl);
} finally {
  await host.stop();
}
