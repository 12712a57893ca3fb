#!/usr/bin/env bash
# Host CPU per second of wall time, for 1 and 8 viewers, on an idle screen and
# on an xterm scrolling 50 lines a second. The host is `nuvroapp --headless
# --share` on a private Xvfb; its CPU time comes from the scheduler's
# per-thread accounting (/proc/PID/task/*/schedstat).
#   bench/host_cpu.sh [SECONDS]   (default 10 s of measurement per row)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps
measure=${1:-10}

cmake -S . -B build-rel -G Ninja -DCMAKE_BUILD_TYPE=Release -DNUVRO_TESTS=OFF >/dev/null
cmake --build build-rel --target nuvroapp bench_viewer >/dev/null

work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

Xvfb -displayfd 4 -screen 0 1280x800x24 -nolisten tcp 4>"$work/display" &
pids+=($!)
for _ in $(seq 50); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=":$(head -n1 "$work/display")"

port=$((20000 + RANDOM % 20000))
echo secret >"$work/pw"
app=build-rel/gui/nuvroapp
"$app" --headless --data-dir "$work" --add-share-account bench --password-file "$work/pw" \
  --computer-name bench --port "$port" >/dev/null
# CPU time in nanoseconds, summed over the process's threads. The scheduler's
# own count (schedstat) is exact; utime/stime in /proc/PID/stat are sampled at
# the clock tick and overcharge a process that wakes on a 10 ms timer.
cpu_ns() { cat /proc/"$1"/task/*/schedstat 2>/dev/null | awk '{s += $1} END {printf "%.0f\n", s}'; }

printf '%-8s %-8s %12s %10s %12s\n' workload viewers "host CPU %" updates "kB/s"
for workload in idle xterm; do
  load=""
  if [ "$workload" = xterm ]; then
    xterm -geometry 200x60+0+0 -e sh -c \
      'i=0; while :; do i=$((i+1)); echo "line $i of a scrolling terminal, fifty lines a second"; sleep 0.02; done' &
    load=$!
    pids+=("$load")
    sleep 1
  fi
  for viewers in 1 8; do
    "$app" --headless --data-dir "$work" --share >"$work/host.log" 2>&1 &
    host=$!
    pids+=("$host")
    sleep 1
    build-rel/bench/bench_viewer 127.0.0.1 "$port" bench "$work/pw" "$viewers" $((measure + 3)) \
      >"$work/viewer.out" &
    viewer=$!
    sleep 3  # log-in and the first full picture
    t0=$(cpu_ns "$host")
    sleep "$measure"
    t1=$(cpu_ns "$host")
    wait "$viewer" || true
    kill "$host"; wait "$host" 2>/dev/null || true
    read -r _ _ _ _ _ updates _ bytes <"$work/viewer.out" || { updates=0; bytes=0; }
    awk -v w="$workload" -v v="$viewers" -v d=$((t1 - t0)) -v s="$measure" \
      -v u="$updates" -v b="$bytes" \
      'BEGIN { printf "%-8s %-8d %12.1f %10d %12.1f\n", w, v, 100 * d / 1e9 / s, u, b / 1024 / (s + 3) }'
  done
  [ -n "$load" ] && kill "$load" 2>/dev/null || true
done
