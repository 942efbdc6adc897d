#!/usr/bin/env bash
# Speed of the whole emulator on real firmware beside the bare core's, in the
# same run: `velmora` window-less from a cold boot on a NOR image and a drive
# image, then `arm7tdmi_bench`, and the ratio of the firmware's rate to the
# core's ARM "all" rate. A measurement to read, not a test.
#
#   firmware_bench.sh NOR.bin DRIVE.img [BUILD_DIR] [INSTRUCTIONS] [ROUNDS]
#
# BUILD_DIR defaults to build/ of this repository, INSTRUCTIONS to
# 200000000, ROUNDS to 1. Each round runs both programs once, firmware
# first; every firmware run gets a fresh data folder, so it starts from the
# reference drive image and no earlier run's writes.
set -euo pipefail

usage() {
  echo "usage: $0 NOR.bin DRIVE.img [BUILD_DIR] [INSTRUCTIONS] [ROUNDS]" >&2
  exit 2
}
[[ $# -ge 2 && $# -le 5 ]] || usage
nor=$1
disk=$2
repo=$(cd "$(dirname "$0")/../../.." && pwd)
build=${3:-$repo/build}
instructions=${4:-200000000}
rounds=${5:-1}
velmora=$build/velmora
core_bench=$build/tools/arm7tdmi/bench/arm7tdmi_bench

for f in "$nor" "$disk"; do
  [[ -r $f ]] || { echo "$0: cannot read $f" >&2; exit 1; }
done
for p in "$velmora" "$core_bench"; do
  [[ -x $p ]] || { echo "$0: $p is missing; build first (cmake --build $build)" >&2; exit 1; }
done
[[ $instructions =~ ^[0-9]+$ && $rounds =~ ^[1-9][0-9]*$ ]] || usage

data=$(mktemp -d "${TMPDIR:-/tmp}/firmware-bench.XXXXXX")
trap 'rm -rf "$data"' EXIT

for ((round = 1; round <= rounds; round++)); do
  rm -rf "$data/velmora"
  # The report's last line: "  {s} s wall, {rate} M instructions/s".
  if ! report=$(VELMORA_DATA=$data/velmora "$velmora" --cold --headless="$instructions" --flash="$nor" \
                --disk="$disk"); then
    echo "$0: velmora failed" >&2
    exit 1
  fi
  firmware=$(sed -n 's/.* s wall, \([0-9.]*\) M instructions\/s$/\1/p' <<<"$report" | tail -n 1)
  stop=$(head -n 1 <<<"$report")
  # The "all" row's rate; columns after it (the native time) may follow.
  core=$("$core_bench" | sed -n 's/^workloads_arm  *all .* \([0-9.][0-9.]*\) M instructions\/s.*$/\1/p')
  if [[ -z $firmware || -z $core ]]; then
    echo "$0: could not read the rates (velmora: '${firmware}', arm7tdmi_bench: '${core}')" >&2
    exit 1
  fi
  echo "round $round: $stop"
  awk -v f="$firmware" -v c="$core" 'BEGIN {
    printf "  firmware %8.2f M instructions/s\n  core ARM all %8.2f M instructions/s\n  ratio %.3f\n", f, c, f / c
  }'
done
