#!/bin/sh
# A Rockbox image loaded as the OS: a firmware whose source can be read.
#   IMG  the image in the repository's Rockbox folder, or an absolute path
#        (default: rb-main.raw)
set -eu
. "$(dirname -- "$0")/common.sh"

BUDGET=$(number BUDGET 200000000)
FLASH=$(resolve FLASH flash "$DEFAULT_FLASH")
DISK=$(resolve DISK disk "$RES/derived/disk/ipod8g.img")
name=${IMG-rb-main.raw}
case $name in
  /*) image=$name ;;
  *) image=$RES/reference/rockbox/bin/$name ;;
esac
require "$FLASH" "NOR dump (FLASH=)"
require "$DISK" "disk image (DISK=)"
require "$image" "Rockbox image (IMG=)"
require "$TRACE" "trace binary"
exec "$TRACE" "$BUDGET" "--osos=$image" --boot-osos "--flash=$FLASH" "--disk=$DISK" --sysinfo --bcm --pmu "$@"
