#!/usr/bin/env bash
# The 32-bit build and its tests: the engine and document tests, the 32-bit VST2 fixture
# hosted by the 32-bit program code (scanned in and out of process, played in a graph), and
# the installed layout and the i386 Debian package.
# Separate from scripts/run-tests.sh: the 32-bit build compiles the framework once more, which
# would push CI past its 30 minutes (see the README).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh --i386
export CCACHE_SLOPPINESS=time_macros,include_file_mtime,include_file_ctime

# The test runners, and what an install holds (for the install and package tests).
TEVALON_ARCH=i386 TEVALON_TARGETS="tests_graph tests_documents tests_plugins Tevalon tevalon-render
  tevalon-plugin-scanner tevalon_icons tevalon_man_pages tevalon_changelog" scripts/build.sh
ctest_args=(--test-dir build-i386 --output-on-failure -j2 --timeout 300)
# The settings name ("Tevalon" here, "Tevalon64" in the 64-bit build) is among the document tests.
scripts/with-test-services.sh ctest "${ctest_args[@]}" -L '^(graph|documents)$'
# Of the plug-in tests only those of plug-ins built here: Debian's are 64-bit.
scripts/with-test-services.sh ctest "${ctest_args[@]}" -L '^plugins$' -R '(^|/)(Vst2Fixture|ScannerLookup|RunningExecutable)\.'
scripts/with-test-services.sh ctest "${ctest_args[@]}" -L '^install$'
