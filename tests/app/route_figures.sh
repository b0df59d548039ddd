#!/usr/bin/env bash
# app-suite
# Chiffres de la route dans le programme réel (WebKitGTK sous Xvfb, pilote d'essai) :
# - une navigation enregistrée, rouverte au démarrage, montre ses repères de minutes et ses
#   cases de cap sans que la carte ait bougé ;
#   tests/app/route_figures.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/../.."
NAME=route_figures
. tests/app/testhost_prologue.sh "$@"
# shellcheck source=tests/app/session.sh
. tests/app/session.sh
# shellcheck source=tests/app/probe.sh
. tests/app/probe.sh

data="$XDG_DATA_HOME/fr.skarvel.vfr/data"
check "les données d'essai du fond OACI sont posées" \
  unshare -rn sh -c 'ip link set lo up 2>/dev/null; exec node tests/app/basemap_data.mjs "$0"' "$data"
check "la navigation d'essai est enregistrée" \
  unshare -rn sh -c 'ip link set lo up 2>/dev/null; exec node tests/app/plan_markers_nav.mjs sans'
probe_start
check "la navigation est rouverte" \
  probe_quiet_wait 60 "const { state } = await import('./src/js/state.js'); return state.routePoints.length === 3"
probe_eval "const M = await import('./src/js/map/MapManager.js'); return await M.setMapSource('aip')"
sleep 3
probe_stop
probe_start relance
check "la navigation est rouverte après la relance" \
  probe_quiet_wait 60 "const { state } = await import('./src/js/state.js'); return state.routePoints.length === 3"
probe_eval "return (await import('./src/js/state.js')).state.mapSource"
probe_eval "const gl = await import('./src/js/map/VectorGLRenderer.js');
  const map = (await import('./src/js/state.js')).state.map.getMaplibreMap();
  const { state } = await import('./src/js/state.js');
  const c = document.createElement('canvas'); c.width = 40; c.height = 20; const g = c.getContext('2d'); g.fillStyle = '#f0f'; g.fillRect(0, 0, 40, 20);
  const feats = state.routePoints.map((p) => ({ type: 'Feature', properties: { _labelImg: 'zz-test', _angle: 0 }, geometry: { type: 'Point', coordinates: [p.lng, p.lat] } }));
  gl.setSourceData('route-tick-lbl', { type: 'FeatureCollection', features: feats });
  await new Promise((r) => setTimeout(r, 1500));
  gl.updateRouteImages([{ name: 'zz-test', image: c, options: { pixelRatio: 1 } }]);
  await new Promise((r) => setTimeout(r, 3000));
  return [map.hasImage('zz-test'), map.queryRenderedFeatures({ layers: ['route-tick-icon'] }).length].join(' ')"
probe_shot "$art/restart.png"
probe_stop
finish
