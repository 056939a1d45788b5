#!/usr/bin/env bash
# The Windows deliverable is a 64-bit GUI-subsystem program whose only DLL
# dependencies are the system's own; with --console, a console-subsystem one.
# Usage: check_pe.sh [--console] OBJDUMP FILE [ALLOWED_DLL...]
set -u
subsystem=2 kind=GUI
if [ "${1:-}" = --console ]; then subsystem=3 kind=console; shift; fi
objdump=$1 file=$2; shift 2
allowed=("$@")
headers=$("$objdump" -p "$file") || { echo "cannot read $file"; exit 1; }
grep -q "^Magic.*020b" <<<"$headers" || { echo "$file is not PE32+"; exit 1; }
grep -qE "^Subsystem[[:space:]]+0*$subsystem[[:space:]]" <<<"$headers" || { echo "$file is not a $kind-subsystem program"; exit 1; }
status=0
while read -r dll; do
  ok=no
  for name in "${allowed[@]}"; do
    if [ "${dll,,}" = "${name,,}" ]; then ok=yes; fi
  done
  if [ $ok = no ]; then echo "unexpected DLL dependency: $dll"; status=1; fi
done < <(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$headers")
exit $status
