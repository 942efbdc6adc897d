/*
 * Finds the first updater entry in the partition's directory and rewrites its done word in place.
 * An entry already marked ends the search too, so later duplicates stay untouched.
 */
#include "aupd.h"

#include "ipsw.h"
#include "little_endian.h"

namespace ipsw {

bool mark_aupd_applied(std::span<uint8_t> partition) {
  const std::vector<Image> directory = images(partition);
  for (size_t i = 0; i < directory.size(); ++i) {
    if (directory[i].name != UPDATER_IMAGE) continue;
    if (directory[i].done == IMAGE_APPLIED) return false;
    // The directory holds only entries inside the partition.
    le::put32(partition, ATA_DIRECTORY_OFFSET + DIRECTORY_ENTRY_SIZE * i + ENTRY_DONE_OFFSET, IMAGE_APPLIED);
    return true;
  }
  return false;
}

}  // namespace ipsw
