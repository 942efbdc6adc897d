#!/usr/bin/env bash
# Installs, from Debian 12's archive, everything the build and the tests need.
# Does nothing when every package is already there.
set -euo pipefail

packages=(
  build-essential cmake ninja-build git pkg-config
  libgtest-dev libgmock-dev libfmt-dev
  libglfw3-dev libimgui-dev libgl-dev fonts-dejavu-core
  gcc-arm-none-eabi binutils-arm-none-eabi
  zlib1g-dev pngcheck dosfstools mtools fdisk zip python3
  libunicorn-dev
  clang-16 libclang-rt-16-dev
  xvfb xauth xdotool x11-utils
  zenity xdg-utils
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
[ "$(id -u)" -ne 0 ] && sudo=(sudo)
echo "installing: ${missing[*]}" >&2
"${sudo[@]}" apt-get update
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
