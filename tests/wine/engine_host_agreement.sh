#!/usr/bin/env bash
# engine-host.exe with engine.dll under Wine prints what the linux
# engine-host prints for the same arguments: the feature probe, the report
# and parameter documents, and applying documents back (one accepted, one
# refused), with the exit codes. The Windows program writes its text with the
# platform's line ends (CR LF); they are compared as lines.
#
# Usage: engine_host_agreement.sh LINUX_ENGINE_HOST WINE_RUN... ENGINE_HOST_EXE
# Exits 77 (skipped) when the linux build is not there to compare with.
set -uo pipefail
linux=$1; shift
windows=("$@")
if [ ! -x "$linux" ]; then
  echo "no linux engine-host at $linux: build the linux preset first to compare"
  exit 77
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/engine-host-agreement.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/linux" "$work/windows"
status=0

# compare NAME ARGS...: runs both in folders of their own (relative file
# names then read the same on both) and compares output and exit code.
compare() {
  local name=$1; shift
  (cd "$work/linux" && "$linux" "$@" >"$name.out" 2>"$name.err"; echo "exit $?" >>"$name.out")
  (cd "$work/windows" && "${windows[@]}" "$@" 2>"$name.err" | tr -d '\r' >"$name.out"; echo "exit ${PIPESTATUS[0]}" >>"$name.out")
  if diff -u "$work/linux/$name.out" "$work/windows/$name.out" >"$work/$name.diff"; then
    echo "same: $name ($(grep -c '' "$work/linux/$name.out") lines)"
  else
    echo "DIFFERENT: $name (linux, then Wine):"
    cat "$work/$name.diff"
    status=1
  fi
}

documents=(--feature 1 --feature 2 --entry "Tray 1" --entry "Tray 2" --third-text "Office Laser"
           --second-text "Example Laser Driver" --context-text2 "engine-host under Wine" --offer 1 --offer 2
           --selection 17 --variant --fragment '<Toner level="80"/>' --component-entry "Toner=80 percent"
           --state 3,Warming)
compare probe-report-params "${documents[@]}" --params-file params.xml probe report params
compare failed-requests --feature 1 --outcome failed --mode Dual --item 7 probe report params
compare no-features --mode Secondary --timeout 1500 report params

for side in linux windows; do
  sed 's|<Timeout>20000</Timeout>|<Timeout>4500</Timeout>|' "$work/$side/params.xml" >"$work/$side/edited.xml"
  sed 's|<Mode>Primary</Mode>|<Mode>Secondary</Mode>|' "$work/$side/params.xml" >"$work/$side/refused.xml"
  printf '<Parameters><Mode>' >"$work/$side/broken.xml"
done
if ! cmp -s "$work/linux/params.xml" <(tr -d '\r' <"$work/windows/params.xml"); then
  echo "DIFFERENT: the saved parameter documents"
  diff -u "$work/linux/params.xml" "$work/windows/params.xml"
  status=1
fi
# Every document the DLL wrote here, read by a namespace-aware reader (as
# Python's minidom and the platform's own XML readers are): each starts at
# its XML declaration and ends before engine-host's "report:" or "params:"
# line.
if ! python3 - "$work"/windows/*.out <<'PY'
import sys
import xml.dom.minidom

count = 0
for name in sys.argv[1:]:
    document = None
    for line in open(name, encoding="utf-8"):
        if line.startswith("<?xml"):
            document = []
        if document is not None:
            if line.startswith(("report:", "params:")):
                xml.dom.minidom.parseString("".join(document).encode("utf-8"))
                count += 1
                document = None
            else:
                document.append(line)
print(f"read by a namespace-aware reader: {count} documents")
sys.exit(0 if count else 1)
PY
then
  echo "FAILED: a document that a namespace-aware reader refuses, or none at all"
  status=1
fi
compare apply-edited --feature 1 --feature 2 apply edited.xml params
compare apply-refused --feature 1 --feature 2 apply refused.xml
compare apply-broken --feature 1 apply broken.xml
exit $status
