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
# Portable: no -march=native; every CPU variant is a module of its own and the best one the CPU
# runs is loaded at start. The patch chooses the variants (no AMX, whose kernel faults).
LLAMA_CMAKE_FLAGS=(-DGGML_NATIVE=OFF -DGGML_BACKEND_DL=ON -DGGML_CPU_ALL_VARIANTS=ON
                   -DCMAKE_BUILD_WITH_INSTALL_RPATH=ON "-DCMAKE_INSTALL_RPATH=\$ORIGIN")
LLAMA_PATCHES=("$repo_root/scripts/lib/llama-cpu-variants.patch")
# The cache folder is named after the flags and patches too, so a build made another way (an
# older native one) is never reused.
llama_build_id=$(cat <(printf '%s\n' "${LLAMA_CMAKE_FLAGS[@]}") "${LLAMA_PATCHES[@]}" | sha256sum | cut -c1-10)
LLAMA_HOME="$MORVELL_CACHE/llama-$LLAMA_NLC_VERSION-$llama_build_id"
# /usr/bin/python3 is Debian's, which has python3-numpy; a python3 earlier on PATH may not.
PYTHON=${PYTHON:-/usr/bin/python3}
BUILD_DIR=${BUILD_DIR:-$repo_root/build}
export LLAMA_HOME MORVELL_CACHE

# Configures a build folder on first use, and again when it was made against another llama.cpp
# cache (an older build-flag set), so the tests never link a library the scripts no longer make.
configure_build() { # DIR [cmake arguments…]
  local dir=$1 cached
  shift
  cached=$(sed -n 's/^LLAMA_HOME:PATH=//p' "$dir/CMakeCache.txt" 2>/dev/null || true)
  [ -f "$dir/CMakeCache.txt" ] && [ "$cached" = "$LLAMA_HOME" ] && return
  step "configuring the build in $dir"
  cmake -S "$repo_root" -B "$dir" -G Ninja -DLLAMA_HOME="$LLAMA_HOME" "$@"
}
