#!/usr/bin/env bash
# Remakes the release-statement test vectors with scripts/sign-launcher and test-only keys (never a
# publisher's): key-a (the build's key), key-b (the next key, in keys-ab.pem), key-c (no build knows it).
set -euo pipefail
cd "$(dirname "$0")"
sign=../../../scripts/sign-launcher
for k in a b c; do
  [ -f key-$k.pem ] || openssl ecparam -name prime256v1 -genkey -noout -out key-$k.pem
  openssl ec -in key-$k.pem -pubout -out public-$k.pem 2>/dev/null
done
cat public-a.pem public-b.pem >keys-ab.pem
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp ../signature/launcher.bin "$work/runquarvel.exe"
cp ../signature/launcher.bin "$work/other.exe"
one() {  # one OUT FILE KEY [sign-launcher options]
  local out=$1 file=$2 key=$3
  shift 3
  "$sign" "$@" "key-$key.pem" "$work/$file" >/dev/null 2>&1
  mv "$work/$file.sig" "$out"
}
one v2.sig runquarvel.exe a --version 2.0
one v1.sig runquarvel.exe a --version 1.0
one v1_10.sig runquarvel.exe a --version 1.10
one v2-expires-2099.sig runquarvel.exe a --version 2.0 --expires 2099-12-31
one expired.sig runquarvel.exe a --version 2.0 --expires 2020-01-01
one other-name.sig other.exe a --version 2.0
one other-key.sig runquarvel.exe c --version 2.0
one v2-key-b.sig runquarvel.exe b --version 2.0
