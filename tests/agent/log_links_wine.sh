#!/usr/bin/env bash
# The Windows build's log against links that Wine cannot make itself but
# follows: host symbolic links put into the Wine prefix, for the log file
# (to a file inside the prefix and to one outside it) and for the log folder,
# and a host hard link. For each, log_writer runs as an agent would; the
# file aimed at must stay as it was, and the plain file is written again
# once the link is gone. A FIFO in the log file's place, read or not, is
# written to neither, and the writer ends.
# Usage: log_links_wine.sh PREFIX LOG_WRITER WINE_RUN [ITS OPTIONS...]
set -u
prefix=$1 writer=$2
shift 2
wine_run=("$@")
failures=0

run_writer() { "${wine_run[@]}" "$prefix" "$writer" "$@" >/dev/null 2>&1; }

# A fresh prefix is made by the first run (logging is off then).
run_writer "prefix ready"
folder="$prefix/drive_c/ProgramData/PrintAgent"
log="$folder/events.log"
scratch="$prefix/drive_c/pa-log-links"
outside=$(mktemp -d)
rm -rf "$scratch"
mkdir -p "$scratch/system" "$outside/system"

restore() {
  if [ -L "$folder" ]; then rm -f "$folder"; fi
  mkdir -p "$folder"
  rm -f "$log"
  : > "$log"
}
cleanup() {
  restore
  rm -f "$log"
  rm -rf "$scratch" "$outside"
}
trap cleanup EXIT

fail() {
  echo "FAILED: $*"
  failures=$((failures + 1))
}

# case NAME TARGET_FOLDER ARRANGE...: the system file in TARGET_FOLDER, the
# log folder arranged by the command, then one agent run and the checks.
check_case() {
  local name=$1 target_folder=$2 before=$failures
  shift 2
  restore
  printf 'system file\n' > "$target_folder/events.log"
  "$@"
  run_writer "through the link"
  local code=$?
  [ "$code" -eq 0 ] || fail "$name: logging was not on by the file's presence (exit $code)"
  [ "$(cat "$target_folder/events.log")" = "system file" ] || fail "$name: the file aimed at was written"
  [ "$(ls "$target_folder" | wc -l)" -eq 1 ] || fail "$name: a file appeared beside the one aimed at"
  restore
  run_writer "after"
  grep -q '] after' "$log" || fail "$name: the plain file was not written again"
  [ "$(cat "$target_folder/events.log")" = "system file" ] || fail "$name: the file aimed at was written later"
  rm -f "$target_folder/events.log"
  [ "$failures" -ne "$before" ] || echo "ok: $name"
}

file_link() { rm -f "$log"; ln -s "$1/events.log" "$log"; }
folder_link() { rm -rf "$folder"; ln -s "$1" "$folder"; }
hard_link() { rm -f "$log"; ln "$1/events.log" "$log"; }

restore
run_writer "plain"
grep -q '] plain' "$log" || fail "plain: the plain log file was not written"

check_case "file link inside the prefix" "$scratch/system" file_link "$scratch/system"
check_case "file link outside the prefix" "$outside/system" file_link "$outside/system"
check_case "folder link" "$scratch/system" folder_link "$scratch/system"
check_case "hard link" "$scratch/system" hard_link "$scratch/system"

# A FIFO where the log file should be, read by someone or by nobody: the
# writer ends (it never waits for the other end) and writes nothing into it.
fifo_case() {
  local name=$1 reader=$2 before=$failures
  restore
  rm -f "$log"
  mkfifo "$log"
  local got="$scratch/fifo-got" reader_pid=
  : > "$got"
  if [ "$reader" = yes ]; then
    timeout 60 cat "$log" > "$got" &
    reader_pid=$!
  fi
  timeout 60 "${wine_run[@]}" "$prefix" "$writer" "into the fifo" >/dev/null 2>&1
  local code=$?
  [ "$code" -ne 124 ] || fail "$name: the writer did not end"
  if [ -n "$reader_pid" ]; then
    # The writer has ended: the reader sees the end once nobody holds the
    # FIFO open for writing; end it either way.
    kill "$reader_pid" 2>/dev/null
    wait "$reader_pid" 2>/dev/null
  fi
  [ ! -s "$got" ] || fail "$name: the writer wrote into the FIFO: $(head -c 200 "$got")"
  rm -f "$log"
  restore
  run_writer "after"
  grep -q '] after' "$log" || fail "$name: the plain file was not written again"
  [ "$failures" -ne "$before" ] || echo "ok: $name"
}
fifo_case "FIFO that someone reads" yes
fifo_case "FIFO that nobody reads" no

[ "$failures" -eq 0 ] || exit 1
echo "every link refused, the plain file written"
