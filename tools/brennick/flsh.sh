#!/bin/sh
# One of the NOR's own images loaded as the OS, with the NOR model answering.
#   IMG  which image: diag, disk, scan, logo or vmcs (default: diag; set to
#        the empty text it stays empty)
set -eu
. "$(dirname -- "$0")/common.sh"

BUDGET=$(number BUDGET 200000000)
FLASH=$(resolve FLASH flash "$DEFAULT_FLASH")
DISK=$(resolve DISK disk "$RES/derived/disk/ipod8g.img")
image=$RES/derived/fw/flsh/${IMG-diag}.bin
require "$FLASH" "NOR dump (FLASH=)"
require "$DISK" "disk image (DISK=)"
require "$image" "flash image (IMG=)"
require "$TRACE" "trace binary"
exec "$TRACE" "$BUDGET" "--osos=$image" --boot-osos "--flash=$FLASH" "--disk=$DISK" --sysinfo --bcm --pmu --nor "$@"
