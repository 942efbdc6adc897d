// The drive as the firmware meets it: byte, halfword and word accesses
// through the machine's bus, the DMA data the bus moves, and the delayed
// completion that the interrupt tick delivers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ata.h"
#include "drive_image.h"
#include "machine.h"
#include "memory.h"

namespace dravenna {
namespace {

using drive_image::file_bytes;
using drive_image::pattern;

// RAM_BASE is SDRAM + 0x01000000, so this RAM overlays the upper part of the SDRAM range. The
// shadowing case of the DMA placement test depends on that distance.
constexpr uint32_t RAM_BASE = 0x11000000;
constexpr uint32_t RAM_SIZE = 0x00800000;
constexpr uint32_t DRIVE_BASE = 0xC3000000;
constexpr uint32_t SDRAM = 0x10000000;
constexpr uint32_t DMA_VIEW = 0x90000000;  // the view of SDRAM the firmware gives the DMA engine
// The first address past IRAM; nothing is mapped here, and a peek is expected to give 0.
constexpr uint32_t IRAM_END = 0x40020000;
constexpr uint32_t FLASH_BASE = 0x20000000;
constexpr uint32_t FLASH_SIZE = 0x00100000;
constexpr uint8_t FLASH_FILL = 0xA5;
// Valid sector numbers run from 0 to 299; the tests at the end of the drive use 299 as the last
// good one.
constexpr uint64_t IMAGE_SECTORS = 300;

// Joins the patterns of n consecutive sectors in order: sectors(120, 2) is pattern(120) followed
// by pattern(121), 1024 bytes.
std::vector<uint8_t> sectors(uint64_t first, uint64_t n) {
  std::vector<uint8_t> bytes;
  for (uint64_t k = first; k < first + n; ++k) {
    auto s = pattern(k);
    bytes.insert(bytes.end(), s.begin(), s.end());
  }
  return bytes;
}

// Members initialise in declaration order, which matters here: path is made inside folder, and mem
// is a reference into m, so each must follow what it uses.
struct DriveBus : ::testing::Test {
  drive_image::Folder folder;
  std::string path = folder.make_filled("drive.img", IMAGE_SECTORS);
  Machine m{EApp{0x18000000, 0, {}}, RAM_BASE, RAM_SIZE};
  Memory& mem = m.mem;

  // The hardware map comes first and the drive last. The flash is marked read-only by name before
  // its region is added, and its fill lets a test tell an unchanged flash from one that was
  // written.
  void SetUp() override {
    map_hardware(m);
    mem.mark_readonly("flash");
    mem.add_region({"flash", FLASH_BASE, std::vector<uint8_t>(FLASH_SIZE, FLASH_FILL)});
    attach(path, true);
  }

  // Puts a drive on the bus in place of the one there, so a test can swap in another image or
  // reopen the same one read-only. A failed ASSERT returns from this helper only, not from the
  // test that called it.
  void attach(const std::string& image, bool writable) {
    auto drive = Ata::open(image, writable);
    ASSERT_TRUE(drive.has_value()) << drive.error();
    mem.ata.emplace(AttachedAta{DRIVE_BASE, std::move(drive).value()});
    // A change to what is mapped must be followed by this call, as is also done after a region is
    // inserted.
    mem.invalidate_fast();
  }

  Ata& drive() { return mem.ata->drive; }
  uint8_t reg(uint32_t off) { return mem.read8(DRIVE_BASE + off); }
  void store(uint32_t off, uint8_t v) { mem.write8(DRIVE_BASE + off, v); }

  // A command issued the way the drivers do: one byte store per register.
  void issue(uint8_t cmd, uint32_t lba, uint8_t count) {
    store(Ata::REG_NSECTOR, count);
    store(Ata::REG_SECTOR, uint8_t(lba));
    store(Ata::REG_LCYL, uint8_t(lba >> 8));
    store(Ata::REG_HCYL, uint8_t(lba >> 16));
    // The address must be below 2^28: higher bits would run into the 0xE0 of the upper half of the
    // register.
    store(Ata::REG_SELECT, uint8_t(0xE0 | (lba >> 24)));
    // COMMAND goes last because storing it starts the command with whatever the other registers
    // hold at that moment.
    store(Ata::REG_COMMAND, cmd);
  }
  // The length register holds the byte count less four: 0x1FC for one sector of 512 bytes, 0x3FC
  // for two. Nothing moves until GO and a command have both arrived, in either order.
  void program_dma(uint32_t address, uint32_t length_minus_4) {
    mem.write32(DRIVE_BASE + Ata::DMA_LENGTH, length_minus_4);
    mem.write32(DRIVE_BASE + Ata::DMA_ADDRESS, address);
  }
  void go() { store(Ata::DMA_CONTROL, Ata::DMA_GO); }
  void acknowledge() { store(Ata::IDE0_CFG, Ata::IDE0_CFG_CLEAR); }

  // Sets the clock outright, then lets the machine deliver whatever has come due, so a test can
  // stand exactly one microsecond before a deadline and then on it.
  void tick_at(uint32_t usec) {
    mem.usec = usec;
    m.service_interrupts();
  }
  bool line23() const { return (mem.int_pending & IDE_IRQ) != 0; }
  bool line55() const { return (mem.int_pending_hi & IDE_DMA_IRQ_HI) != 0; }
  bool latch() { return (reg(Ata::IDE0_CFG) & Ata::IDE0_CFG_IRQ) != 0; }
  bool all_three() { return line23() && line55() && latch(); }
  bool none() { return !line23() && !line55() && !latch(); }

  // What the regions hold, found the way a byte lookup finds it.
  std::vector<uint8_t> memory(uint32_t address, size_t n) {
    std::vector<uint8_t> bytes(n);
    for (size_t i = 0; i < n; ++i) bytes[i] = mem.peek(address + uint32_t(i));
    return bytes;
  }
  void fill(uint32_t address, size_t n, uint8_t v) {
    for (size_t i = 0; i < n; ++i) mem.write8(address + uint32_t(i), v);
  }
};

TEST_F(DriveBus, OpensIdle) {
  EXPECT_EQ(reg(Ata::REG_STATUS), 0x50);
  EXPECT_EQ(reg(Ata::REG_SELECT), 0xA0);
  EXPECT_EQ(reg(Ata::IDE0_CFG), 0x00);
  // A word read is made of four byte reads, and each of the four byte addresses gives the same
  // register, hence 0x50 repeated.
  EXPECT_EQ(mem.read32(DRIVE_BASE + Ata::REG_STATUS), 0x50505050u);
}

TEST_F(DriveBus, IdentifyCompletesFiftyMicrosecondsLater) {
  drive_image::Folder big;
  attach(big.make("big.img", 2'000'000, {}), false);
  tick_at(1000);
  issue(Ata::CMD_IDENTIFY_DEVICE, 0, 0);
  // 0x58 is the idle 0x50 with the data request bit 0x08 added. The alternate status is read
  // because it has no effect on the interrupt line.
  EXPECT_EQ(reg(Ata::REG_ALT_STATUS), 0x58);
  EXPECT_EQ(mem.ide_irq_due, 1050u);
  EXPECT_TRUE(none()) << "nothing is pending before the delay";
  tick_at(1049);
  EXPECT_TRUE(none());
  tick_at(1050);
  EXPECT_TRUE(all_three());
  EXPECT_FALSE(mem.ide_irq_due);

  std::vector<uint16_t> words(256);
  // 256 halfword reads drain the 512-byte block, which is why the status has lost its data request
  // bit further down.
  for (auto& w : words) w = mem.read16(DRIVE_BASE + Ata::REG_DATA);
  // 2,000,000 is 0x001E8480, so word 60 holds 0x8480 and word 61 holds 0x001E; a smaller image
  // would leave the high word untested.
  EXPECT_EQ(uint32_t(words[60]) | uint32_t(words[61]) << 16, 2'000'000u);
  std::string serial;
  for (size_t i = 10; i < 20; ++i) serial += {char(words[i] >> 8), char(words[i] & 0xFF)};
  EXPECT_EQ(serial, "ORVEN000000000000000");
  std::string model;
  for (size_t i = 27; i < 47; ++i) model += {char(words[i] >> 8), char(words[i] & 0xFF)};
  EXPECT_EQ(model, "Emulated iPod Disk                      ");

  // Reading status acknowledges line 23 and nothing else.
  EXPECT_EQ(reg(Ata::REG_STATUS), 0x50);
  EXPECT_FALSE(line23());
  EXPECT_TRUE(line55());
  EXPECT_TRUE(latch());
  // The controller's clear bits drop both lines and the latch.
  acknowledge();
  EXPECT_TRUE(none());
  // The two clear bits read back as stored, while the latch bit 0x08 is gone.
  EXPECT_EQ(reg(Ata::IDE0_CFG), 0x30);
}

TEST_F(DriveBus, ClearBitsAcknowledgeSeparately) {
  for (uint8_t clear : {uint8_t(0x10), uint8_t(0x20)}) {
    issue(Ata::CMD_NOP, 0, 0);
    // The delay is counted from the present clock, because the second round starts where the first
    // one left it.
    tick_at(mem.usec + 50);
    ASSERT_TRUE(all_three());
    store(Ata::IDE0_CFG, clear);
    EXPECT_TRUE(none()) << int(clear);
  }
}

// Whatever the width of the read, a byte of the status register in it
// acknowledges line 23; the alternate status never does.
TEST_F(DriveBus, StatusReadsOfEveryWidthAcknowledge) {
  struct Case {
    uint32_t off;
    int width;
    bool acknowledges;
  } cases[] = {
      {Ata::REG_STATUS, 8, true},      {Ata::REG_STATUS, 16, true},      {Ata::REG_STATUS + 2, 16, true},
      {Ata::REG_STATUS, 32, true},     {Ata::REG_ALT_STATUS, 8, false},  {Ata::REG_ALT_STATUS, 16, false},
      {Ata::REG_ALT_STATUS, 32, false}, {Ata::REG_SELECT, 32, false},
  };
  // Every case needs a new completion, since a read that acknowledges uses up the one before it.
  for (const Case& c : cases) {
    issue(Ata::CMD_NOP, 0, 0);
    tick_at(mem.usec + 50);
    ASSERT_TRUE(line23());
    const uint32_t a = DRIVE_BASE + c.off;
    const uint32_t read = c.width == 8 ? mem.read8(a) : c.width == 16 ? mem.read16(a) : mem.read32(a);
    // SELECT reads 0xE0 because issue() stored that for sector 0. Only the low byte is compared,
    // as wider reads repeat it.
    EXPECT_EQ(read & 0xFF, c.off == Ata::REG_SELECT ? 0xE0u : 0x50u) << c.off << "/" << c.width;
    EXPECT_EQ(line23(), !c.acknowledges) << c.off << "/" << c.width;
    // The cases that do not acknowledge leave the line up, so it is cleared here before the next
    // one.
    acknowledge();
  }
}

TEST_F(DriveBus, PioReadOfTwoSectors) {
  issue(Ata::CMD_READ_SECTORS, 5, 2);
  tick_at(mem.usec + 50);
  ASSERT_TRUE(all_three());
  // Clearing the first completion now means that a latch seen after the first sector can only come
  // from loading the second.
  acknowledge();
  // A word read of DATA is four byte reads in ascending order: the word.
  for (uint32_t i = 0; i < 128; ++i) {
    // The pattern carries the sector number in the upper half of each word and the word's index in
    // the lower: word 3 of sector 5 reads 0x00050003.
    ASSERT_EQ(mem.read32(DRIVE_BASE + Ata::REG_DATA), (5u << 16) | i) << i;
  }
  EXPECT_TRUE(latch()) << "sector 6 loaded";
  EXPECT_FALSE(mem.ide_irq_due) << "a sector loaded by a read arms no interrupt";
  std::vector<uint8_t> second;
  for (int i = 0; i < 256; ++i) {
    uint16_t h = mem.read16(DRIVE_BASE + Ata::REG_DATA);
    second.push_back(uint8_t(h));
    second.push_back(uint8_t(h >> 8));
  }
  EXPECT_EQ(second, pattern(6));
  EXPECT_EQ(reg(Ata::REG_STATUS), 0x50);
  EXPECT_EQ(reg(Ata::REG_DATA), 0);
}

TEST_F(DriveBus, PioWriteOfOneSector) {
  issue(Ata::CMD_WRITE_SECTORS, 50, 1);
  EXPECT_FALSE(mem.ide_irq_due) << "the data phase is not a completion";
  const auto data = pattern(200);
  // Low byte first, as the file stores them. The halfword that brings the count to 512 bytes
  // commits the sector and arms the completion checked at the end.
  for (size_t i = 0; i < 512; i += 2) mem.write16(DRIVE_BASE + Ata::REG_DATA, uint16_t(data[i] | data[i + 1] << 8));
  EXPECT_EQ(reg(Ata::REG_ALT_STATUS), 0x50);
  EXPECT_EQ(file_bytes(path, 50 * 512, 512), data);
  EXPECT_EQ(file_bytes(path, 51 * 512, 512), pattern(51));
  EXPECT_EQ(mem.ide_irq_due, mem.usec + 50);
}

TEST_F(DriveBus, ReadDmaPlacesExactlyOneSector) {
  struct Case {
    bool go_first;
    uint32_t length_minus_4;
  };
  const uint32_t dest = 0x00100000;
  // Both orders of GO and command, each with a length that fits the sector and one of 0xFFC + 4 =
  // 4096 bytes, which the one-sector command must cut down to 512.
  for (Case c : {Case{true, 0x1FC}, Case{false, 0x1FC}, Case{true, 0xFFC}, Case{false, 0xFFC}}) {
    // Four extra bytes on each side act as guards against a transfer that starts early or runs
    // long.
    fill(SDRAM + dest - 4, 512 + 8, 0xEE);
    acknowledge();
    program_dma(DMA_VIEW + dest, c.length_minus_4);
    if (c.go_first) go();
    issue(Ata::CMD_READ_DMA, 9, 1);
    if (!c.go_first) {
      EXPECT_EQ(memory(SDRAM + dest, 4), std::vector<uint8_t>(4, 0xEE)) << "staged until GO";
      EXPECT_FALSE(mem.ide_irq_due);
      go();
    }
    EXPECT_EQ(memory(SDRAM + dest, 512), pattern(9)) << c.go_first << " " << c.length_minus_4;
    EXPECT_EQ(memory(SDRAM + dest - 4, 4), std::vector<uint8_t>(4, 0xEE));
    EXPECT_EQ(memory(SDRAM + dest + 512, 4), std::vector<uint8_t>(4, 0xEE));
    EXPECT_EQ(reg(Ata::REG_ALT_STATUS), 0x50);
    // One completion at once, a second one 50 µs later.
    const uint32_t now = mem.usec;
    EXPECT_TRUE(all_three());
    acknowledge();
    tick_at(now + 49);
    EXPECT_TRUE(none());
    tick_at(now + 50);
    EXPECT_TRUE(all_three());
  }
}

TEST_F(DriveBus, ReadDmaPastTheEndMovesNothing) {
  fill(SDRAM, 1024, 0xEE);
  // Sector 299 exists and 300 does not. The whole command is refused, so not even the good first
  // sector may reach memory.
  issue(Ata::CMD_READ_DMA, uint32_t(IMAGE_SECTORS - 1), 2);
  program_dma(DMA_VIEW, 0x3FC);
  go();
  EXPECT_EQ(reg(Ata::REG_ALT_STATUS), 0x51);
  EXPECT_EQ(reg(Ata::REG_ERROR), 0x40);
  EXPECT_EQ(memory(SDRAM, 1024), std::vector<uint8_t>(1024, 0xEE));
  // The refusal is a completion: the driver hears of it at once.
  tick_at(mem.usec + 50);
  EXPECT_TRUE(all_three());
}

TEST_F(DriveBus, ReadDmaIntoTheFlashLeavesItUnchanged) {
  program_dma(FLASH_BASE + 0x1000, 0x1FC);
  go();
  issue(Ata::CMD_READ_DMA, 3, 1);
  EXPECT_EQ(memory(FLASH_BASE + 0x1000, 512), std::vector<uint8_t>(512, FLASH_FILL));
  EXPECT_TRUE(all_three()) << "the transfer still completes";
}

TEST_F(DriveBus, ReadDmaPlacesAcrossRegionsAsTheByteStoresWould) {
  // A small region ahead of SDRAM that starts and ends inside one page.
  constexpr uint32_t PATCH = SDRAM + 0x00300080;
  // Index 0 puts the patch ahead of SDRAM in the lookup, so it hides the 0x100 bytes of SDRAM that
  // lie under it.
  mem.insert_region(0, {"patch", PATCH, std::vector<uint8_t>(0x100)});
  mem.invalidate_fast();
  struct Case {
    const char* what;
    uint32_t dest;
    uint8_t count;
  };
  const Case cases[] = {
      // 128 KiB, starting inside a page.
      {"whole transfer", DMA_VIEW + 0x00200123, 0},
      // Half in SDRAM, half in the stack region that shadows it.
      {"into a shadowing region", DMA_VIEW + 0x00FFFF00, 1},
      // Off the end of IRAM: the bytes past it have nowhere to go.
      {"past a region's end", IRAM_END - 0x100, 1},
      {"around a region inside a page", DMA_VIEW + 0x00300000, 1},
  };
  for (const Case& c : cases) {
    // A count register of 0 stands for 256 sectors: 256 * 512 = 131072 bytes, from sectors 20 to
    // 275, which still fit in the image.
    const uint64_t n = c.count == 0 ? 256 : c.count;
    std::vector<uint8_t> expected = sectors(20, n);
    for (size_t i = 0; i < expected.size(); ++i) {
      // An address with no writable place drops its byte, and the later peek gives 0 there, so 0
      // is what to expect.
      if (!mem.locate_write(c.dest + uint32_t(i))) expected[i] = 0;
    }
    program_dma(c.dest, uint32_t(n * 512 - 4));
    go();
    issue(Ata::CMD_READ_DMA, 20, c.count);
    EXPECT_EQ(memory(c.dest, expected.size()), expected) << c.what;
  }
  // Offset 0x01000000 of SDRAM is the address RAM_BASE, where the other region takes the stores.
  EXPECT_EQ(mem.find_region("sdram")->data[0x01000000], 0) << "the shadowed bytes stay as they were";
  EXPECT_EQ(mem.peek(IRAM_END), 0);
  EXPECT_EQ(mem.find_region("patch")->data[0], pattern(20)[0x80]);
  EXPECT_EQ(mem.find_region("sdram")->data[0x00300080], 0) << "behind the patch";
}

TEST_F(DriveBus, WriteDmaReachesTheFile) {
  const std::vector<uint8_t> data = sectors(120, 2);
  for (size_t i = 0; i < data.size(); ++i) mem.write8(SDRAM + 0x3000 + uint32_t(i), data[i]);
  issue(Ata::CMD_WRITE_DMA, 40, 2);
  // The data was stored at the SDRAM address and is fetched through the DMA view; both must lead
  // to the same bytes.
  program_dma(DMA_VIEW + 0x3000, 0x3FC);
  go();
  EXPECT_EQ(file_bytes(path, 40 * 512, 1024), data);
  EXPECT_EQ(file_bytes(path, 42 * 512, 512), pattern(42));
  EXPECT_EQ(reg(Ata::REG_ALT_STATUS), 0x50);
  // Armed once, with the latch already set.
  EXPECT_TRUE(latch());
  EXPECT_FALSE(line23());
  EXPECT_EQ(mem.ide_irq_due, mem.usec + 50);
}

TEST_F(DriveBus, WriteDmaMovesNoMoreThanItsCommandAsked) {
  const std::vector<uint8_t> data = sectors(150, 2);
  for (size_t i = 0; i < data.size(); ++i) mem.write8(SDRAM + uint32_t(i), data[i]);
  // 0xFFFFFFF8 + 4 asks for 0xFFFFFFFC bytes; the count of 1 in the command limits the move to
  // 512.
  program_dma(SDRAM, 0xFFFFFFF8);
  go();
  issue(Ata::CMD_WRITE_DMA, 60, 1);
  EXPECT_EQ(file_bytes(path, 60 * 512, 512), pattern(150));
  EXPECT_EQ(file_bytes(path, 61 * 512, 512), pattern(61));
}

TEST_F(DriveBus, WriteDmaOnAReadOnlyDriveAborts) {
  // Takes the place of the writable drive that SetUp attached.
  attach(path, false);
  fill(SDRAM, 512, 0x11);
  program_dma(SDRAM, 0x1FC);
  go();
  issue(Ata::CMD_WRITE_DMA, 7, 1);
  EXPECT_EQ(reg(Ata::REG_ERROR), 0x04);
  EXPECT_EQ(reg(Ata::REG_ALT_STATUS), 0x51);
  EXPECT_EQ(file_bytes(path, 7 * 512, 512), pattern(7));
  tick_at(mem.usec + 50);
  EXPECT_TRUE(all_three());
}

TEST_F(DriveBus, AWordStoreToCommandIssuesFourCommands) {
  // Loads the address and count registers that the word store below will use, and takes row 0 of
  // the log.
  issue(Ata::CMD_NOP, 4, 1);
  // The bytes arrive lowest first: 0xC8, then three zeros, so one READ DMA is followed by three
  // NOPs. With the NOP above that makes five commands.
  mem.write32(DRIVE_BASE + Ata::REG_COMMAND, 0x000000C8);
  ASSERT_EQ(drive().commands.seen(), 5u);
  const auto rows = drive().commands.sample();
  EXPECT_EQ(rows[1].command, Ata::CMD_READ_DMA);
  EXPECT_EQ(rows[1].lba, 4u);
  for (size_t i = 2; i < 5; ++i) EXPECT_EQ(rows[i].command, Ata::CMD_NOP);
  // No GO was given, so the sector stays staged, and the NOPs that follow must not discard it.
  EXPECT_EQ(drive().dma_staged, pattern(4));
  EXPECT_EQ(reg(Ata::REG_ALT_STATUS), 0x50);
}

TEST_F(DriveBus, ACompletionArmedWhileAnotherWaitsDeliversTheFirst) {
  struct Case {
    uint32_t first;
    uint32_t due;
  };
  // The second case wraps the clock between the two deadlines.
  for (Case c : {Case{100, 160}, Case{0xFFFFFFE6, 0x22}}) {
    acknowledge();
    mem.usec = c.first;
    mem.arm_ide_irq();
    EXPECT_TRUE(none());
    mem.usec = c.first + 10;
    mem.arm_ide_irq();
    EXPECT_TRUE(all_three()) << "the first is delivered at the second arming";
    EXPECT_EQ(mem.ide_irq_due, c.due);
    acknowledge();
    tick_at(c.due - 1);
    EXPECT_TRUE(none());
    tick_at(c.due);
    EXPECT_TRUE(all_three());
    EXPECT_FALSE(mem.ide_irq_due);
  }
}

}  // namespace
}  // namespace dravenna
