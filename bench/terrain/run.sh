#!/usr/bin/env bash
# Cursor elevation benchmark (Chromium against the test host, loopback only).
#   bench/terrain/run.sh [BUILD_DIR]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "${1:-$here/../../build}" && pwd)"
netns_flags() { if [ "$(id -u)" = 0 ]; then printf '%s' -n; else printf '%s' -rn; fi; }
export SKARVEL_TESTHOST="$build/skarvel-testhost"
exec unshare $(netns_flags) sh -c 'ip link set lo up && exec node "$0"' "$here/cursor_elevation.mjs"
