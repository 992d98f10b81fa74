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
