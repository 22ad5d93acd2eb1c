#!/usr/bin/env bash
# Builds the Debian package from a build folder and checks it: the generated dependencies, the
# jackd2 recommendation, the desktop entry and lintian (no errors).
#   package.sh BUILD_DIR                 build and check
#   package.sh BUILD_DIR --dpkg-install TESTS_PLUGINS_RUNNER
#                                        also install it with dpkg -i, run the installed
#                                        programs and purge it again
# Installing changes the machine, so that part runs only when TEVALON_TEST_DPKG_INSTALL=1 (as
# root) and is skipped otherwise (exit code 77): the default test command never installs.
set -euo pipefail
build_dir=$(realpath "$1")
dpkg_install=${2:-}
plugins_runner=${3:-}
if [[ $dpkg_install == --dpkg-install && "${TEVALON_TEST_DPKG_INSTALL:-0}" != 1 ]]; then
  echo "dpkg -i skipped: set TEVALON_TEST_DPKG_INSTALL=1 (as root) to install the package"
  exit 77
fi
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }

cpack --config "$build_dir/CPackConfig.cmake" -B "$out" >/dev/null || fail "cpack"
deb=$(echo "$out"/tevalon_*.deb)
[[ -f $deb ]] || fail "no package in $out"

# Package names alone, one a line: "libc6 (>= 2.35), libx11-6" -> libc6, libx11-6.
depends=$(dpkg-deb -f "$deb" Depends)
depended=$(sed -E 's/ \([^)]*\)//g; s/, /\n/g' <<<"$depends")
for needed in libc6 libstdc++6 libasound2 libfreetype6 libx11-6 libsystemd0 liblo7; do
  grep -qxF "$needed" <<<"$depended" || fail "Depends lacks $needed: $depends"
done
[[ $(dpkg-deb -f "$deb" Recommends) == jackd2 ]] || fail "Recommends: $(dpkg-deb -f "$deb" Recommends)"
contents=$(dpkg-deb -c "$deb")
grep -q ' \./usr/lib/tevalon/tevalon-plugin-scanner$' <<<"$contents" || fail "no scanner in /usr/lib/tevalon"
grep -q ' \./usr/lib/tevalon/tevalon-plugin-host$' <<<"$contents" || fail "no plug-in host in /usr/lib/tevalon"

mkdir "$out/root"
dpkg-deb -x "$deb" "$out/root"
desktop-file-validate "$out/root/usr/share/applications/tevalon.desktop" || fail "desktop-file-validate"

# Errors fail; the warnings kept are listed in the README.
lintian --fail-on error --no-tag-display-limit "$deb" || fail "lintian reports errors"

if [[ $dpkg_install != --dpkg-install ]]; then
  echo "package: ok"
  exit 0
fi
dpkg -i "$deb" || fail "dpkg -i"
trap 'dpkg --purge tevalon >/dev/null; rm -rf "$out"' EXIT
[[ -x /usr/lib/tevalon/tevalon-plugin-scanner ]] || fail "the scanner is not installed"
[[ -x /usr/lib/tevalon/tevalon-plugin-host ]] || fail "the plug-in host is not installed"
help=$(cd / && tevalon-render --help) || fail "installed tevalon-render --help"
[[ $help == "Usage: tevalon-render "* ]] || fail "unexpected help text: $help"
scan=$(TEVALON_INSTALLED_PREFIX=/usr "$plugins_runner" --gtest_filter='InstalledScanner.*' 2>&1) \
  || fail "scan through the installed scanner, play through the installed plug-in host: $scan"
grep -q '^\[  PASSED  \] 2 tests' <<<"$scan" || fail "the installed scanner's and plug-in host's tests did not run: $scan"
echo "package: ok, installed and removed with dpkg"
