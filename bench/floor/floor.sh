# Shared by bench/memory/run.sh and bench/startup/run.sh: the floor (build/skarvel-floor) and the
# local server its page reads the base map from. The floor has no server of its own: the test
# host serves the same data folder on 14300 (outside the floor's figures; the program's server
# is inside the program's). Source it after `build` and `here` are set.
floor_bin="$build/skarvel-floor"
floor_front="$here/../../frontend"
floor_page="$here/../floor/page"
floor_host_pid=""

# Builds the floor when it is missing (it is not part of the default build).
floor_ensure() {
  [ -x "$floor_bin" ] || ninja -C "$build" skarvel-floor >/dev/null 2>&1 || true
  [ -x "$floor_bin" ] || { echo "floor: build/skarvel-floor missing (ninja -C build skarvel-floor)" >&2; return 1; }
}

# floor_serve DIR STATUS_FILE: the test host on 14300 with XDG folders under DIR (its data folder
# as the program's), and the data status it answers written to STATUS_FILE.
floor_serve() {
  local dir=$1 out=$2 port="" i
  mkdir -p "$dir/data" "$dir/cache" "$dir/config" && mkdir -p -m 700 "$dir/run"
  XDG_DATA_HOME="$dir/data" XDG_CACHE_HOME="$dir/cache" XDG_CONFIG_HOME="$dir/config" XDG_RUNTIME_DIR="$dir/run" \
    "$build/skarvel-testhost" --port 0 --server-port 14300 > "$dir/host.out" 2> "$dir/host.err" &
  floor_host_pid=$!
  for ((i = 0; i < 300; i++)); do
    port=$(sed -n 's|.*testhost ready on http://127\.0\.0\.1:\([0-9]*\).*|\1|p' "$dir/host.out" "$dir/host.err" | head -n1)
    [ -n "$port" ] && break
    sleep 0.1
  done
  [ -n "$port" ] || { echo "floor: the test host did not start" >&2; return 1; }
  curl -s -X POST -H 'Content-Type: application/json' -d '{}' \
    "http://127.0.0.1:$port/__ipc/get_oaci_data_status" > "$out" || { echo "floor: no data status" >&2; return 1; }
}

floor_unserve() {
  [ -n "$floor_host_pid" ] && { kill "$floor_host_pid" 2>/dev/null; wait "$floor_host_pid" 2>/dev/null; }
  floor_host_pid=""
}

# floor_start STATUS_FILE LOG: the floor in the background (pid in floor_pid), console in LOG.
floor_start() {
  "$floor_bin" --root "$floor_front" --page "$floor_page" --status "$1" > "$2" 2>&1 &
  floor_pid=$!
}

# floor_scenario DIR QUERY LOG [EXTRA_JSON]: the floor page's interactions (floor.js: toggle=…,
# draw=…) over the data folder DIR/data (the test host on 14300, in a network namespace of its
# own so that no other 14300 is met), until its "[floor] fin" line (at most 10 minutes); the
# page's lines in LOG.
floor_scenario() {
  local dir=$1 query=$2 log=$3 extra=${4:-}
  floor_ensure || return 1
  build="$build" here="$here" dir="$dir" query="$query" log="$log" extra="$extra" \
    unshare -rn bash -c '
    ip link set lo up 2>/dev/null
    . "$here/../floor/floor.sh"
    floor_serve "$dir" "$dir/status.json" || exit 1
    "$floor_bin" --root "$floor_front" --page "$floor_page" --status "$dir/status.json" \
      ${extra:+--extra "$extra"} --scenario "$query" > "$log" 2>&1 &
    pid=$!
    for ((i = 0; i < 6000; i++)); do grep -q "\[floor\] fin" "$log" && break; kill -0 $pid 2>/dev/null || break; sleep 0.1; done
    kill $pid 2>/dev/null; wait $pid 2>/dev/null
    floor_unserve'
}
