# Sourced by scripts/check-windows and scripts/run-windows (not run on its
# own): the Windows build under Wine against a packager's machine folder
# (the layout of examples/machine/). A private CUPS daemon backs Wine's
# spooler (the machine's own CUPS is left alone), the Wine prefix is the
# script's own, and one wineserver is kept for the script's whole life, so
# that each Wine program starts in a tenth of a second instead of seconds;
# the server and the daemon are ended when the script ends.
#
#   windows_machine_start WORK TARGET...   build the targets, start CUPS, the prefix and its server
#                                          in the folder WORK
#   windows_machine_install MACHINE [FIXTURE OPTION...]
#                                          install the machine (spooler-fixture), agent.exe at modulePath
#   windows_machine_host_path 'C:\...'     the host path of a Windows path of the prefix
#
# After the start: $windows_root, $windows_build, $windows_prefix and the
# array windows_wine (wine-run with the daemon's socket and the prefix).
# After the install: $windows_installed (what the fixture said),
# $windows_agent (agent.exe's Windows path) and $windows_component_record.
# Exit code 3 from either when the machine cannot be set up.

windows_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
windows_build=$windows_root/build/windows

windows_machine_stop() {
  if [ -n "${windows_prefix:-}" ] && [ -f "$windows_prefix/.wine-run-ready" ]; then
    WINEPREFIX=$windows_prefix wineserver -k >/dev/null 2>&1
  fi
  [ -n "${windows_cups:-}" ] && bash "$windows_root/cmake/cupsd-fixture" stop "$windows_cups" >/dev/null 2>&1
  return 0
}

windows_machine_start() {
  local work=$1
  shift
  # PA_WINDOWS_BUILT=1: the targets are built already (the script's own test
  # runs it from within the build).
  if [ "${PA_WINDOWS_BUILT:-}" != 1 ]; then
    "$windows_root/scripts/setup" || exit 3
    if [ ! -f "$windows_build/CMakeCache.txt" ]; then
      cmake --preset windows -S "$windows_root" >/dev/null || exit 3
    fi
    cmake --build --preset windows -j "$(nproc 2>/dev/null || echo 2)" --target "$@" >/dev/null || exit 3
  fi
  windows_prefix=$work/wine-prefix
  windows_cups=$work/cups
  trap windows_machine_stop EXIT
  bash "$windows_root/cmake/cupsd-fixture" start "$windows_cups" >/dev/null || exit 3
  windows_wine=("$windows_root/cmake/wine-run" --cups "$windows_cups/cups.sock" "$windows_prefix")
  if [ ! -f "$windows_prefix/.wine-run-ready" ]; then
    echo "(a new Wine prefix in $windows_prefix: the first start takes a while)" >&2
    # wine-run makes the prefix once its server has ended: before one is kept.
    "${windows_wine[@]}" cmd.exe /c exit 0 </dev/null >/dev/null 2>&1
  fi
  # A server still there from an earlier program is let end first: only a
  # new one can be made persistent.
  if ! WINEPREFIX=$windows_prefix wineserver -p 2>/dev/null; then
    WINEPREFIX=$windows_prefix timeout 60 wineserver -w
    WINEPREFIX=$windows_prefix wineserver -p || exit 3
  fi
  # The kept server's first program starts Wine's own services, which
  # stay as long as the server and keep that program's standard streams:
  # give them none of ours, or a script that reads a program's output
  # would wait for them to the end.
  "${windows_wine[@]}" cmd.exe /c exit 0 </dev/null >/dev/null 2>&1
}

windows_machine_install() {
  local machine=$1
  shift
  windows_installed=$("${windows_wine[@]}" "$windows_build/tests/wine/spooler-fixture.exe" \
    --component "$windows_build/tests/wine/section_command_component.dll" \
    --program "$windows_build/agent/agent.exe" "$@" "$machine" 2>&1 | tr -d '\r')
  local status=${PIPESTATUS[0]}
  if [ "$status" -eq 2 ]; then
    echo "$windows_installed" >&2
    exit 3
  fi
  # What the platform does not take is part of the answer: show it.
  grep '^refused:' <<<"$windows_installed" | sed 's/^/the platform /' >&2
  windows_agent=$(sed -n 's/^program placed at //p' <<<"$windows_installed" | head -n 1)
  windows_component_record=$(sed -n 's/^section command component registered; it records in //p' \
    <<<"$windows_installed")
  if [ -z "$windows_agent" ]; then
    echo "the agent could not be placed (machine.json needs a modulePath)" >&2
    echo "$windows_installed" >&2
    exit 3
  fi
}

windows_machine_host_path() {
  local path=${1//\\//}
  local drive=${path:0:1}
  drive=${drive,,}
  local rest=${path:2}
  # Wine keeps the drive's folders in their letter case as made; the
  # prefix's own are in lower case (windows, system32, ...).
  local host=$windows_prefix/drive_$drive
  local part
  IFS=/ read -ra parts <<<"${rest#/}"
  for part in "${parts[@]}"; do
    [ -z "$part" ] && continue
    local match
    match=$(find "$host" -maxdepth 1 -iname "$part" -print -quit 2>/dev/null)
    host=${match:-$host/$part}
  done
  printf '%s\n' "$host"
}
