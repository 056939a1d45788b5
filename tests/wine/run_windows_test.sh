#!/usr/bin/env bash
# scripts/run-windows on the sample machine, with the tests' tool recorder
# as its status monitor: two launches and a /cmds in one call. The tool's
# record holds both starts, the component's record the printer's two
# commands, the log the runs, each said with its place in the prefix; and
# the kept wineserver and the daemon are gone at the end.
#   run_windows_test.sh ROOT WORK
set -uo pipefail
root=$1 work=$2
rm -rf "$work"
tool='C:\Windows\System32\spool\drivers\x64\3\Status Monitor\statusmon.exe'
output=$(PA_WINDOWS_BUILT=1 PA_WINDOWS_WORK=$work "$root/scripts/run-windows" --recorder "$tool" \
  "$root/examples/machine" '/setkey:Office Laser,KEY-1' -- /launch:KEY-1,Status -- /launch:KEY-1,Status \
  -- '/cmds:Office Laser' 2>&1)
status=$?
failed=0
expect() {
  if ! grep -qF -- "$1" <<<"$output"; then
    echo "missing: $1"
    failed=1
  fi
}
[ $status -eq 0 ] || { echo "exit code $status"; failed=1; }
expect "=== agent.exe /launch:KEY-1,Status"
expect "CreateProcessAsUserW started it 2 times"
expect "Status Monitor\\statusmon-record.txt"
expect "$work/wine-prefix/drive_c/windows/system32/spool/drivers/x64/3/Status Monitor/statusmon-record.txt"
expect "  start: 2"
expect "  argument: Office Laser"
expect "  command 4 Example Laser Driver report toner KEY-1"
expect "C:\\ProgramData\\PrintAgent\\events.log"
expect "] printer found: 'Office Laser'"
[ "$(grep -c '^  start: ' <<<"$output")" -eq 2 ] || { echo "not two records"; failed=1; }
if WINEPREFIX=$work/wine-prefix wineserver -k 2>/dev/null; then
  echo "the script left its wineserver running"
  failed=1
fi
[ -e "$work/cups/cupsd.pid" ] && { echo "the script left its CUPS daemon running"; failed=1; }
[ $failed -eq 0 ] || echo "$output"
exit $failed
