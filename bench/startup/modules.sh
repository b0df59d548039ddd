#!/usr/bin/env bash
# ES modules the real program fetches at start: the program (build/skarvel-probe, empty map, fresh
# folders) is started, its disclaimer accepted, and once start-up is over (the page's
# "skarvel:map-ready" mark, then nothing new served for 3 s) the ES modules under src/js/ that the
# app scheme served are listed (the probe's record: WebKit keeps no resource timing for the custom
# scheme); their sizes are those of the files in frontend/ (the embedded table).
# Prints the count and total size, then one line per module when VERBOSE=1.
#   bench/startup/modules.sh [BUILD_DIR] [FRONTEND_DIR]
set -euo pipefail
cd "$(dirname "$0")/../.."
BIN="$(cd "${1:-build}" && pwd)/skarvel"
front="$(cd "${2:-frontend}" && pwd)"
if [ -z "${SKARVEL_IN_XVFB:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1600x1000x24" env SKARVEL_IN_XVFB=1 "$0" "$@"
fi
NAME=startup_modules
. tests/app/session.sh
. tests/app/probe.sh

probe_start >/dev/null
probe_quiet_wait 120 "return performance.getEntriesByName('skarvel:map-ready').length > 0" ||
  { echo "start-up did not finish" >&2; exit 1; }
probe_served_settle
probe_served | python3 -c '
import json, os, sys
front = sys.argv[1]
served = [p.split("?")[0] for p in json.load(sys.stdin)]
paths = sorted({p for p in served if p.startswith("/src/js/") and p.endswith(".js") and not p.startswith("/src/js/lib/")})
sizes = {p: os.path.getsize(os.path.join(front, p.lstrip("/"))) for p in paths}
print(f"modules at start: {len(paths)}, {sum(sizes.values()) / 1024:.0f} KiB (src/js, libraries apart)")
if os.environ.get("VERBOSE") == "1":
    for p in sorted(paths): print(f"{sizes[p]:8d} {p}")
' "$front"
probe_stop
