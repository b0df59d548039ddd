// Enregistre une navigation d'essai (trois points près de Marseille, vue fixée) dans la base du
// programme par le banc d'essai lancé un instant avec les dossiers XDG courants, pour que le
// programme la rouvre au démarrage.
//   node tests/app/plan_markers_nav.mjs <avec|sans>   (avec : contraintes d'altitude enregistrées)
//   banc : $SKARVEL_TESTHOST ou build/skarvel-testhost
import { spawn } from 'node:child_process';
import { serializeRoute, buildNavDocument } from '../../frontend/src/js/route/library/navDocument.js';
import { testHostPath, testHostAddress } from '../e2e/harness.mjs';
import { distNM } from '../../frontend/src/js/utils/geo.js';

export const ROUTE = [
  { lat: 43.44, lng: 5.21, name: 'LFML' },
  { lat: 43.75, lng: 5.75, name: 'P1' },
  { lat: 43.55, lng: 6.3, name: 'LFMC' },
];
const withPlan = process.argv[2] === 'avec';
const first = distNM(ROUTE[0], ROUTE[1]);
const total = first + distNM(ROUTE[1], ROUTE[2]);
const constraints = withPlan
  ? [
    { id: 'route_start_altitude', distanceNm: 0, altitudeFt: 100 },
    { id: 'route_initial_segment_altitude', distanceNm: first, altitudeFt: 4500 },
    { id: 'route_end_altitude', distanceNm: total, altitudeFt: 200 },
  ]
  : [];
const route = serializeRoute({
  routePoints: ROUTE,
  verticalPlan: { climbRateFpm: 500, descentRateFpm: 500, constraints, alternateConstraint: null },
}, { center: { lat: 43.6, lng: 5.75 }, zoom: 9 });
const nav = buildNavDocument({ id: 'nav_plan_markers', name: 'Repères du plan', date: new Date().toISOString(), sortOrder: 0 }, route);

const child = spawn(testHostPath(), ['--port', '0', '--server-port', '0'], { stdio: ['ignore', 'pipe', 'inherit'] });
try {
  const url = await testHostAddress(child, { timeoutMs: 30000 });
  const res = await (await fetch(`${url}/__ipc/db_put_navigation`, {
    method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ nav }),
  })).json();
  if (Object.hasOwn(res, 'err')) throw new Error(`écriture refusée : ${JSON.stringify(res.err)}`);
} finally {
  child.kill('SIGTERM');
}
