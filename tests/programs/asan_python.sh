#!/usr/bin/env bash
# Runs a Python program with AddressSanitizer's runtime preloaded, so that
# it can load a library of the sanitizers' build, with the leak check on.
# Python keeps some of its own memory to its end, which the check reports
# as well: a leak fails the run only when its allocation went through the
# library (a frame of its stack lies in it or in the sources). Any other
# sanitizer report ends the program with a failure, which this passes on.
# Usage: asan_python.sh RUNTIME LIBRARY-FILE-NAME SOURCE-FOLDER PYTHON ARGS...
set -u
runtime=$1 library=$2 sources=$3
shift 3
log=$(mktemp)
trap 'rm -f "$log"' EXIT
LD_PRELOAD=$runtime ASAN_OPTIONS="detect_leaks=1:${ASAN_OPTIONS:-}" LSAN_OPTIONS="exitcode=0:${LSAN_OPTIONS:-}" \
  "$@" 2>"$log"
status=$?
# The leak reports whose stacks name the library, each whole.
leaks=$(awk -v library="$library" -v sources="$sources/" '
  /^(Direct|Indirect) leak of / { block = $0; inside = 1; ours = 0; next }
  inside && /^$/ { if (ours) print block "\n"; inside = 0; next }
  inside { block = block "\n" $0; if (index($0, library) || index($0, sources)) ours = 1 }
  END { if (inside && ours) print block }' "$log")
if [ -n "$leaks" ]; then
  cat "$log" >&2
  echo "asan_python.sh: the library leaks:" >&2
  echo "$leaks" >&2
  exit 1
fi
# The program's own standard error, without Python's own leaks.
awk '/^=+$/ { next } /^==[0-9]+==ERROR: LeakSanitizer/ { skip = 1 } !skip { print } /^SUMMARY: AddressSanitizer: [0-9]+ byte/ { skip = 0 }' "$log" >&2
exit $status
