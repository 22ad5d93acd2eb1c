#!/usr/bin/env bash
# Installs the build into a temporary prefix and runs what was installed: tevalon-render,
# the scanner found by the program's own lookup, and checks the desktop entry, the icons and
# the man pages.   install-layout.sh BUILD_DIR TESTS_PLUGINS_RUNNER
set -euo pipefail
build_dir=$1
plugins_runner=$2
prefix=$(mktemp -d)
elsewhere=$(mktemp -d)
trap 'rm -rf "$prefix" "$elsewhere"' EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build_dir" --prefix "$prefix" >/dev/null

for file in bin/Tevalon bin/tevalon-render lib/tevalon/tevalon-plugin-scanner lib/tevalon/tevalon-plugin-host; do
  [[ -x $prefix/$file ]] || fail "$file is not installed as an executable"
done
[[ ! -e $prefix/bin/tevalon-plugin-scanner ]] || fail "the scanner is installed into bin/"
[[ ! -e $prefix/bin/tevalon-plugin-host ]] || fail "the plug-in host is installed into bin/"

# Run from another folder, through PATH, as a user would.
cd "$elsewhere"
help=$(PATH="$prefix/bin:$PATH" tevalon-render --help) || fail "installed tevalon-render --help failed"
[[ $help == "Usage: tevalon-render "* ]] || fail "unexpected help text: $help"

# Every option of each program's help text is in its man page. The program's help needs no
# display and no audio server.
check_man_page() { # PROGRAM
  local help man_page option
  help=$(env -u DISPLAY PATH="$prefix/bin:$PATH" "$1" --help) || fail "installed $1 --help failed"
  [[ $help == "Usage: $1 "* ]] || fail "unexpected help text: $help"
  man_page=$(gzip -dc "$prefix/share/man/man1/$1.1.gz")
  for option in $(grep -oE '^  +--[a-z-]+' <<<"$help"); do
    grep -qF -- "${option//-/\\-}" <<<"$man_page" || fail "the $1 man page lacks $option"
  done
}
check_man_page tevalon-render
check_man_page Tevalon

desktop=$prefix/share/applications/tevalon.desktop
grep -qx 'Categories=Audio;AudioVideo;' "$desktop" || fail "desktop entry categories"
if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "$desktop" || fail "desktop-file-validate"
fi

# One square PNG per size, of that size (width and height from the PNG header).
for size in 16 22 24 32 48 64 128 256; do
  png=$prefix/share/icons/hicolor/${size}x${size}/apps/tevalon.png
  [[ -f $png ]] || fail "no ${size}px icon"
  read -r width height < <(od -An -tu1 -j16 -N8 "$png" | awk '{print $1*16777216+$2*65536+$3*256+$4, $5*16777216+$6*65536+$7*256+$8}')
  [[ $width == "$size" && $height == "$size" ]] || fail "${size}px icon is ${width}x${height}"
done

# A scan of one plug-in through the installed scanner, found as the program finds it.
scan=$(TEVALON_INSTALLED_PREFIX=$prefix "$plugins_runner" --gtest_filter='InstalledScanner.*' 2>&1) \
  || fail "scan through the installed scanner, play through the installed plug-in host: $scan"
grep -q '^\[  PASSED  \] 2 tests' <<<"$scan" || fail "the installed scanner's and plug-in host's tests did not run: $scan"
echo "installed layout: ok"
