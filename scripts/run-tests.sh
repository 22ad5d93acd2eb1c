#!/usr/bin/env bash
# Sets up, builds and runs every test: the main build under ctest, then the
# sanitizer builds (ThreadSanitizer for the concurrent edit/render test, for
# a scan with the plug-in list's window open and for a plug-in in its own
# process used from several threads, AddressSanitizer + UBSan for the engine
# tests).
# TEVALON_SKIP_SANITIZERS=1 skips the sanitizer builds.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh --test
export CCACHE_SLOPPINESS=time_macros,include_file_mtime,include_file_ctime

TEVALON_BUILD_DIR=build scripts/build.sh
# GUI tests need an X server, audio tests a JACK server: both are started here. libjack can
# deadlock closing a client while the server still removes a killed program's clients, so a
# test that fails is run once more (the log shows both runs); one that fails twice fails.
scripts/with-test-services.sh ctest --test-dir build --output-on-failure -j2 --timeout 300 --repeat until-pass:2

if [[ "${TEVALON_SKIP_SANITIZERS:-0}" != 1 ]]; then
  # Lightly optimised, with line tables only, and only the runners they run: these
  # builds compile the framework again, so they are kept as cheap as possible.
  sanitizer_flags=(-DTEVALON_BUILD_BENCHMARKS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo
    "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g1")
  # The scan and the isolated plug-in need the program's libraries, the scanner and the
  # plug-in host as well as the engine.
  TEVALON_TARGETS="tests_graph tests_scanning" TEVALON_BUILD_DIR=build-tsan \
    scripts/build.sh -DTEVALON_SANITIZER=thread -DTEVALON_ENGINE_ONLY=OFF "${sanitizer_flags[@]}"
  TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
    scripts/with-test-services.sh ctest --test-dir build-tsan --output-on-failure -R 'Concurrency' --timeout 600

  TEVALON_TARGETS=tests_graph TEVALON_BUILD_DIR=build-asan \
    scripts/build.sh -DTEVALON_SANITIZER=address -DTEVALON_ENGINE_ONLY=ON "${sanitizer_flags[@]}"
  ASAN_OPTIONS="detect_leaks=0" UBSAN_OPTIONS="print_stacktrace=1" \
    scripts/with-test-services.sh ctest --test-dir build-asan --output-on-failure -L graph -j2 --timeout 600
fi
