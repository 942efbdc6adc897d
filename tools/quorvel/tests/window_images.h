// A NOR dump and a drive image that the image checks judge usable, built
// from the checks' own fixtures.
#pragma once

#include <unistd.h>

#include <filesystem>

#include "inspect.h"
#include "ipsw.h"
#include "ipsw_partition.h"
#include "ipsw_test_files.h"
#include "little_endian.h"

namespace window_images {

using partition_fixture::Bytes;

// A 1 MiB dump with the retail reset vector and a `flsh` directory.
inline Bytes nor_dump() {
  Bytes b(inspect::NOR_SIZE, 0);
  le::put32(b, 0, inspect::RETAIL_RESET_VECTOR);
  partition_fixture::put_directory(b, inspect::NOR_DIRECTORY_OFFSET, ipsw::FLSH_MAGIC,
                                   {{"disk"}, {"diag"}, {"logo"}, {"vmcs"}});
  return b;
}

// The same dump with `bx lr` where the reset vector leads: the machine
// returns to its exit address at once and stops by itself.
inline Bytes returning_nor_dump() {
  Bytes b = nor_dump();
  constexpr uint32_t BX_LR = 0xE12FFF1E;
  constexpr size_t RESET_TARGET = 0x8000;  // where the retail reset vector branches
  le::put32(b, RESET_TARGET, BX_LR);
  return b;
}

// An MBR whose first partition starts at LBA 63 and holds the retail `!ATA`
// directory.
inline Bytes drive_head() {
  Bytes b(512, 0);
  const uint32_t start = 63;
  le::put32(b, inspect::MBR_ENTRY_0_LBA, start);
  le::put32(b, inspect::MBR_ENTRY_0_SECTORS, 27140);
  b[510] = 0x55, b[511] = 0xAA;
  const size_t directory = size_t(start) * 512 + 0x4200;
  b.resize(directory + 512, 0);
  partition_fixture::put_directory(b, directory, ipsw::ATA_MAGIC, partition_fixture::retail_entries());
  return b;
}
// The drive reaches past the OS image; the rest is a hole.
inline constexpr off_t DRIVE_LENGTH = 63 * 512 + 0x28000 + 0x300000;

// Writes both; true when they could be written.
inline bool write_pair(const std::filesystem::path& rom, const std::filesystem::path& drive,
                       const Bytes& dump = nor_dump()) {
  test_files::write_file(rom, dump);
  test_files::write_file(drive, drive_head());
  return ::truncate(drive.c_str(), DRIVE_LENGTH) == 0;
}

}  // namespace window_images
