#!/usr/bin/env bash
# Installs the Debian packages Veskor needs, by group, skipping what is present.
#   scripts/install-deps.sh GROUP...      (no group: every group)
# Groups:
#   build    compiler, CMake, Ninja and Qt: what building and running Veskor needs
#   display  a virtual X display, for ./run on a machine without a display
#   test     the formatting and static checks of ./test, and pytest for the Python client
#   network  Debian's serial port server (ser2net), which the network-port tests and benchmarks
#            put in front of the simulated gateway; Veskor itself needs nothing of it
#   bench    what the X-path benchmark needs beyond the build: a virtual X server, Xlib and XTest
#            (it injects key and mouse events and builds the bare X client it compares with)
#   fuzz     clang and its sanitizer runtimes, for the fuzz targets
#   package  the Debian package build and its checks (librsvg2-bin renders the PNG icons)
#   qemu     the guest that runs the link on the kernel's own serial drivers (tests/guest/run):
#            QEMU, and what its initramfs is made of (a static busybox, udev, cpio, kmod for
#            the kernel modules' order); the kernel itself is fetched by apt-get download
set -euo pipefail

declare -A groups=(
  [build]="build-essential cmake ninja-build pkg-config
           qt6-base-dev qt6-base-dev-tools qt6-base-private-dev qt6-qpa-plugins libgl-dev"
  [display]="xvfb xauth"
  [test]="clang-format clang-tidy python3-pytest"
  [network]="ser2net"
  [bench]="xvfb libx11-dev libxtst-dev"
  [fuzz]="clang libclang-rt-14-dev"
  [package]="dpkg-dev fakeroot file lintian desktop-file-utils appstream man-db librsvg2-bin"
  [qemu]="qemu-system-x86 busybox-static udev cpio kmod"
)

chosen=("$@")
[ ${#chosen[@]} -gt 0 ] || chosen=("${!groups[@]}")
packages=()
for group in "${chosen[@]}"; do
  if [ -z "${groups[$group]+set}" ]; then
    echo "install-deps.sh: no group '$group' (groups: ${!groups[*]})" >&2
    exit 2
  fi
  read -r -d '' -a members <<<"${groups[$group]}" || true  # every line of the group
  packages+=("${members[@]}")
done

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
