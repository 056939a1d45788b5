#!/usr/bin/env bash
# scripts/setup-third-party takes the package mirror from the machine's apt
# sources only: the Debian entries of this release, in both file formats,
# skipping disabled ones and other archives; and with none it fails with a
# message that says so, fetching nothing (no address of its own to fall back
# to). Runs on made-up apt folders; nothing is fetched.
# Usage: third_party_sources_test.sh SCRIPT
set -uo pipefail
script=$1
codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
work=$(mktemp -d "${TMPDIR:-/tmp}/third-party-sources.XXXXXX")
trap 'rm -rf "$work"' EXIT
status=0
fail() { echo "FAILED: $*"; status=1; }

run() {  # run FOLDER: the script's --sources answer, its exit code last
  PA_APT_ETC=$work/$1 PA_THIRD_PARTY_DIR=$work/out-$1 "$script" --sources 2>"$work/$1.err"
  echo "exit $?"
}

mkdir -p "$work/none/sources.list.d" "$work/others/sources.list.d" "$work/both/sources.list.d"
# Only other archives, and the Debian entry switched off.
cat >"$work/others/sources.list.d/vendor.sources" <<SOURCES
Types: deb
URIs: file:///srv/vendor
Suites: nodistro
Components: main

Types: deb
URIs: file:///srv/debian
Suites: $codename
Components: main
Enabled: no
SOURCES
echo "deb file:///srv/other cloud-$codename main" >"$work/others/sources.list"

# One entry of each format, one with a key file.
touch "$work/key.gpg"
cat >"$work/both/sources.list.d/debian.sources" <<SOURCES
# the release and its updates
Types: deb
URIs: file:///srv/mirror/debian
Suites: $codename $codename-updates $codename-backports
Components: main contrib
Signed-By: $work/key.gpg
SOURCES
echo "deb [arch=amd64] file:///srv/mirror/debian-security $codename-security main" >"$work/both/sources.list"

for folder in none others; do
  answer=$(run $folder)
  [ "$answer" = "exit 1" ] || fail "$folder: expected a refusal, got: $answer"
  grep -q "name no mirror for Debian $codename" "$work/$folder.err" || fail "$folder: no clear message: $(cat "$work/$folder.err")"
  [ ! -e "$work/out-$folder/pugixml-src" ] || fail "$folder: fetched something"
done

expected="deb-src file:///srv/mirror/debian-security $codename-security main
deb-src [signed-by=$work/key.gpg] file:///srv/mirror/debian $codename main contrib
deb-src [signed-by=$work/key.gpg] file:///srv/mirror/debian $codename-updates main contrib
exit 0"
answer=$(run both)
[ "$answer" = "$expected" ] || fail "both: expected
$expected
got
$answer"
[ $status -eq 0 ] && echo "the mirror comes from the machine's apt sources only"
exit $status
