#!/usr/bin/env bash
# wine-run on a fresh prefix that several test programs reach at once: the
# prefix is made once, and no program starts before it is whole (wineboot
# returned and the server it started ended). Wine's own programs are stood
# in for by recorders on PATH, so the order is the test's, not the clock's.
# Usage: wine_run_test.sh WINE_RUN
set -u
wine_run=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/wine-run-test.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin"
log=$work/calls.log
export PA_TEST_LOG=$log

# wineboot makes the prefix's folders but, like Wine's, leaves the registry
# files to the server, which here never writes them.
cat > "$work/bin/wineboot" <<'STUB'
#!/usr/bin/env bash
echo "boot start" >> "$PA_TEST_LOG"
mkdir -p "$WINEPREFIX/drive_c"
# Long enough that the other programs arrive while the prefix is made.
for _ in $(seq 250); do [ -f "$WINEPREFIX/../arrived" ] && break; sleep 0.02; done
echo "boot end" >> "$PA_TEST_LOG"
STUB
cat > "$work/bin/wineserver" <<'STUB'
#!/usr/bin/env bash
[ "${1:-}" = -w ] && echo "server ended" >> "$PA_TEST_LOG"
exit 0
STUB
cat > "$work/bin/wine" <<'STUB'
#!/usr/bin/env bash
if grep -q "server ended" "$PA_TEST_LOG"; then echo "run $*" >> "$PA_TEST_LOG"; else echo "EARLY $*" >> "$PA_TEST_LOG"; fi
STUB
chmod +x "$work/bin/"*
export PATH=$work/bin:$PATH

prefix=$work/prefix
pids=()
for i in 1 2 3 4 5 6; do
  "$wine_run" "$prefix" program$i.exe &
  pids+=($!)
done
: > "$work/arrived"
wait "${pids[@]}"
"$wine_run" "$prefix" later.exe

failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }
boots=$(grep -c "^boot start" "$log")
[ "$boots" -eq 1 ] || fail "the prefix was made $boots times, not once"
grep -q "^EARLY" "$log" && fail "a program started before the prefix was whole: $(grep '^EARLY' "$log" | tr '\n' ' ')"
runs=$(grep -c "^run " "$log")
[ "$runs" -eq 7 ] || fail "$runs of 7 programs ran"
[ "$failures" -eq 0 ] || { cat "$log"; exit 1; }
echo "the prefix made once, by one of six programs; each program started after it was whole"
