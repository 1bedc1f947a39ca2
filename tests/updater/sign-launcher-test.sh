#!/usr/bin/env bash
# scripts/sign-launcher: --version is required (usage error otherwise), bad versions and dates are
# refused before anything is written, and a statement it writes has the format the updater reads.
#
#   sign-launcher-test.sh SOURCE_DIR WORK_DIR
set -uo pipefail
source_dir=$1 work=$2
sign="$source_dir/scripts/sign-launcher"
key="$source_dir/tests/data/statement/key-a.pem"
failures=0
fail() { echo "FAILED: $*" >&2; failures=$((failures + 1)); }
rm -rf "$work" && mkdir -p "$work"
launcher="$work/runquarvel.exe"
printf 'MZ a launcher\n' >"$launcher"

# expect_refused EXIT-CODE TEXT ARGS...: refused with that code, saying TEXT, writing nothing.
expect_refused() {
  local code=$1 text=$2
  shift 2
  "$sign" "$@" >"$work/out" 2>&1
  local got=$?
  [ $got -eq "$code" ] || fail "$*: exit $got, not $code"
  grep -q -- "$text" "$work/out" || fail "$*: does not say '$text': $(cat "$work/out")"
  [ ! -e "$launcher.sig" ] || fail "$*: a statement was written"
  rm -f "$launcher.sig"
}
expect_refused 2 "usage: scripts/sign-launcher --version V" "$key" "$launcher"
expect_refused 2 "--version is required" --expires 2099-01-01 "$key" "$launcher"
expect_refused 2 "is not 1 to 8 dotted numbers" --version 2.01 "$key" "$launcher"
expect_refused 2 "is not a date" --version 2 --expires 2099-02-30 "$key" "$launcher"
expect_refused 1 "not a P-256 private key" --version 2 "$source_dir/tests/data/statement/public-a.pem" "$launcher"

"$sign" --version 2.10 --expires 2099-01-31 "$key" "$launcher" >"$work/out" 2>&1 || fail "signing failed: $(cat "$work/out")"
sha=$(sha256sum "$launcher" | cut -c1-64)
expected="quarvel-release-statement 1
file runquarvel.exe
version 2.10
length $(wc -c <"$launcher")
sha256 $sha
expires 2099-01-31"
[ "$(head -n 6 "$launcher.sig")" = "$expected" ] || fail "fields: $(cat "$launcher.sig")"
[ "$(wc -l <"$launcher.sig")" -eq 7 ] || fail "not 7 lines"
last_line=$(tail -n 1 "$launcher.sig")
grep -Eq '^signature [A-Za-z0-9+/]+=*$' <<<"$last_line" || fail "signature line"
[ "$(tail -c 1 "$launcher.sig" | od -An -c | tr -d ' ')" = '\n' ] || fail "no LF at the end"

[ $failures -eq 0 ] || exit 1
echo "sign-launcher as expected"
