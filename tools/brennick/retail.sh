#!/bin/sh
# Apple's shipping 5G bootloader from the reset vector, booting the image it
# accepts, on a writable copy of the drive.
#   WORKDISK  keep the writable copy there across runs (default: a per-run
#             copy in the temporary folder, removed afterwards)
set -eu
. "$(dirname -- "$0")/common.sh"

BUDGET=$(number BUDGET 150000000)
FLASH=$(resolve FLASH flash "$DEFAULT_FLASH")
DISK=$(resolve DISK disk "$RES/derived/disk/ipod8g-retail.img")
require "$FLASH" "NOR dump (FLASH=)"
require "$DISK" "disk image (DISK=)"
if [ -n "${WORKDISK:-}" ]; then
  work=$WORKDISK
  not_an_input "$work" "Point WORKDISK= at a file of its own, or leave it unset for a per-run copy." "$DISK" "$FLASH"
else
  work=$TEMP/ipod-retail-boot-$$.img
  rm -f -- "$work"
  trap 'rm -f -- "$work"' EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM
fi
clone "$DISK" "$work"
require "$TRACE" "trace binary"
status=0
"$TRACE" "$BUDGET" --boot-osos --cold-boot "--flash=$FLASH" "--disk=$work" --bcm --pmu --nor --disk-writable "$@" ||
  status=$?
exit "$status"
