// The snapshot image's layout and its refusals, on small hand-built machines
// whose images are a few kilobytes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>

#include "machine.h"

namespace dravenna {
namespace {

// Lies outside the three small regions that machine() installs, whose sdram ends at 0x100000FF, so
// only the Machine constructor sees this address.
constexpr uint32_t RAM_BASE = 0x11000000;

// Copies with memcpy because the image packs its fields without padding: after a nine-letter
// region name the next word sits at offset 257, where a direct uint32_t load would be misaligned.
// The caller keeps at + 4 within the buffer.
uint32_t word_at(const std::vector<uint8_t>& b, size_t at) {
  uint32_t v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}
uint64_t dword_at(const std::vector<uint8_t>& b, size_t at) {
  uint64_t v;
  std::memcpy(&v, b.data() + at, 8);
  return v;
}
void put_word(std::vector<uint8_t>& b, size_t at, uint32_t v) { std::memcpy(b.data() + at, &v, 4); }

// A machine whose regions are replaced by three small ones, with a
// co-processor and (optionally) a drive over a small image file.
struct Small : ::testing::Test {
  std::string drive_path;

  void SetUp() override {
    // The process id keeps two simultaneous runs of this test from truncating or deleting each
    // other's file.
    drive_path = "/tmp/snapshot-test-" + std::to_string(::getpid()) + ".img";
    const int fd = ::open(drive_path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    // Covers a failed open as well, since ftruncate on -1 fails too. A fatal failure in SetUp
    // makes gtest skip the test body. The 32768 bytes added here read as zero.
    ASSERT_EQ(::ftruncate(fd, 64 * 512), 0);
    ::close(fd);
  }
  void TearDown() override { ::unlink(drive_path.c_str()); }

  std::unique_ptr<Machine> machine(bool with_drive = true) {
    auto m = std::make_unique<Machine>(EApp{0x18000000, 0, {}}, RAM_BASE, 0x1000);
    map_hardware(*m);
    // The order matters: busy() reaches sdram as region(1), and FixedHeaderLayout expects
    // flash-low to be the first region in the image.
    m->mem.replace_regions({{"flash-low", 0, std::vector<uint8_t>(64, 0xEE)},
                            {"sdram", 0x10000000, std::vector<uint8_t>(256)},
                            {"mmio-6", 0x60000000, std::vector<uint8_t>(64)}});
    m->mem.bcm.emplace(0x30000000);
    if (with_drive) {
      auto drive = Ata::open(drive_path, true);
      EXPECT_TRUE(drive.has_value());
      m->mem.ata.emplace(AttachedAta{0xC3000000, std::move(drive.value())});
    }
    return m;
  }

  // A machine with something in every field the image carries.
  std::unique_ptr<Machine> busy() {
    auto m = machine();
    m->cpu.regs[3] = 0x33333333;
    m->cpu.irq_bank[1] = 0x44444444;
    m->cpu.pc_written = true;
    m->executed = 0x123456789A;
    m->instr_per_usec = 75;
    m->timer_next = {1000, 0xFFFFFFFF};
    // Keeps the clock rule that the restore test checks: usec is executed / instr_per_usec plus
    // the time slept. Here 78187493530 / 75 gives 1042499913, and 77 more makes 1042499990.
    m->mem.usec = uint32_t(m->executed / 75) + 77;
    m->mem.slept_usec = 77;
    m->mem.int_pending = 0x00800001;
    m->mem.int_pending_hi = 0x100;
    m->mem.ide_irq_due = 0x5000;
    m->mem.region(1).data[10] = 0xAB;
    m->mem.aliases.push_back({0, 0x02000000, 0x10000000});
    // The higher address goes in first and the lower one holds an explicit zero, so the layout
    // test can tell that pairs are written in ascending order and that zeros are kept.
    m->mem.bcm->mem.set(0x000E0000, 0xF800);
    m->mem.bcm->mem.set(0x00040120, 0);
    m->mem.bcm->load_scalars({0x000E0004, 0x00040000, 1, 0});
    m->mem.ata->drive.command(Ata::CMD_IDENTIFY_DEVICE);
    // Stops partway through the identify data, so the drive's position, 37, is state that the
    // snapshot has to carry.
    for (int i = 0; i < 37; ++i) m->mem.ata->drive.read(Ata::REG_DATA);
    return m;
  }
};

TEST_F(Small, FixedHeaderLayout) {
  auto m = busy();
  const auto image = m->snapshot();
  EXPECT_EQ(std::string(image.begin(), image.begin() + 8), "IPODSNP4");
  EXPECT_EQ(word_at(image, 8), 45u);
  // CPU word n sits at 12 + 4n. The last one, word 44, ends at 192, where the 64-bit instruction
  // count begins.
  EXPECT_EQ(word_at(image, 12 + 4 * 3), 0x33333333u);
  EXPECT_EQ(word_at(image, 12 + 4 * 36), 0x44444444u) << "irq_bank r14 is word 36";
  EXPECT_EQ(word_at(image, 12 + 4 * 44), 1u) << "pc_written";
  EXPECT_EQ(dword_at(image, 192), 0x123456789Au);
  EXPECT_EQ(dword_at(image, 200), 75u);
  EXPECT_EQ(word_at(image, 208), 1000u);
  EXPECT_EQ(word_at(image, 212), 0xFFFFFFFFu);
  EXPECT_EQ(word_at(image, 216), m->mem.usec);
  EXPECT_EQ(word_at(image, 220), 77u);
  EXPECT_EQ(word_at(image, 224), 0x00800001u);
  EXPECT_EQ(word_at(image, 228), 0x100u);
  EXPECT_EQ(word_at(image, 232), 0x5000u);
  EXPECT_EQ(word_at(image, 236), 0x60005010u);
  EXPECT_EQ(word_at(image, 240), 3u) << "region count";
  // From here on the offsets depend on the region's name: its length at 244, nine letters from
  // 248, the base at 257, the size at 261 and the data from 265.
  EXPECT_EQ(word_at(image, 244), 9u);
  EXPECT_EQ(std::string(image.begin() + 248, image.begin() + 257), "flash-low");
  EXPECT_EQ(word_at(image, 257), 0u);
  EXPECT_EQ(word_at(image, 261), 64u);
  EXPECT_EQ(image[265], 0xEE);

  // The tail: co-processor, then the drive's words.
  const size_t drive_words = 14 + 512 + 256;
  // Counted back from the end, so the sizes of the sections in between need not be known. The
  // drive takes 782 words, or 3128 bytes, after three leading words of 12 bytes.
  const size_t drive_at = image.size() - 4 * drive_words - 12;
  EXPECT_EQ(word_at(image, drive_at), 1u) << "drive flag";
  EXPECT_EQ(word_at(image, drive_at + 4), 0xC3000000u);
  EXPECT_EQ(word_at(image, drive_at + 8), drive_words);
  // Three leading words, two pairs of eight bytes and four scalar words make 44 bytes before the
  // drive flag.
  const size_t bcm_at = drive_at - (4 + 4 + 4 + 2 * 8 + 16);
  EXPECT_EQ(word_at(image, bcm_at), 1u) << "co-processor flag";
  EXPECT_EQ(word_at(image, bcm_at + 8), 2u) << "pairs, a stored zero included";
  EXPECT_EQ(word_at(image, bcm_at + 12), 0x00040120u) << "ascending order";
  EXPECT_EQ(word_at(image, bcm_at + 20), 0x000E0000u);
  EXPECT_EQ(word_at(image, bcm_at + 24), 0xF800u);
  EXPECT_EQ(word_at(image, bcm_at + 28), 0x000E0004u);
}

TEST_F(Small, RestoreAppliesTheImageAndNothingElse) {
  auto source = busy();
  const auto image = source->snapshot();
  auto target = machine();
  // Differs from the image's 75, so the later check proves that the rate was restored and not
  // merely left alone.
  target->instr_per_usec = 5;
  target->mem.bcm->registry = true;
  ASSERT_TRUE(target->restore(image));
  // A second snapshot compares the carried fields in one go. What the image does not carry, such
  // as registry, needs its own check.
  EXPECT_EQ(target->snapshot(), image);
  EXPECT_EQ(target->instr_per_usec, 75u);
  EXPECT_EQ(target->mem.usec, uint32_t(target->executed / 75) + target->mem.slept_usec);
  EXPECT_FALSE(target->mem.bcm->registry) << "a restore makes a new co-processor";
  EXPECT_EQ(target->mem.ata->drive.pos, 37u);
  EXPECT_EQ(target->mem.read8(0x1000000A), 0xAB);

  // A restored machine's MMAP registers read 0; the next store rebuilds the
  // windows from the registers alone.
  EXPECT_EQ(target->mem.translate(0x100), 0x10000100u);
  target->mem.write8(0xF000F000, 0);
  EXPECT_EQ(target->mem.translate(0x100), 0x100u);

  // Without a drive attached, the drive section is skipped.
  auto driveless = machine(false);
  EXPECT_TRUE(driveless->restore(image));
}

TEST_F(Small, OptionalWordsAndFlags) {
  auto m = machine();
  m->mem.ide_irq_due = 0xFFFFFFFF;
  auto image = m->snapshot();
  auto target = machine();
  // Starts armed, so the restore has to clear the value; skipping the absent word would leave 5
  // behind.
  target->mem.ide_irq_due = 5;
  ASSERT_TRUE(target->restore(image));
  EXPECT_FALSE(target->mem.ide_irq_due) << "armed for exactly 0xFFFFFFFF comes back as none";

  // Co-processor flag 0 keeps the machine's own co-processor, registry and all.
  auto bare = machine();
  bare->mem.bcm.reset();
  image = bare->snapshot();
  target->mem.bcm->registry = true;
  target->mem.bcm->mem.set(0x100, 7);
  ASSERT_TRUE(target->restore(image));
  ASSERT_TRUE(target->mem.bcm);
  EXPECT_TRUE(target->mem.bcm->registry);
  EXPECT_EQ(target->mem.bcm->mem.get(0x100), 7);

  // Extra bytes after the drive section are ignored.
  image.insert(image.end(), {1, 2, 3});
  EXPECT_TRUE(target->restore(image));
}

TEST_F(Small, RefusedImagesLeaveTheMachineUntouched) {
  const auto image = busy()->snapshot();
  auto target = machine();
  // This register and the RAM byte below differ from the image, so a restore that stops halfway
  // would change the fingerprint.
  target->cpu.regs[0] = 0xC0FFEE;
  target->mem.write8(0x10000000, 0x5A);
  const auto fingerprint = target->snapshot();

  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  std::vector<Case> cases;
  auto earlier = image;
  earlier[7] = '3';
  cases.push_back({"an earlier version's magic", earlier});
  // The neighbours of 45, and a count whose byte length, taken in 32 bits, wraps to 0xFFFFFFFC.
  for (uint32_t count : {44u, 46u, 0xFFFFFFFFu}) {
    auto bad = image;
    put_word(bad, 8, count);
    cases.push_back({"CPU word count", bad});
  }
  auto short_drive = image;
  const size_t words_at = image.size() - 4 * (14 + 512 + 256) - 4;
  put_word(short_drive, words_at, 14 + 512 + 256 - 1);
  // Count and length shrink together, so the section is complete by its own count of 781 words.
  // Only a comparison with the 782 that an attached drive needs can refuse it.
  short_drive.erase(short_drive.end() - 4, short_drive.end());
  cases.push_back({"a drive section one word short", short_drive});
  auto huge_region = image;
  // A 32-bit end offset would wrap: 265 + 0xFFFFFFF0 gives 249, which looks as if it were inside
  // the image.
  put_word(huge_region, 261, 0xFFFFFFF0);
  cases.push_back({"a region longer than the image", huge_region});
  auto many_regions = image;
  put_word(many_regions, 240, 0x7FFFFFFF);
  cases.push_back({"a region count beyond the image", many_regions});
  // Cuts at every length from empty to one byte short of whole, so the cuts fall on field
  // boundaries as well as inside fields.
  for (size_t len = 0; len < image.size(); ++len)
    cases.push_back({"cut short", std::vector<uint8_t>(image.begin(), image.begin() + len)});

  for (const auto& c : cases) {
    // Stops at the first failure, because a machine changed by one case would spoil the comparison
    // for the later ones.
    ASSERT_FALSE(target->restore(c.bytes)) << c.name << " (" << c.bytes.size() << " bytes)";
    ASSERT_EQ(target->snapshot(), fingerprint) << c.name << " (" << c.bytes.size() << " bytes)";
  }
  auto driveless = machine(false);
  EXPECT_TRUE(driveless->restore(short_drive)) << "the drive's words only matter with a drive attached";
}

}  // namespace
}  // namespace dravenna
