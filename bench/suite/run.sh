#!/usr/bin/env bash
# The whole test command as CI runs it: a fresh clone of this repository's HEAD, its `.ci/run`
# (setup, build with the shared compiler cache, every test phase), timed on every core and then
# pinned to two (`taskset -c 0,1`), each run in a clone of its own.
#   bench/suite/run.sh [all|2|both]     (default both)
# Prints, per run: the load average before and after, setup and build seconds, the seconds of
# each phase and of the side-by-side stages, the test phases' total, the whole run and its final
# "N passed, N failed" line. KEEP=1 keeps the clones and logs (under $TMPDIR). Run it on a quiet
# machine: the figures mean nothing beside other builds or tests.
set -uo pipefail
repo="$(cd "$(dirname "$0")/../.." && pwd)"
which=${1:-both}
case "$which" in all | 2 | both) ;; *) echo "usage: $0 [all|2|both]" >&2; exit 2 ;; esac
tmp="$(mktemp -d "${TMPDIR:-/tmp}/skarvel-suite-bench.XXXXXX")"
[ -n "${KEEP:-}" ] || trap 'rm -rf "$tmp"' EXIT
head=$(git -C "$repo" rev-parse HEAD)
[ -z "$(git -C "$repo" status --porcelain --untracked-files=no)" ] || echo "[bench] uncommitted changes are not in the clone (HEAD ${head:0:12})"

run_one() {  # run_one LABEL [taskset -c 0,1]
  local label=$1; shift
  local dir="$tmp/$label" log="$tmp/$label.log" t0 rc
  git clone --quiet --no-hardlinks "$repo" "$dir" && git -C "$dir" checkout --quiet "$head" || return 1
  echo "== $label: $(cd "$dir" && "$@" nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg) before"
  t0=$SECONDS
  (cd "$dir" && "$@" .ci/run) > "$log" 2>&1
  rc=$?
  echo "   load $(cut -d' ' -f1-3 /proc/loadavg) after; whole run $((SECONDS - t0)) s (status $rc)"
  # The closing summary of scripts/test: setup and build, phases, stages, tests total, last line.
  awk '{ line[NR] = $0 } /^$/ { s = NR } END { for (i = s + 1; i <= NR; i++) print "   " line[i] }' "$log"
  grep -E '^\[test\] ' "$log" | sed 's/^/   /'
  [ -n "${KEEP:-}" ] && echo "   log: $log"
  return $rc
}

status=0
if [ "$which" != 2 ]; then run_one all-cores || status=1; fi
if [ "$which" != all ]; then run_one two-cores taskset -c 0,1 || status=1; fi
exit $status
