// Inputs made to break the programs, for their bad-input tests: a NOR dump
// that passes the check but whose build text and image names hold terminal
// escape sequences, and an update bundle whose firmware member declares far
// more bytes than the archive holds.
#pragma once

#include <string>

#include "inspect.h"
#include "ipsw_partition.h"

namespace hostile {

// Sets the terminal's title, then clears the screen.
inline const std::string ESCAPES = "\x1b]0;pwned\x07\x1b[2J";

// A 1 MiB NOR dump with the retail reset vector and a `flsh` directory of
// two images at 0x10000000, one named with control bytes, and the build
// text "Bootloader UI Shell " followed by ESCAPES.
inline std::string nor_dump() {
  partition_fixture::Bytes b(inspect::NOR_SIZE, 0xFF);
  const uint8_t reset[] = {0xFE, 0x1F, 0x00, 0xEA};
  std::copy(std::begin(reset), std::end(reset), b.begin());
  partition_fixture::put_directory(b, inspect::NOR_DIRECTORY_OFFSET, ipsw::FLSH_MAGIC,
                                   {{"disk"}, {std::string("\x1b[\x9b\x7f", 4)}});
  const std::string build = std::string(inspect::BUILD_MARKER) + " " + ESCAPES + " 2.4";
  std::copy(build.begin(), build.end(), b.begin() + 0x1000);
  b[0x1000 + build.size()] = 0;
  return std::string(b.begin(), b.end());
}

// A bundle of a few megabytes whose "Firmware-…" member, compressed,
// declares nearly 4 GiB: a reader that sets the declared size aside first
// asks for all of it.
inline std::string bomb_bundle() {
  const auto bomb = zip_builder::member("Firmware-20.6.3", partition_fixture::Bytes(4 << 20, 0))
                        .with_method(8)
                        .with_size(0xFFFFFE00);
  const auto zip = zip_builder::build({zip_builder::member("manifest.plist", "<plist/>"), bomb}).bytes;
  return std::string(zip.begin(), zip.end());
}

}  // namespace hostile
