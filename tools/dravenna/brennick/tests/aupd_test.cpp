/*
 * Checks, on partitions built by the fixture, that `mark_aupd_applied` sets one word in the first
 * `aupd` directory entry and that its return value tells whether it changed anything. Where it
 * returns false, the bytes must be untouched.
 */
#include "aupd.h"
#include "ipsw.h"
#include "ipsw_partition.h"
#include "little_endian.h"

#include <gtest/gtest.h>

namespace {

using partition_fixture::Bytes;

constexpr size_t DIRECTORY = 0x4200;

// Entries are 40 bytes long with this word at offset 8, so entry 1 is read at 0x4200 + 40 + 8 =
// 0x4230.
uint32_t done_word(const Bytes& partition, size_t entry) { return le::u32(partition, DIRECTORY + 40 * entry + 8); }

TEST(MarkAupdApplied, SetsTheDoneWordOfTheFirstUpdaterOnly) {
  Bytes p = partition_fixture::partition({{"osos"}, {"aupd"}, {"aupd"}});
  const Bytes before = p;
  EXPECT_TRUE(ipsw::mark_aupd_applied(p));
  EXPECT_EQ(done_word(p, 1), 1u);
  EXPECT_EQ(done_word(p, 2), 0u);
  // Clearing the low byte undoes the change, as the word is little-endian and holds 1.
  p[DIRECTORY + 40 + 8] = 0;
  EXPECT_EQ(p, before) << "nothing but the one word changed";
}

TEST(MarkAupdApplied, LeavesAPartitionWithNothingToMarkAsItIs) {
  Bytes short_directory = partition_fixture::partition({{"aupd"}});
  short_directory.pop_back();
  const struct {
    const char* name;
    Bytes partition;
  } cases[] = {
      {"already applied", partition_fixture::partition({{"aupd", 1}, {"osos"}})},
      {"no updater", partition_fixture::partition({{"osos"}, {"Aupd"}, {"upd"}})},
      {"directory sector cut short", short_directory},
      {"empty", {}},
  };
  for (const auto& c : cases) {
    Bytes p = c.partition;
    EXPECT_FALSE(ipsw::mark_aupd_applied(p)) << c.name;
    EXPECT_EQ(p, c.partition) << c.name;
  }
}

TEST(MarkAupdApplied, AnyDoneWordButOneCountsAsNotApplied) {
  Bytes p = partition_fixture::partition({{"aupd", 2}});
  EXPECT_TRUE(ipsw::mark_aupd_applied(p));
  EXPECT_EQ(done_word(p, 0), 1u);
}

}  // namespace
