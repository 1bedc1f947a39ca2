#!/usr/bin/env bash
# What a configure stores and builds, for each kind of build (configure only, in scratch directories):
#   - without deployment settings and without QUARVEL_TEST_SETTINGS, whatever the build type: no program
#     QuarvelUpdate (and a message saying how to get it), but the libraries, ftpfetch and the tests;
#   - with deployment settings: the program with exactly those settings, no test placeholder;
#   - a test build (QUARVEL_TEST_SETTINGS=ON): the program with the placeholders for what is missing;
#   - the QUARVEL_UI_TRACE writer only in test builds;
#   - a release build with deployment settings: the program only with a publisher key (one or more, stored
#     as the window's UpdatePublicKey, signed updates then compiled in as required) or QUARVEL_UNSIGNED_UPDATES=ON, else a message naming both;
#   - QUARVEL_FTP_TLS with a pin or CA file: the TLS mode, the protected download and the checks stored;
#     a pin or CA file without TLS, or a pin that is no SHA-256, stops the configure.
#
#   build-settings-test.sh SOURCE_DIR WORK_DIR [CMAKE_ARGS...]
set -uo pipefail

source_dir=$1 work=$2
shift 2
extra=("$@")
failures=0

fail() {
  echo "FAILED ($case_name): $*" >&2
  failures=$((failures + 1))
}

# check NAME PROGRAM(yes|no) TRACE(yes|no) HOST(expected Host line value or -) CMAKE_ARGS...
check() {
  case_name=$1
  local program=$2 trace=$3 host=$4
  shift 4
  local dir="$work/$case_name"
  rm -rf "$dir"
  if ! cmake -S "$source_dir" -B "$dir" -G Ninja "${extra[@]}" "$@" >"$dir.log" 2>&1; then
    fail "configure failed: $(tail -20 "$dir.log")"
    return
  fi
  local ninja="$dir/build.ninja"
  for target in quarvel_tests updater_tests ftpfetch; do
    grep -q "^build $target: phony" "$ninja" || fail "no target $target"
  done
  if grep -q "^build updater/QuarvelUpdate:" "$ninja"; then
    [ "$program" = yes ] || fail "the program QuarvelUpdate is built"
  else
    [ "$program" = no ] || fail "the program QuarvelUpdate is not built"
  fi
  if [ "$program" = no ]; then
    grep -q "the program QuarvelUpdate is not built" "$dir.log" || fail "no message about the missing program"
    grep -q -- "${how:--DQUARVEL_FTP_HOST=}" "$dir.log" || fail "the message does not say how to get the program"
  fi
  if [ -n "${key:-}" ]; then
    grep -q "^UpdatePublicKey = \"-----BEGIN PUBLIC KEY-----\\\\n" "$dir/updater/QuarvelUpdate.settings" ||
      fail "the publisher key is not stored"
  elif [ -f "$dir/updater/QuarvelUpdate.settings" ]; then
    grep -q "^UpdatePublicKey" "$dir/updater/QuarvelUpdate.settings" && fail "a publisher key is stored"
  fi
  # Signed updates required or not: compiled into the program, never left to its stored settings.
  if [ -n "${key:-}" ]; then
    grep -q "QUARVEL_SIGNED_UPDATES=true" "$ninja" || fail "signed updates are not compiled in as required"
  else
    grep -q "QUARVEL_SIGNED_UPDATES=false" "$ninja" || fail "signed updates compiled in as required"
  fi
  if grep -q "/quarvel_ui\.dir/UiTrace\.cpp\.o:" "$ninja"; then
    [ "$trace" = yes ] || fail "the UI trace writer is compiled in"
  else
    [ "$trace" = no ] || fail "the UI trace writer is missing from a test build"
  fi
  local line
  while IFS= read -r line; do
    [ -z "$line" ] || grep -qxF "$line" "$dir/updater/QuarvelUpdate.settings" || fail "not stored: $line"
  done <<<"${stored:-}"
  if [ "$host" != - ]; then
    grep -qx "Host = \"$host\"" "$dir/updater/QuarvelUpdate.settings" || fail "stored host is not $host"
  fi
  rm -rf "$dir" "$dir.log"
}

mkdir -p "$work"
for type in RelWithDebInfo MinSizeRel release Release Debug ""; do
  check "no-settings-${type:-none}" no no - -DCMAKE_BUILD_TYPE="$type"
done
deployment=(-DQUARVEL_FTP_HOST=update.quarvel.test -DQUARVEL_FTP_PASSWORD=Xy7pQ2w)
key_file="$source_dir/tests/data/signature/publisher-public.pem"
key=1 check deployment yes no update.quarvel.test -DCMAKE_BUILD_TYPE=MinSizeRel "${deployment[@]}" \
  -DQUARVEL_UPDATE_PUBLIC_KEY="$key_file"
# A key file with the current and the next key (a key change).
key=1 stored="UpdatePublicKey = \"$(awk '{printf "%s\\n", $0}' "$source_dir/tests/data/statement/keys-ab.pem" | sed 's/\\n$//')\"" \
  check deployment-two-keys yes no update.quarvel.test -DCMAKE_BUILD_TYPE=Release "${deployment[@]}" \
  -DQUARVEL_UPDATE_PUBLIC_KEY="$source_dir/tests/data/statement/keys-ab.pem"
check deployment-unsigned yes no update.quarvel.test -DCMAKE_BUILD_TYPE=Release "${deployment[@]}" \
  -DQUARVEL_UNSIGNED_UPDATES=ON
# The message names both ways out.
how=-DQUARVEL_UPDATE_PUBLIC_KEY= check deployment-no-key-release no no - -DCMAKE_BUILD_TYPE=Release "${deployment[@]}"
how=-DQUARVEL_UNSIGNED_UPDATES=ON check deployment-no-key-relwithdebinfo no no - -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  "${deployment[@]}"
check deployment-debug-no-key yes no update.quarvel.test -DCMAKE_BUILD_TYPE=Debug "${deployment[@]}"
check deployment-host-only no no - -DCMAKE_BUILD_TYPE=Release -DQUARVEL_FTP_HOST=update.quarvel.test
check test-build yes yes 127.0.0.1 -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUARVEL_TEST_SETTINGS=ON
check test-build-with-host yes yes update.quarvel.test -DQUARVEL_TEST_SETTINGS=ON \
  -DQUARVEL_FTP_HOST=update.quarvel.test
pin="AB:$(printf 'c%.0s' $(seq 62))"
stored='UseTLS = utUseRequireTLS
DataPortProtection = ftpdpsPrivate
TLSPinSha256 = "ab'"$(printf 'c%.0s' $(seq 62))"'"' \
  check deployment-tls yes no update.quarvel.test "${deployment[@]}" -DQUARVEL_FTP_TLS=ON \
  -DQUARVEL_FTP_TLS_PIN_SHA256="$pin"
stored='UseTLS = utUseImplicitTLS
Port = 990
TLSCAFile = "c:\\quarvel\\ca.pem"' \
  check deployment-tls-implicit yes no update.quarvel.test "${deployment[@]}" -DQUARVEL_FTP_TLS=IMPLICIT \
  -DQUARVEL_FTP_TLS_CA_FILE='c:\quarvel\ca.pem'
# refused NAME CMAKE_ARGS...: the configure fails and says why (the variable's name).
refused() {
  case_name=$1
  shift
  local dir="$work/$case_name"
  rm -rf "$dir"
  if cmake -S "$source_dir" -B "$dir" -G Ninja "${extra[@]}" "${deployment[@]}" "$@" >"$dir.log" 2>&1; then
    fail "configured"
  elif ! grep -q QUARVEL_FTP_TLS "$dir.log"; then
    fail "the message does not name the setting: $(tail -5 "$dir.log")"
  fi
  rm -rf "$dir" "$dir.log"
}
refused tls-pin-without-tls -DQUARVEL_FTP_TLS_PIN_SHA256="$pin"
refused tls-short-pin -DQUARVEL_FTP_TLS=ON -DQUARVEL_FTP_TLS_PIN_SHA256=abcdef
refused tls-bad-mode -DQUARVEL_FTP_TLS=maybe

if [ $failures -ne 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "all build kinds as expected"
