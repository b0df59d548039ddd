# Sourced by scripts/test and tests/app/run.sh. The lanes of a test run (a browser file, a group
# of app suites) each on two cores of their own, spread evenly over the cores this run may use.
# A browser's and a webview's worker threads (SwiftShader, llvmpipe, V8, JavaScriptCore) then wait
# for each other on two cores instead of spinning over all of them: measured on 8 cores, three
# browser files together took a fifth less CPU, three app suites a sixth less.
# SKARVEL_TEST_LANE_DIR holds one directory per lane in use, of SKARVEL_TEST_LANE_COUNT; without
# them (a suite run alone) nothing is pinned.

# The cores this process may use, one per line.
usable_cores() {
  local part
  for part in $(sed -n 's/^Cpus_allowed_list:[[:space:]]*//p' /proc/self/status | tr ',' ' '); do
    case $part in *-*) seq "${part%-*}" "${part#*-}" ;; *) echo "$part" ;; esac
  done
}

# lane_take: the number of a lane not in use (now in use), or nothing.
lane_take() {
  local dir=${SKARVEL_TEST_LANE_DIR:-} n=${SKARVEL_TEST_LANE_COUNT:-0} i
  [ -n "$dir" ] && [ "$n" -gt 0 ] || return 0
  for ((i = 0; i < n; i++)); do
    if mkdir "$dir/$i" 2>/dev/null; then echo "$i"; return 0; fi
  done
}
lane_give() { [ -z "$1" ] || rmdir "$SKARVEL_TEST_LANE_DIR/$1" 2>/dev/null || true; }

# lane_cores LANE: the lane's two cores ("2,3"), or nothing with three cores or fewer.
lane_cores() {
  [ -n "$1" ] || return 0
  local cores first
  mapfile -t cores < <(usable_cores)
  [ "${#cores[@]}" -gt 3 ] || return 0
  first=$(( $1 * ${#cores[@]} / SKARVEL_TEST_LANE_COUNT ))
  echo "${cores[first]},${cores[(first + 1) % ${#cores[@]}]}"
}

# lane_run CMD...: CMD on the cores of a lane not in use (on every core when all are in use),
# the lane given back after it; CMD's status.
lane_run() {
  local lane cores rc
  lane=$(lane_take)
  cores=$(lane_cores "$lane")
  if [ -n "$cores" ]; then taskset -c "$cores" "$@"; else "$@"; fi
  rc=$?
  lane_give "$lane"
  return "$rc"
}
