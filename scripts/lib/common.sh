# Shared shell helpers for scripts/*. Source it from bash; it defines functions only.

# log MESSAGE...: a progress line on stderr, easy to spot between tool output.
log() {
  printf '\033[1m==> %s\033[0m\n' "$*" >&2
}

# die MESSAGE...: report and exit non-zero.
die() {
  printf 'error: %s\n' "$*" >&2
  exit 1
}

# as_root COMMAND...: runs COMMAND as root (directly, or through sudo).
as_root() {
  if [ "$(id -u)" -eq 0 ]; then
    "$@"
  elif command -v sudo >/dev/null 2>&1; then
    sudo "$@"
  else
    die "root rights needed for: $*"
  fi
}

# ensure_apt_packages PACKAGE...: installs the Debian packages that are not
# installed yet; does nothing (and touches no network) when all are present.
ensure_apt_packages() {
  local missing=() pkg
  for pkg in "$@"; do
    if [ "$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null)" != "install ok installed" ]; then
      missing+=("$pkg")
    fi
  done
  if [ "${#missing[@]}" -eq 0 ]; then
    log "all ${#} required packages are installed"
    return 0
  fi
  log "installing: ${missing[*]}"
  as_root env DEBIAN_FRONTEND=noninteractive apt-get update -q || return 1
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
}

# seconds_since START: whole seconds elapsed since START (from $SECONDS).
seconds_since() {
  echo $((SECONDS - $1))
}

# timed LABEL COMMAND...: runs COMMAND, then logs LABEL with its duration;
# returns COMMAND's exit status.
timed() {
  local label=$1 start=$SECONDS rc
  shift
  "$@"
  rc=$?
  log "$label: $(seconds_since "$start")s (exit $rc)"
  return $rc
}
