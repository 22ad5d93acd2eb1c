#!/usr/bin/env bash
# Configures and builds into build/ (or $TEVALON_BUILD_DIR). Extra arguments go
# to cmake; TEVALON_TARGETS (space-separated) limits what ninja builds.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${TEVALON_BUILD_DIR:-build}
cmake -S . -B "$build_dir" -G Ninja "$@" >/dev/null
# shellcheck disable=SC2086
ninja -C "$build_dir" ${TEVALON_TARGETS:-}
