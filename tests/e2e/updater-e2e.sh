#!/usr/bin/env bash
# End-to-end test of the real Quarvel Update program in a real window (Xvfb with a window manager).
#
#   updater-e2e.sh linux|windows scripted|pyftpdlib|none SCENARIO PROGRAM SETTINGS WORKDIR [TOOLS...]
#
#   SCENARIO  ok|missing|broken: the program as built (no publisher key);
#             signed|tampered|nosig|older|othername|overlong|stalled|rotated: the program given a publisher
#             key made here (openssl), the launcher's release statement made by scripts/sign-launcher
#             (version 2.0): the signed launcher; a launcher changed after signing; no runquarvel.exe.sig;
#             (pyftpdlib) v2 installed, then a validly signed older v1 (two runs); a statement signed for
#             another file name; a launcher 4 MiB longer than its statement; (scripted) a server that
#             stops sending after 64 KiB (a data time-out of 5 s ends the run); a key file with
#             two keys, the statement signed with the second
#             running (pyftpdlib, Windows): signed, with a program running from the launcher's file
#             (a copy of uispy, waiting): it is renamed aside and keeps running; after it ends, a second
#             run leaves no aside
#             held (pyftpdlib, Windows): signed, the launcher's file held open by another program that
#             does not share delete (cmd's input redirection, for a waiting uispy): the error box says
#             Quarvel must be closed first
#             heldbriefly (pyftpdlib, Windows): the same, but the other program lets go after 2.5 s, as a
#             virus scanner does: the run waits for it, installs and ends with 0
#             tlspin|tlsca|tlsbadpin (pyftpdlib only): the server requires TLS with a certificate made here
#             (openssl req); the program's settings require TLS and pin that certificate's SHA-256, trust
#             it as a CA file (c:\quarvel-tls\ca.pem), or pin another certificate (refused)
#             twice (server none: nothing listens, the first run keeps retrying): a second start while the
#             first runs shows the message that the update is already running (Windows: its text), makes no
#             window of its own and ends with exit code 1 after "OK"; the first run goes on
#             slow (scripted only): the server sends half the launcher slowly, then nothing; meanwhile the
#             window shows the progress and (Windows) answers every WM_NULL within 1 s; the user closes it.
#             Its caption has non-ASCII characters (found by uispy by its exact text)
#
#   PROGRAM   linux: the end-to-end build of the program (its settings come from QUARVEL_E2E_SETTINGS);
#             windows: QuarvelUpdate.exe, copied and given new settings with set-form-resource.exe
#   SETTINGS  the program's stored-settings text; Host, Port and Password are replaced for the server
#   linux TOOLS:   DRIVE_C E2E_FTP_SERVER
#   windows TOOLS: E2E_FTP_SERVER_EXE SET_FORM_RESOURCE_EXE UISPY_EXE (run under Wine, WINEPREFIX as set)
#
# Checks: the window's caption (58 characters); ok, signed, rotated: the completion message appears (Windows: its text),
# "OK" ends the program with exit code 0 and the file holds the served bytes; the others: the error
# box appears (Windows: its text), after "OK" the window stays open, closing it ends the program with
# exit code 1, and the launcher that was there is unchanged byte for byte. slow: (Windows) a progress bar
# (msctls_progress32) above 0 % and the status line "Downloaden… x van y MB", uispy's WM_NULL probe
# answered every time; closing the window ends the program with exit code 1 without a box, the launcher
# unchanged byte for byte and nothing else left in its folder.
# Exit 0: passed; 1: failed; 77: skipped (a tool is missing).
# Screenshots for docs/ (ImageMagick's import, PNG of the whole screen), when set: QUARVEL_E2E_SCREENSHOT
# the message box, QUARVEL_E2E_SCREENSHOT_FIRST its first run's (older), QUARVEL_E2E_SCREENSHOT_WINDOW
# the window mid-download (slow).
set -uo pipefail

platform=$1 server_kind=$2 scenario=$3 program=$4 settings=$5 work=$6
shift 6
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
wine_run="$root/scripts/lib/wine-run"

fail() {
  echo "FAILED: $*" >&2
  exit 1
}
skip() {
  echo "SKIPPED: $*" >&2
  exit 77
}
for tool in Xvfb xdotool openbox wmctrl; do
  command -v "$tool" >/dev/null 2>&1 || skip "$tool is not installed (Debian packages xvfb xdotool openbox wmctrl)"
done
if [ "$server_kind" = pyftpdlib ] && ! /usr/bin/python3 -c 'import pyftpdlib' 2>/dev/null; then
  skip "pyftpdlib is not installed (Debian package python3-pyftpdlib)"
fi
keyed=0
case "$scenario" in
  signed | tampered | nosig | older | othername | overlong | stalled | rotated | running | held | heldbriefly)
    keyed=1
    command -v openssl >/dev/null 2>&1 || skip "openssl is not installed (Debian package openssl)"
    ;;
esac
tls=0
case "$scenario" in
  tlspin | tlsca | tlsbadpin)
    tls=1
    [ "$server_kind" = pyftpdlib ] || fail "scenario $scenario needs the pyftpdlib server"
    command -v openssl >/dev/null 2>&1 || skip "openssl is not installed (Debian package openssl)"
    /usr/bin/python3 -c 'import OpenSSL' 2>/dev/null || skip "python3-openssl is not installed (Debian package)"
    ;;
esac
succeeds=0
case "$scenario" in ok | busy | signed | rotated | tlspin | tlsca | running | heldbriefly) succeeds=1 ;; esac

rm -rf "$work"
mkdir -p "$work"
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
}
trap cleanup EXIT

caption="Quarvel Update                          Even geduld A.U.B."
title="Quarvelupdate"
password="E2eTst7"  # a test account on a test server on loopback
# Under the name it is served as: the release statement names the file.
mkdir -p "$work/release"
served="$work/release/runquarvel.exe"
{
  printf 'MZ end-to-end launcher\n'
  head -c 150000 /dev/urandom
  # slow: megabytes, so that the status line's sizes say something.
  [ "$scenario" = slow ] && head -c $((3 << 20)) /dev/urandom
} >"$served"
old="the launcher that was there before"
statement="$served.sig"
if [ $keyed = 1 ]; then
  # Publisher keys of this test only; the launcher is signed as a publisher does it. "rotated": the
  # program knows the current key and the next one; the release is signed with the next.
  for k in current next; do
    openssl ecparam -name prime256v1 -genkey -noout -out "$work/$k-key.pem" 2>/dev/null &&
      openssl ec -in "$work/$k-key.pem" -pubout -out "$work/$k-public.pem" 2>/dev/null ||
      fail "could not make the keys"
  done
  signing_key="$work/current-key.pem"
  cp "$work/current-public.pem" "$work/publisher-public.pem"
  if [ "$scenario" = rotated ]; then
    cat "$work/current-public.pem" "$work/next-public.pem" >"$work/publisher-public.pem"
    signing_key="$work/next-key.pem"
  fi
  sign() { "$root/scripts/sign-launcher" "$@" >>"$work/sign.log" 2>&1 || { cat "$work/sign.log" >&2; fail "sign-launcher $*"; }; }
  sign --version 2.0 "$signing_key" "$served"
  [ -s "$statement" ] || fail "no statement written"
  if [ "$scenario" = othername ]; then
    # The publisher's genuine statement of another file, served under the launcher's name.
    mkdir -p "$work/other"
    cp "$served" "$work/other/other.exe"
    sign --version 2.0 "$signing_key" "$work/other/other.exe"
    statement="$work/other/other.exe.sig"
  fi
  if [ "$scenario" = older ]; then
    mkdir -p "$work/v1"
    { printf 'MZ the older launcher v1\n'; head -c 90000 /dev/urandom; } >"$work/v1/runquarvel.exe"
    sign --version 1.0 "$signing_key" "$work/v1/runquarvel.exe"
  fi
fi
tls_cert=""
if [ $tls = 1 ]; then
  # The server's certificate for 127.0.0.1, and another one for the refused pin.
  for name in server other; do
    openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj /CN=localhost \
      -addext "subjectAltName=IP:127.0.0.1,DNS:localhost" -keyout "$work/$name-key.pem" \
      -out "$work/$name-cert.pem" 2>>"$work/req.log" || { cat "$work/req.log" >&2; fail "openssl req failed"; }
  done
  cat "$work/server-cert.pem" "$work/server-key.pem" >"$work/server.pem"
  tls_cert="$work/server.pem"
fi

# ---- Display and window manager ----
# start_desktop: Xvfb on a free display with openbox; true when both answer. Another test starting its
# own Xvfb at the same moment can take the display this one was offered, hence the retries.
start_desktop() {
  local xvfb_pid wm_pid
  rm -f "$work/display"
  exec 3>"$work/display"
  Xvfb -displayfd 3 -screen 0 1024x600x24 -nolisten tcp >>"$work/xvfb.log" 2>&1 &
  xvfb_pid=$!
  exec 3>&-
  for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
  export DISPLAY=":$(head -n1 "$work/display" 2>/dev/null)"
  for _ in $(seq 50); do xdotool getdisplaygeometry >/dev/null 2>&1 && break; sleep 0.1; done
  if ! kill -0 $xvfb_pid 2>/dev/null || ! xdotool getdisplaygeometry >/dev/null 2>&1; then
    kill $xvfb_pid 2>/dev/null; wait $xvfb_pid 2>/dev/null
    return 1
  fi
  openbox >>"$work/openbox.log" 2>&1 &
  wm_pid=$!
  # Windows mapped before the window manager runs would never get the focus (nor their activation).
  # A window manager that could not open the display ends at once (seen beside other tests' X servers):
  # then the next attempt starts, instead of waiting out the bound.
  for _ in $(seq 300); do
    wmctrl -m >/dev/null 2>&1 && break
    kill -0 $wm_pid 2>/dev/null || break
    sleep 0.1
  done
  if ! wmctrl -m >/dev/null 2>&1; then
    kill $wm_pid $xvfb_pid 2>/dev/null; wait $wm_pid $xvfb_pid 2>/dev/null
    return 1
  fi
  pids+=($xvfb_pid $wm_pid)
}
started=0
for _ in 1 2 3; do
  if start_desktop; then started=1; break; fi
done
[ $started = 1 ] || fail "Xvfb with openbox did not start"

# ---- Server ----
case "$server_kind" in
  scripted)
    if [ "$platform" = windows ]; then server_cmd=("$wine_run" "$1"); else server_cmd=("$2"); fi
    sig_arg=()
    [ $keyed = 1 ] && sig_arg=("$statement")
    "${server_cmd[@]}" "$scenario" "$served" "$password" "${sig_arg[@]}" >"$work/server.log" 2>&1 &
    server_pid=$!
    pids+=($server_pid)
    port=""
    for _ in $(seq 1200); do
      port=$(tr -d '\r' <"$work/server.log" | sed -n 's/^port \([0-9]*\)$/\1/p' | awk 'NR == 1')
      [ -n "$port" ] && break
      sleep 0.1
    done
    ;;
  pyftpdlib)
    server_pid=""
    mkdir -p "$work/ftp-root"
    [ "$scenario" = missing ] || cp "$served" "$work/ftp-root/runquarvel.exe"
    [ $keyed = 1 ] && [ "$scenario" != nosig ] && cp "$statement" "$work/ftp-root/runquarvel.exe.sig"
    case "$scenario" in
      tampered)
        # One byte changed after signing, size kept: what an attacker on the server or the way would do.
        printf 'X' | dd of="$work/ftp-root/runquarvel.exe" bs=1 seek=1000 conv=notrunc status=none
        ;;
      overlong) head -c $((4 << 20)) /dev/urandom >>"$work/ftp-root/runquarvel.exe" ;;
    esac
    QUARVEL_DEMO_PASSWORD=$password QUARVEL_DEMO_TLS_CERT=$tls_cert \
      /usr/bin/python3 "$root/scripts/lib/demo-ftp-server" "$work/ftp-root" "$work/port" >"$work/server.log" 2>&1 &
    pids+=($!)
    for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.1; done
    port=$(cat "$work/port" 2>/dev/null)
    ;;
  none)
    # Nothing listens on port 1 of the loopback: every attempt is refused, and the run waits to retry.
    server_pid=""
    port=1
    ;;
  *) fail "unknown server $server_kind" ;;
esac
[ -n "$port" ] || { cat "$work/server.log" >&2; fail "the FTP server did not start"; }

# ---- The program's stored settings, aimed at this server ----
sed -e "/^\[IdFTP1: TIdFTP\]/,\${/^Port = /d}" \
    -e "s/^Host = .*/Host = \"127.0.0.1\"\nPort = $port/" \
    -e "s/^Password = .*/Password = \"$password\"/" "$settings" >"$work/settings"
grep -q "^Port = $port\$" "$work/settings" || fail "settings not rewritten"
if [ $keyed = 1 ]; then
  # The publisher key as the window's stored setting: the PEM lines joined with \n escapes.
  KEYLINE="UpdatePublicKey = \"$(awk '{printf "%s\\n", $0}' "$work/publisher-public.pem")\"" \
    awk '{print} /^PixelsPerInch = /{print ENVIRON["KEYLINE"]}' "$work/settings" >"$work/settings.keyed" &&
    mv "$work/settings.keyed" "$work/settings"
  grep -q '^UpdatePublicKey = "-----BEGIN PUBLIC KEY-----\\n' "$work/settings" || fail "key not stored"
fi
case "$scenario" in
  broken | stalled)
    # These show what one failed attempt leaves: no retries (a test-build setting).
    awk '{print} /^PixelsPerInch = /{print "UpdateRetries = 0"}' "$work/settings" >"$work/settings.once" &&
      mv "$work/settings.once" "$work/settings"
    grep -q '^UpdateRetries = 0$' "$work/settings" || fail "retries not turned off"
    ;;
esac
if [ "$scenario" = stalled ]; then
  # The stall is noticed after a data time-out of 5 s (a test-build setting) instead of the shipped 60 s,
  # whose value the unit tests hold; the run and what it leaves are the same.
  awk '{print} /^PixelsPerInch = /{print "UpdateDataTimeout = 5000"}' "$work/settings" >"$work/settings.short" &&
    mv "$work/settings.short" "$work/settings"
  grep -q '^UpdateDataTimeout = 5000$' "$work/settings" || fail "data time-out not shortened"
fi
if [ "$scenario" = slow ]; then
  # A caption with characters of no Western code page: shown and read back exactly (uispy, wide API).
  caption="Quarvel Update   Ünïcødé ✓ К更   Even geduld A.U.B."
  sed -i "s/^Caption = .*/Caption = \"$caption\"/" "$work/settings"
  grep -qF "Caption = \"$caption\"" "$work/settings" || fail "caption not stored"
fi
if [ $tls = 1 ]; then
  # TLS required, the download protected; the certificate check as the window's setting.
  case "$scenario" in
    tlspin) check_line="TLSPinSha256 = \"$(openssl x509 -in "$work/server-cert.pem" -noout -fingerprint -sha256 | sed 's/^.*=//')\"" ;;
    tlsbadpin) check_line="TLSPinSha256 = \"$(openssl x509 -in "$work/other-cert.pem" -noout -fingerprint -sha256 | sed 's/^.*=//')\"" ;;
    tlsca) check_line='TLSCAFile = "c:\\quarvel-tls\\ca.pem"' ;;
  esac
  CHECKLINE=$check_line awk '{print} /^PixelsPerInch = /{print ENVIRON["CHECKLINE"]}
    /^Host = /{print "UseTLS = utUseRequireTLS"; print "DataPortProtection = ftpdpsPrivate"}' \
    "$work/settings" >"$work/settings.tls" && mv "$work/settings.tls" "$work/settings"
  grep -q '^UseTLS = utUseRequireTLS$' "$work/settings" || fail "TLS not stored"
fi

if [ "$platform" = windows ]; then
  server_exe=$1 set_resource=$2 uispy=$3
  drive_c="$WINEPREFIX/drive_c"
  cp "$program" "$work/QuarvelUpdate.exe"
  "$wine_run" "$set_resource" "$work/QuarvelUpdate.exe" FORM1 "$work/settings" >"$work/set-resource.log" 2>&1 ||
    { cat "$work/set-resource.log" >&2; fail "could not replace the FORM1 resource"; }
  run=("$wine_run" "$work/QuarvelUpdate.exe")
  spy() { "$wine_run" "$uispy" "$@" 2>/dev/null | tr -d '\r'; }
else
  drive_c=$1
  export QUARVEL_E2E_SETTINGS="$work/settings"
  run=("$program")
fi
target="$drive_c/quarvel/runquarvel.exe"
# What an earlier test left (a kept statement among it) is not this test's starting point.
rm -rf "$drive_c/quarvel"
mkdir -p "$drive_c/quarvel"
printf '%s' "$old" >"$target"
if [ "$scenario" = tlsca ]; then
  mkdir -p "$drive_c/quarvel-tls"
  cp "$work/server-cert.pem" "$drive_c/quarvel-tls/ca.pem"
fi

# wait_window TITLE-REGEX SECONDS: the id of the first visible window whose title matches.
wait_window() {
  local id
  for _ in $(seq $(($2 * 10))); do
    id=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | awk 'NR == 1')
    if [ -n "$id" ]; then echo "$id"; return 0; fi
    sleep 0.1
  done
  return 1
}
# wait_exit SECONDS: waits for the program and sets `status`; fails when it does not end.
wait_exit() {
  for _ in $(seq $(($1 * 10))); do
    kill -0 "$program_pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -0 "$program_pid" 2>/dev/null && fail "the program did not end"
  wait "$program_pid"
  status=$?
}

# run_once SUCCEEDS EXPECTED_TEXT: one run of the program and its checks. EXPECTED_TEXT: what the box
# must show (Windows only).
# Windows: the open box (read with uispy; every window goes to the log) shows `expected`, and with
# `stop`=1 the stop icon. The lines are captured first: a grep -q that stops reading early could end its
# producer by SIGPIPE.
check_box() {
  local expected=$1 stop=$2 box_lines
  spy list >"$work/windows.txt"
  cat "$work/windows.txt"
  box_lines=$(grep -A4 "caption=\"$title\"" "$work/windows.txt")
  grep -qF "$expected" <<<"$box_lines" || fail "the box does not show $expected"
  if [ "$stop" = 1 ]; then
    grep -q "icon=stop" <<<"$box_lines" || fail "the error box has no stop icon"
  fi
}

run_once() {
  local succeeds=$1 expected_text=$2 before_files
  before_files=$(ls -A "$drive_c/quarvel")
  "${run[@]}" >"$work/program.log" 2>&1 &
  program_pid=$!
  pids+=($program_pid)

  local first_start=60
  [ "$platform" = windows ] && first_start=300  # Wine may set up its prefix first
  window=$(wait_window "^Quarvel Update " $first_start) || fail "the update window did not appear"
  local shown
  shown=$(xdotool getwindowname "$window")
  if [ "$scenario" = busy ]; then
    # The server refuses the first sessions at once: the caption may already count down a retry.
    local retrying=""
    for _ in $(seq 600); do
      shown=$(xdotool getwindowname "$window" 2>/dev/null)
      if [[ $shown =~ Retrying\ in\ [0-9]+\ s\ \(attempt\ [23]\ of\ [0-9]+\)$ ]]; then retrying=$shown; break; fi
      sleep 0.1
    done
    [ -n "$retrying" ] || fail "the caption never showed a retry (last: '$shown')"
    [ "${retrying:0:15}" = "${caption:0:15}" ] || fail "the caption lost its title: '$retrying'"
    echo "window caption while waiting: '$retrying'"
  else
    [ "$shown" = "$caption" ] || fail "caption is '$shown'"
    [ ${#shown} -eq 58 ] || fail "caption has ${#shown} characters"
    echo "window caption: '$shown' (${#shown} characters)"
  fi

  local box started=$SECONDS
  box=$(wait_window "^$title\$" 120) || fail "no message box appeared within 120 s"
  echo "message box: '$(xdotool getwindowname "$box")' after $((SECONDS - started)) s"
  if [ "$platform" = windows ]; then
    check_box "$expected_text" $((1 - succeeds))
    [ -n "${QUARVEL_E2E_SCREENSHOT:-}" ] && import -window root "$QUARVEL_E2E_SCREENSHOT" 2>/dev/null
    spy press OK "$title" 20000 >/dev/null || fail "could not press OK"
  else
    [ -n "${QUARVEL_E2E_SCREENSHOT:-}" ] && import -window root "$QUARVEL_E2E_SCREENSHOT" 2>/dev/null
    xdotool windowactivate --sync "$box" >/dev/null 2>&1 || xdotool windowfocus "$box"
    xdotool key --clearmodifiers Return
  fi

  if [ "$succeeds" = 1 ]; then
    wait_exit 60
    [ "$status" -eq 0 ] || fail "exit code $status after a successful update"
    cmp -s "$served" "$target" || fail "the downloaded file differs from the served one"
    echo "exit code 0; downloaded file equals the served one"
    if [ $keyed = 1 ]; then
      # The accepted statement is kept beside the launcher (the rollback check of the next run).
      cmp -s "$statement" "$drive_c/quarvel/runquarvel.exe.sig" || fail "the accepted statement was not kept"
    fi
  else
    sleep 1.5
    kill -0 "$program_pid" 2>/dev/null || fail "the program ended when the error box was closed"
    xdotool search --onlyvisible --name "^$title\$" >/dev/null 2>&1 && fail "the box is still open"
    [ "$(xdotool getwindowname "$window" 2>/dev/null)" = "$caption" ] || fail "the window did not stay open"
    echo "after OK the window stays open"
    if [ "$platform" = windows ]; then
      spy close "$caption" >/dev/null || fail "could not close the window"
    else
      wmctrl -i -c "$window" || fail "could not close the window"
    fi
    wait_exit 60
    [ "$status" -eq 1 ] || fail "exit code $status after a failed update"
    [ "$(ls -A "$drive_c/quarvel")" = "$before_files" ] || fail "files beside the launcher changed: $(ls -A "$drive_c/quarvel")"
    echo "exit code 1; the launcher that was there is unchanged"
  fi
}

# run_twice: a second start while the first run is busy.
run_twice() {
  local before_files second_pid box windows second_status=""
  before_files=$(ls -A "$drive_c/quarvel")
  "${run[@]}" >"$work/program.log" 2>&1 &
  program_pid=$!
  pids+=($program_pid)
  local first_start=60
  [ "$platform" = windows ] && first_start=300
  wait_window "^Quarvel Update " $first_start >/dev/null || fail "the update window did not appear"

  "${run[@]}" >"$work/second.log" 2>&1 &
  second_pid=$!
  pids+=($second_pid)
  box=$(wait_window "^$title\$" 120) || fail "the second start showed no message within 120 s"
  windows=$(xdotool search --onlyvisible --name "^Quarvel Update " 2>/dev/null | wc -l)
  [ "$windows" -eq 1 ] || fail "$windows update windows: the second start made one of its own"
  if [ "$platform" = windows ]; then
    check_box "$expected_text" 0
    spy press OK "$title" 20000 >/dev/null || fail "could not press OK"
  else
    xdotool windowactivate --sync "$box" >/dev/null 2>&1 || xdotool windowfocus "$box"
    xdotool key --clearmodifiers Return
  fi
  for _ in $(seq 600); do
    kill -0 "$second_pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -0 "$second_pid" 2>/dev/null && fail "the second start did not end after OK"
  wait "$second_pid"
  second_status=$?
  [ "$second_status" -eq 1 ] || fail "the second start ended with exit code $second_status"
  echo "second start: message shown, exit code 1"
  kill -0 "$program_pid" 2>/dev/null || fail "the first run ended"
  [ "$(ls -A "$drive_c/quarvel")" = "$before_files" ] || fail "files beside the launcher changed: $(ls -A "$drive_c/quarvel")"
  echo "the first run goes on; nothing beside the launcher changed"
  # The first run is this test's own process: ended here (the cleanup would do it too).
  kill "$program_pid" 2>/dev/null
  wait "$program_pid" 2>/dev/null
}

# ---- slow: the window during a slow download, closed mid-download ----
if [ "$scenario" = slow ]; then
  [ "$server_kind" = scripted ] || fail "scenario slow needs the scripted server"
  # Every box the program opens is written here (a test build's UI trace); Wine's drive Z: is the root.
  export QUARVEL_UI_TRACE="$work/ui-trace.txt"
  [ "$platform" = windows ] && export QUARVEL_UI_TRACE="Z:$work/ui-trace.txt"
  "${run[@]}" >"$work/program.log" 2>&1 &
  program_pid=$!
  pids+=($program_pid)
  first_start=60
  [ "$platform" = windows ] && first_start=300
  window=$(wait_window "^Quarvel Update " $first_start) || fail "the update window did not appear"
  if [ "$platform" = windows ]; then
    # The bar moves once the first pieces are in: polled, bounded (300 looks of the window).
    position=""
    for _ in $(seq 300); do
      spy wait "$caption" 2000 >"$work/window.txt"
      position=$(sed -n 's/.*class="msctls_progress32".* progress=\([0-9]*\)\/100$/\1/p' "$work/window.txt" | awk 'NR == 1')
      [ -n "$position" ] && [ "$position" -gt 0 ] && break
      sleep 0.1
    done
    cat "$work/window.txt"
    [ -n "$position" ] && [ "$position" -gt 0 ] || fail "no progress bar above 0 % during the download"
    grep -qE 'class="Static" .*text="Downloaden… [0-9]+,[0-9] van [0-9]+,[0-9] MB"' "$work/window.txt" ||
      fail "the status line does not show the download"
    [ -n "${QUARVEL_E2E_SCREENSHOT_WINDOW:-}" ] && import -window root "$QUARVEL_E2E_SCREENSHOT_WINDOW" 2>/dev/null
    # While the server sends and then stalls: every probe answered within 1 s.
    spy answers "$caption" 20 >"$work/answers.txt" || fail "the window did not answer: $(cat "$work/answers.txt")"
    cat "$work/answers.txt"
    spy close "$caption" >/dev/null || fail "could not close the window"
  else
    [ -n "${QUARVEL_E2E_SCREENSHOT_WINDOW:-}" ] && import -window root "$QUARVEL_E2E_SCREENSHOT_WINDOW" 2>/dev/null
    wmctrl -i -c "$window" || fail "could not close the window"
  fi
  wait_exit 60
  [ "$status" -eq 1 ] || fail "exit code $status after closing the window mid-download"
  grep -q '^activate' "$work/ui-trace.txt" 2>/dev/null || fail "the program wrote no UI trace"
  grep -qE '^(error|information)' "$work/ui-trace.txt" && fail "a box opened: $(cat "$work/ui-trace.txt")"
  [ "$(cat "$target")" = "$old" ] || fail "the launcher that was there changed"
  [ "$(ls -A "$drive_c/quarvel")" = "runquarvel.exe" ] || fail "files left beside the launcher: $(ls -A "$drive_c/quarvel")"
  echo "closed mid-download: exit code 1, no box, the launcher unchanged, no temporary file"
  for _ in $(seq 100); do kill -0 "$server_pid" 2>/dev/null || break; sleep 0.1; done
  wait "$server_pid" || { cat "$work/server.log" >&2; fail "the scripted conversation did not run as written"; }
  tr -d '\r' <"$work/server.log" | grep '^commands:'
  echo "PASSED"
  exit 0
fi

# ---- Run ----
if [ $succeeds = 1 ]; then
  expected_text='text="U kunt nu de Quarvel weer normaal opstarten"'
else
  case "$scenario" in
    tampered) expected_text='text="The downloaded update is not signed by the publisher."' ;;
    othername) expected_text='text="The update'"'"'s release statement is for another file."' ;;
    overlong) expected_text='text="The downloaded update is longer than its release statement says."' ;;
    stalled) expected_text='text="No data from the update server for 5 s: time-out."' ;;
    older) expected_text='text="The update (version 1.0) is older than the installed version 2.0."' ;;
    held) expected_text='text="De Quarvel is nog in gebruik, daardoor kan de nieuwe versie niet worden geplaatst. Sluit eerst de Quarvel af en start daarna de update opnieuw."' ;;
    tlsbadpin) expected_text='pin mismatch' ;;  # the TLS stack's reason, after the client's own text
    twice) expected_text='text="De Quarvel wordt al bijgewerkt. Wacht u tot die update klaar is"' ;;
    broken) expected_text='text="Connection closed; transfer aborted.\r\n"' ;;
    refused) expected_text='text="Login incorrect.\r\n"' ;;  # at once: a retry would end otherwise
    missing) if [ "$server_kind" = scripted ]; then
        expected_text='text="runquarvel.exe: No such file or directory\r\n"'
      else expected_text='text="'; fi ;;
    *) expected_text='text="' ;;  # pyftpdlib's own wording
  esac
fi
if [ "$scenario" = twice ]; then
  run_twice
elif [ "$scenario" = older ]; then
  # v2 is installed first by the program itself; then the server offers the validly signed v1.
  QUARVEL_E2E_SCREENSHOT=${QUARVEL_E2E_SCREENSHOT_FIRST:-} run_once 1 'text="U kunt nu de Quarvel weer normaal opstarten"'
  cp "$work/v1/runquarvel.exe" "$work/ftp-root/runquarvel.exe"
  cp "$work/v1/runquarvel.exe.sig" "$work/ftp-root/runquarvel.exe.sig"
  run_once 0 "$expected_text"
  cmp -s "$served" "$target" || fail "v2 is no longer installed byte for byte"
  echo "v2 still installed byte for byte"
elif [ "$scenario" = running ]; then
  [ "$platform" = windows ] || fail "scenario running is Windows behaviour"
  # What Quarvel does while the update runs: a program runs from the launcher's file (uispy, waiting for a
  # window that never comes). wine-run execs the loader, so this pid is the program's own.
  cp "$uispy" "$target"
  "$wine_run" "$target" wait "no such window" 600000 >/dev/null 2>&1 &
  copy_pid=$!
  pids+=("$copy_pid")
  for _ in $(seq 600); do
    grep -q 'quarvel/runquarvel\.exe$' "/proc/$copy_pid/maps" 2>/dev/null && break
    sleep 0.1
  done
  grep -q 'quarvel/runquarvel\.exe$' "/proc/$copy_pid/maps" 2>/dev/null || fail "the running copy did not start"
  run_once 1 "$expected_text"
  kill -0 "$copy_pid" 2>/dev/null || fail "the running copy ended"
  cmp -s "$uispy" "$target.old" || fail "the running launcher was not renamed aside whole"
  echo "the running copy keeps running, from runquarvel.exe.old"
  kill "$copy_pid"
  wait "$copy_pid" 2>/dev/null
  run_once 1 "$expected_text"
  left=$(ls -A "$drive_c/quarvel" | tr '\n' ' ')
  [ "$left" = "runquarvel.exe runquarvel.exe.sig " ] || fail "beside the launcher after the next run: $left"
  echo "the next run left no aside"
elif [ "$scenario" = held ] || [ "$scenario" = heldbriefly ]; then
  [ "$platform" = windows ] || fail "scenario $scenario is Windows behaviour"
  # cmd opens the file for the program's input sharing reading only, before it starts the program (a
  # copy of uispy under a name of this test, waiting): once that runs, the file is held, until the
  # program ends (held: never during the run; heldbriefly: after 2.5 s, well within the run's wait).
  # (A caption without blanks: cmd hands quotes on as \", which the program's command line keeps.)
  hold_ms=600000
  [ "$scenario" = heldbriefly ] && hold_ms=2500
  cp "$uispy" "$work/holder.exe"
  "$wine_run" cmd /c "$(winepath -w "$work/holder.exe") wait no-such-window $hold_ms < c:\\quarvel\\runquarvel.exe" \
    >/dev/null 2>&1 &
  pids+=("$!")
  holder_pid=""
  for _ in $(seq 600); do
    holder_pid=$(grep -l "$work/holder\.exe\$" /proc/[0-9]*/maps 2>/dev/null | awk -F/ 'NR == 1 {print $3}')
    [ -n "$holder_pid" ] && break
    sleep 0.1
  done
  [ -n "$holder_pid" ] || fail "the program holding the launcher did not start"
  pids+=("$holder_pid")
  run_once $succeeds "$expected_text"
  if [ "$scenario" = heldbriefly ]; then
    left=$(ls -A "$drive_c/quarvel" | tr '\n' ' ')
    [ "$left" = "runquarvel.exe runquarvel.exe.sig " ] || fail "beside the launcher after the run: $left"
    echo "installed once the other program let go; nothing left beside the launcher"
  fi
else
  run_once $succeeds "$expected_text"
fi
if [ $succeeds = 0 ] && [ "$scenario" != older ]; then
  [ "$(cat "$target")" = "$old" ] || fail "the launcher that was there changed"
fi

if [ -n "${server_pid:-}" ]; then
  for _ in $(seq 100); do kill -0 "$server_pid" 2>/dev/null || break; sleep 0.1; done
  wait "$server_pid" || { cat "$work/server.log" >&2; fail "the scripted conversation did not run as written"; }
  tr -d '\r' <"$work/server.log" | grep '^commands:'
fi
echo "PASSED"
