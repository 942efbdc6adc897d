# Shared by the boot recipes in this folder, each of which sources it: the
# repository's defaults, the remembered files of the settings file, the
# number reader, the input checks and the working copies. Every recipe
# composes the same argument list for `trace` as `brennick <recipe>`, from
# the same environment variables and defaults.
#
# Environment, all optional:
#   TRACE     the emulator program (default: ./trace, the one in the current folder)
#   BUDGET    instruction budget, plain decimal digits (default: the recipe's own)
#   FLASH     the NOR dump, else the one remembered in settings.txt, else the repository's
#   DISK      the drive image, likewise
#   VELMORA_DATA  the folder of settings.txt (default: $XDG_DATA_HOME/velmora,
#             else ~/.local/share/velmora)
# and those each recipe names at its top.

RECIPES=$(CDPATH='' cd -- "$(dirname -- "$0")" && pwd)
ROOT=$(CDPATH='' cd -- "$RECIPES/../.." && pwd)
RES=$ROOT/resources
case ${TMPDIR:-} in
  /*) TEMP=$TMPDIR ;;
  *) TEMP=/tmp ;;
esac
TRACE=${TRACE:-./trace}
# A bare name is the file in the current folder, never one found on PATH.
case $TRACE in
  */*) ;;
  *) TRACE=./$TRACE ;;
esac
DEFAULT_FLASH=$RES/reference/quillmere/A1238/internal_rom_000000-0FFFFF.bin

# The largest 64-bit number, and the room of the firmware partition: LBA 63
# up to the FAT32 volume at LBA 32768.
U64_MAX=18446744073709551615
FIRMWARE_OFFSET_SECTORS=63
FIRMWARE_ROOM=$(((32768 - 63) * 512))

fail() {
  printf '%s\n' "$*" >&2
  exit 1
}

settings_file() {
  if [ -n "${VELMORA_DATA:-}" ]; then
    printf '%s/settings.txt\n' "$VELMORA_DATA"
  else
    case ${XDG_DATA_HOME:-} in
      /*) printf '%s/velmora/settings.txt\n' "$XDG_DATA_HOME" ;;
      *) printf '%s/.local/share/velmora/settings.txt\n' "$HOME" ;;
    esac
  fi
}

# remembered KEY: the last non-empty value of KEY in settings.txt; nothing
# when the file cannot be read or is not UTF-8.
remembered() {
  file=$(settings_file)
  [ -r "$file" ] && [ -f "$file" ] || return 0
  iconv -f UTF-8 -t UTF-8 "$file" >/dev/null 2>&1 || return 0
  sed -n "s/^[[:space:]]*$1[[:space:]]*=[[:space:]]*\(.*[^[:space:]]\)[[:space:]]*\$/\1/p" "$file" | tail -n 1
}

# resolve VARIABLE KEY DEFAULT: the variable when set and not empty, else the
# remembered path while it exists, else the default.
resolve() {
  eval "value=\${$1:-}"
  if [ -n "$value" ]; then
    printf '%s\n' "$value"
    return
  fi
  value=$(remembered "$2")
  if [ -n "$value" ] && [ -e "$value" ]; then
    printf '%s\n' "$value"
  else
    printf '%s\n' "$3"
  fi
}

# number VARIABLE DEFAULT: the variable trimmed, an optional "+" and decimal
# digits that fit 64 bits; anything else gives the default.
number() {
  eval "value=\${$1:-}"
  value=$(printf '%s' "$value" | sed 's/^[[:space:]]*//; s/[[:space:]]*$//')
  value=${value#+}
  case $value in
    '' | *[!0-9]*)
      printf '%s\n' "$2"
      return
      ;;
  esac
  value=$(printf '%s' "$value" | sed 's/^0*//')
  value=${value:-0}
  if [ ${#value} -gt ${#U64_MAX} ] ||
    { [ ${#value} -eq ${#U64_MAX} ] && awk -v a="$value" -v b="$U64_MAX" 'BEGIN { exit !((a "") > (b "")) }'; }; then
    printf '%s\n' "$2"
  else
    printf '%s\n' "$value"
  fi
}

# plus_margin N: N + 1000000 in exact decimal, at most the largest 64-bit number.
plus_margin() {
  awk -v n="$1" -v max="$U64_MAX" 'BEGIN {
    m = "1000000"; out = ""; carry = 0
    for (i = 0; i < length(n) || i < length(m) || carry; i++) {
      d = (i < length(n) ? substr(n, length(n) - i, 1) : 0) + (i < length(m) ? substr(m, length(m) - i, 1) : 0) + carry
      carry = int(d / 10); out = (d % 10) out
    }
    if (length(out) > length(max) || (length(out) == length(max) && (out "") > (max ""))) out = max
    print out
  }'
}

# require PATH WHAT: stops the recipe when nothing is at PATH.
require() {
  [ -e "$1" ] && return 0
  fail "no $2 at $1
Apple's firmware is not in this repository: run \`brennick setup\`, or name the files here:
FLASH=/path/to/nor.bin DISK=/path/to/disk.img sh $RECIPES/<recipe>.sh"
}

# not_an_input WORK REMEDY INPUT...: stops the recipe when the working copy
# WORK is one of the inputs (links resolved): `trace` is handed it writable.
not_an_input() {
  candidate=$1
  remedy=$2
  shift 2
  for input in "$@"; do
    [ "$candidate" -ef "$input" ] &&
      fail "$candidate is $input itself: \`trace\` would be handed it as a writable drive, and an input is never written. $remedy"
  done
  return 0
}

# partial FILE: a name beside FILE for a copy in the making.
partial() {
  dir=$(dirname -- "$1")
  base=$(basename -- "$1")
  # The extension stays last, for a program that goes by it.
  case $base in
    ?*.*) printf '%s/.%s.%s.partial.%s\n' "$dir" "${base%.*}" "$$" "${base##*.}" ;;
    *) printf '%s/.%s.%s.partial\n' "$dir" "$base" "$$" ;;
  esac
}

# clone SOURCE DESTINATION: a sparse copy that appears whole or not at all;
# an existing destination is kept and nothing is copied.
clone() {
  [ -e "$2" ] && return 0
  mkdir -p -- "$(dirname -- "$2")" 2>/dev/null || :
  copy=$(partial "$2")
  if cp --sparse=always --reflink=auto -- "$1" "$copy" && mv -f -- "$copy" "$2"; then
    return 0
  fi
  rm -f -- "$copy"
  fail "copying $1 -> $2 failed"
}
