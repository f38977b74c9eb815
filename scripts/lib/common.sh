# Shared helpers for the setup scripts.
step() { printf '==> %s\n' "$*"; }
die() { printf 'error: %s\n' "$*" >&2; exit 1; }

as_root() {
  if [ "$(id -u)" -eq 0 ]; then
    "$@"
  else
    step "running with sudo: $*"
    sudo "$@"
  fi
}

repo_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
LLAMA_NLC_VERSION=3.21.1
MORVELL_CACHE=${MORVELL_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/morvell}
LLAMA_HOME="$MORVELL_CACHE/llama-$LLAMA_NLC_VERSION"
# /usr/bin/python3 is Debian's, which has python3-numpy; a python3 earlier on PATH may not.
PYTHON=${PYTHON:-/usr/bin/python3}
BUILD_DIR=${BUILD_DIR:-$repo_root/build}
export LLAMA_HOME MORVELL_CACHE
