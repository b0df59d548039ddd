#!/usr/bin/env bash
# IPC figures of the shell in the real WebKitGTK, under Xvfb.
#   bench/ipc/run.sh [BUILD_DIR]
set -euo pipefail
build="$(cd "${1:-$(dirname "$0")/../../build}" && pwd)"
tmp="$(mktemp -d /tmp/skarvel-ipc-bench-XXXXXX)"
trap 'rm -rf "$tmp"' EXIT
mkdir -m 700 "$tmp/run"
export XDG_RUNTIME_DIR="$tmp/run" XDG_DATA_HOME="$tmp/data" XDG_CACHE_HOME="$tmp/cache" XDG_CONFIG_HOME="$tmp/config"
xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- "$build/skarvel-ipc-bench" 2>/dev/null
