#!/bin/sh
# Restores a snapshot taken at the idle point instead of booting from the
# reset vector. The snapshot and its drive copy are built once, by one more
# run of `trace`, per `trace` program and snapshot point.
#   SNAP_AT  where the snapshot is taken, in instructions (default 1600000000)
#   CACHE    where the snapshots live (default: ipod-from-idle in the
#            temporary folder)
set -eu
. "$(dirname -- "$0")/common.sh"

SNAP_AT=$(number SNAP_AT 1600000000)
BUDGET=$(number BUDGET 60000000)
CACHE=${CACHE:-$TEMP/ipod-from-idle}
FLASH=$(resolve FLASH flash "$DEFAULT_FLASH")
DISK=$(resolve DISK disk "$RES/derived/disk/ipod8g-retail.img")
digest=$(sha256sum <"$TRACE") || fail "$TRACE: cannot be read"
key=$(printf '%s' "$digest" | cut -c1-16)
snapshot=$CACHE/idle-$key-$SNAP_AT.snap
drive=$CACHE/idle-$key-$SNAP_AT.img
if [ ! -e "$snapshot" ]; then
  mkdir -p -- "$CACHE"
  printf 'building snapshot at %s for trace %s (one-off, ~80 s) …\n' "$SNAP_AT" "$key" >&2
  rm -f -- "$drive"
  require "$FLASH" "NOR dump (FLASH=)"
  require "$DISK" "disk image (DISK=)"
  new_snapshot=$(partial "$snapshot")
  new_drive=$(partial "$drive")
  trap 'rm -f -- "$new_snapshot" "$new_drive"' EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM
  clone "$DISK" "$new_drive"
  "$TRACE" "$(plus_margin "$SNAP_AT")" --boot-osos --cold-boot "--flash=$FLASH" "--disk=$new_drive" --bcm --pmu --nor \
    --disk-writable --clock=5 "--snapshot=$SNAP_AT:$new_snapshot" || fail "the snapshot build did not finish"
  [ -s "$new_snapshot" ] || fail "snapshot was not written; refusing to continue"
  mv -f -- "$new_drive" "$drive"
  mv -f -- "$new_snapshot" "$snapshot"
  trap - EXIT INT TERM
fi
exec "$TRACE" "$BUDGET" --boot-osos --cold-boot "--flash=$FLASH" "--disk=$drive" --bcm --pmu --nor --disk-writable \
  --clock=5 "--restore=$snapshot" "$@"
