#!/usr/bin/env bash
# How many log entries survive when agents write at once: starts AGENTS
# log_writer programs together, each writing ENTRIES entries as an agent's
# run would (in the agents' turns, deny-write sharing, one wait a run), and
# counts the entries that reached the file. The test run holds a smaller
# case (tests/agent/log_agents_at_once_test.cpp); this one takes any size
# and tells the time.
# Usage: log_contention.sh linux BUILD_DIR [AGENTS [ENTRIES]]
#        log_contention.sh windows BUILD_DIR [AGENTS [ENTRIES]]   (under Wine)
set -u
target=$1 build=$(realpath "$2") agents=${3:-40} entries=${4:-65}
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
words=()
for ((e = 1; e <= entries; ++e)); do words+=("entry-$e"); done

if [ "$target" = linux ]; then
  machine=$(mktemp -d)
  trap 'rm -rf "$machine"' EXIT
  cp -r "$root/examples/machine/." "$machine/"
  log="$machine/drives/c/ProgramData/PrintAgent/events.log"
  run() { SIMWIN_MACHINE=$machine "$build/tests/agent/log_writer" "${words[@]}"; }
else
  prefix="$build/log-contention-prefix"
  writer="$build/tests/agent/log_writer.exe"
  "$root/cmake/wine-run" "$prefix" "$writer" "prefix ready" >/dev/null 2>&1
  log="$prefix/drive_c/ProgramData/PrintAgent/events.log"
  mkdir -p "$(dirname "$log")"
  run() { "$root/cmake/wine-run" "$prefix" "$writer" "${words[@]}"; }
  # One wineserver for all of them, started before the clock runs.
  WINEPREFIX=$prefix wineserver -p 30
fi
: > "$log"

start=$(date +%s%N)
pids=()
for ((a = 0; a < agents; ++a)); do
  run >/dev/null 2>&1 &
  pids+=($!)
done
for pid in "${pids[@]}"; do wait "$pid"; done
took=$(( ($(date +%s%N) - start) / 1000000 ))

written=$(grep -c '] entry-' "$log")
wanted=$((agents * entries))
lost=$((wanted - written))
echo "$target: $agents agents x $entries entries: $written of $wanted written, $lost lost" \
  "($(awk -v l=$lost -v w=$wanted 'BEGIN { printf "%.2f", 100 * l / w }')%), ${took} ms"
[ "$target" = windows ] && WINEPREFIX=$prefix wineserver -k
exit 0
