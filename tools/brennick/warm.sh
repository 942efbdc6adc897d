#!/bin/sh
# RetailOS entered directly at 0x10000000 with the bootloader's hand-off
# faked, on the drive as it is.
#   OSOS  the RetailOS image (default: the repository's)
set -eu
. "$(dirname -- "$0")/common.sh"

BUDGET=$(number BUDGET 600000000)
FLASH=$(resolve FLASH flash "$DEFAULT_FLASH")
DISK=$(resolve DISK disk "$RES/derived/disk/ipod8g.img")
OSOS=${OSOS:-$RES/derived/fw/OSOS_correct.bin}
require "$FLASH" "NOR dump (FLASH=)"
require "$DISK" "disk image (DISK=)"
require "$OSOS" "RetailOS image (OSOS=)"
require "$TRACE" "trace binary"
exec "$TRACE" "$BUDGET" "--osos=$OSOS" --boot-osos --osos-at=0x04000000 --sysinfo "--flash=$FLASH" "--disk=$DISK" \
  --bcm --pmu "$@"
