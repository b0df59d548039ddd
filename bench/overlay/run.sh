#!/usr/bin/env bash
# Aeronautical overlay load and pan frame times in Chromium, loopback only (see run.mjs).
#   bench/overlay/run.sh [VERTICES] [SECONDS]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
if [ "$(id -u)" = 0 ]; then flags=-n; else flags=-rn; fi
exec unshare $flags sh -c 'ip link set lo up && exec node "$0" "$@"' "$here/run.mjs" "$@"
