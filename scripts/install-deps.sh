#!/usr/bin/env bash
# Installs everything Tevalon needs to build, run and test, from Debian's
# packages only. Safe to run again: apt-get skips what is already there.
#   scripts/install-deps.sh          build + run dependencies
#   scripts/install-deps.sh --test   also what the test suite needs
#   scripts/install-deps.sh --i386   what the 32-bit build and its tests need (adds the i386
#                                    architecture to dpkg)
#   scripts/install-deps.sh --fuzz   also what scripts/fuzz.sh needs
set -euo pipefail

build_pkgs=(
  cmake ninja-build ccache g++ pkg-config
  juce-modules-source fst-dev lv2-dev
  libasound2-dev libjack-jackd2-dev libfreetype-dev libfontconfig1-dev
  libx11-dev libxrandr-dev libxinerama-dev libxcursor-dev libxext-dev
  libflac-dev libvorbis-dev libogg-dev liblilv-dev libexpat1-dev libsystemd-dev liblo-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  jackd2
)
test_pkgs=(
  xvfb xauth xdotool imagemagick x11-utils openbox trayer tint2 xfce4-panel yad dbus-x11
  lsp-plugins-vst dpf-plugins-vst dragonfly-reverb-vst lsp-plugins-lv2 x42-plugins
  dpkg-dev desktop-file-utils lintian
)
# The 32-bit build: the multilib compilers and the :i386 twins of the build's libraries. The
# framework's sources, the headers-only packages and the tools are shared with the host.
i386_libs=(
  libasound2-dev libjack-jackd2-dev libfreetype-dev libfontconfig1-dev
  libx11-dev libxrandr-dev libxinerama-dev libxcursor-dev libxext-dev
  libflac-dev libvorbis-dev libogg-dev liblilv-dev libpng-dev libjpeg-dev zlib1g-dev libexpat1-dev libsystemd-dev liblo-dev
  libgtest-dev libgmock-dev
)

fuzz_pkgs=(clang-16 libclang-rt-16-dev)

sudo_cmd=()
[[ $(id -u) -ne 0 ]] && sudo_cmd=(sudo)

pkgs=("${build_pkgs[@]}")
case "${1:-}" in
  --test) pkgs+=("${test_pkgs[@]}") ;;
  --fuzz) pkgs+=("${fuzz_pkgs[@]}") ;;
  --i386)
    pkgs+=("${test_pkgs[@]}" g++-multilib)
    for p in "${i386_libs[@]}"; do pkgs+=("$p:i386"); done
    if ! dpkg --print-foreign-architectures | grep -qx i386; then
      "${sudo_cmd[@]}" dpkg --add-architecture i386
    fi
    ;;
esac

missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

export DEBIAN_FRONTEND=noninteractive
echo "Installing: ${missing[*]}"
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
