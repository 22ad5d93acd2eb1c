#!/usr/bin/env bash
# Configures and builds into build/ (or $TEVALON_BUILD_DIR). Extra arguments go to cmake;
# TEVALON_TARGETS (space-separated) limits what ninja builds.
# TEVALON_ARCH=i386 builds the 32-bit program into build-i386/ with the multilib compilers and
# the :i386 libraries (scripts/install-deps.sh --i386), without the VST3 test plug-ins and the
# benchmarks.
set -euo pipefail
cd "$(dirname "$0")/.."

arch_args=()
case "${TEVALON_ARCH:-native}" in
  native) build_dir=${TEVALON_BUILD_DIR:-build} ;;
  i386)
    build_dir=${TEVALON_BUILD_DIR:-build-i386}
    arch_args=(-DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/toolchains/i386-linux-gnu.cmake"
      -DTEVALON_VST3_FIXTURES=OFF -DTEVALON_BUILD_BENCHMARKS=OFF)
    ;;
  *)
    echo "build.sh: unknown TEVALON_ARCH '${TEVALON_ARCH}' (native or i386)" >&2
    exit 2
    ;;
esac

cmake -S . -B "$build_dir" -G Ninja "${arch_args[@]}" "$@" >/dev/null
# shellcheck disable=SC2086
ninja -C "$build_dir" ${TEVALON_TARGETS:-}
