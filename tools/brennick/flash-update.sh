#!/bin/sh
# Apple's `aupd` updater, then the boot that proves it took: two cold boots
# of one working drive whose firmware partition holds the bundle.
#   SRCDISK  the drive the working one is copied from (default: the
#            repository's; the settings file is not consulted)
#   FW       the firmware bundle, a `Firmware-…` member of an IPSW
#   WORK     the folder of the working drive disk.img, built once and then
#            reused (default: ipod-flash-update in the temporary folder)
set -eu
. "$(dirname -- "$0")/common.sh"

BUDGET=$(number BUDGET 600000000)
FLASH=$(resolve FLASH flash "$DEFAULT_FLASH")
SRCDISK=${SRCDISK:-$RES/derived/disk/ipod8g.img}
FW=${FW:-$RES/derived/fw/Firmware-20.6.3}
WORK=${WORK:-$TEMP/ipod-flash-update}
disk=$WORK/disk.img
require "$FLASH" "NOR dump (FLASH=)"
require "$SRCDISK" "disk image (SRCDISK=)"
require "$FW" "firmware bundle (FW=)"
if [ -e "$disk" ]; then
  not_an_input "$disk" "Move it away, or point WORK= at a folder of its own." "$SRCDISK" "$FLASH" "$FW"
else
  size=$(wc -c <"$FW")
  [ "$size" -le "$FIRMWARE_ROOM" ] ||
    fail "$FW: $size bytes do not fit the firmware partition, which holds $FIRMWARE_ROOM bytes"
  building=$(partial "$disk")
  trap 'rm -f -- "$building"' EXIT
  clone "$SRCDISK" "$building"
  dd if="$FW" of="$building" bs=512 seek="$FIRMWARE_OFFSET_SECTORS" conv=notrunc status=none ||
    fail "$building: writing $FW failed"
  mv -f -- "$building" "$disk"
  trap - EXIT
  printf 'built %s — firmware partition written from %s\n' "$disk" "$FW"
fi
require "$TRACE" "trace binary"
for boot in 1 2; do
  printf '===== boot %s =====\n' "$boot"
  status=0
  "$TRACE" "$BUDGET" --boot-osos --cold-boot "--flash=$FLASH" "--disk=$disk" --disk-writable --bcm --pmu --nor "$@" ||
    status=$?
  [ "$status" -eq 0 ] || exit "$status"
done
