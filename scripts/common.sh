# Shared by the scripts: paths and the configure-and-build step.
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${LUMIVANE_BUILD_DIR:-$root/build}"
jobs="$(nproc)"

configure_and_build() {
  # configure_and_build DIR [cmake args...]
  local dir="$1"; shift
  cmake -S "$root" -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
}

install_missing() {
  # install_missing PACKAGE...: installs, without recommends, those not installed yet
  local missing=() p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  local sudo=""; [ "$(id -u)" -ne 0 ] && sudo="sudo"
  echo "Installing: ${missing[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -q
  $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
}

ensure_display() {
  # Without DISPLAY: starts a test X server for the calling script, stopped when it exits.
  [ -n "${DISPLAY:-}" ] && return 0
  local display
  read -r display display_server_pid < <("$root/scripts/x-server" start)
  export DISPLAY="$display"
  trap '"$root/scripts/x-server" stop "$display_server_pid"' EXIT
}
