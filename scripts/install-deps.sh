#!/usr/bin/env bash
# Installs the Debian packages Veskor needs to build, test and run, skipping what is present.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-base-dev-tools qt6-base-private-dev qt6-serialport-dev qt6-qpa-plugins libgl-dev
  clang-format clang-tidy
  clang libclang-rt-14-dev
  xvfb xauth
)

# Packaging (./package and the packaging check of ./test): the Debian package build and its
# checks; librsvg2-bin renders the PNG icons from the SVG.
packages+=(
  dpkg-dev fakeroot file lintian desktop-file-utils appstream man-db librsvg2-bin
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  if [ "$(id -u)" -ne 0 ]; then sudo=sudo; else sudo=; fi
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
