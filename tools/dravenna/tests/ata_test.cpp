// The drive driven through its own register window, as the bus hands it the
// firmware's byte accesses.
#include "ata.h"

#include <dirent.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "drive_image.h"

namespace {

using dravenna::Ata;
using drive_image::file_bytes;
using drive_image::pattern;

constexpr uint64_t IMAGE_SECTORS = 300;
// Only a number here: there is no memory behind it, and the drive merely hands it on to the bus.
constexpr uint32_t DEST = 0x10001000;

// EXPECT rather than ASSERT, because ASSERT can be used only in functions that return void. The
// image must exist, as the value is taken either way.
Ata open_drive(const std::string& path, bool writable) {
  auto drive = Ata::open(path, writable);
  EXPECT_TRUE(drive.has_value()) << (drive.has_value() ? "" : drive.error());
  return std::move(drive).value();
}

// A register stored as all four bytes of its word, as a word store arrives.
void store_word(Ata& ata, uint32_t off, uint32_t v) {
  // Lowest byte first at the lowest offset: 0x1FC arrives as 0xFC, 0x01, 0x00, 0x00.
  for (uint32_t i = 0; i < 4; ++i) ata.write(off + i, uint8_t(v >> (8 * i)));
}

// Sets the address and count first, as the COMMAND store acts on them at once. FEATURES is left
// alone, so a test that needs it stores it before calling this.
void issue(Ata& ata, uint8_t cmd, uint32_t lba, uint8_t count) {
  ata.write(Ata::REG_NSECTOR, count);
  ata.write(Ata::REG_SECTOR, uint8_t(lba));
  ata.write(Ata::REG_LCYL, uint8_t(lba >> 8));
  ata.write(Ata::REG_HCYL, uint8_t(lba >> 16));
  ata.write(Ata::REG_SELECT, uint8_t(0xE0 | ((lba >> 24) & 0x0F)));
  ata.write(Ata::REG_COMMAND, cmd);
}

// Length and address must be in place before GO, because a transfer already staged by a command
// starts on the GO store itself.
void go(Ata& ata, uint32_t address, uint32_t length_minus_4) {
  store_word(ata, Ata::DMA_LENGTH, length_minus_4);
  store_word(ata, Ata::DMA_ADDRESS, address);
  ata.write(Ata::DMA_CONTROL, Ata::DMA_GO);
}

void acknowledge(Ata& ata) { ata.write(Ata::IDE0_CFG, Ata::IDE0_CFG_CLEAR); }

// Reads the same offset n times; each read moves the transfer on by one byte, and reads after its
// end give 0.
std::vector<uint8_t> read_data(Ata& ata, size_t n) {
  std::vector<uint8_t> bytes(n);
  for (auto& b : bytes) b = ata.read(Ata::REG_DATA);
  return bytes;
}

std::vector<uint8_t> join(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The low byte of each word comes first in the block, so word 60 is made of bytes 120 and 121.
uint16_t identify_word(const std::vector<uint8_t>& block, size_t word) {
  return uint16_t(block[2 * word] | block[2 * word + 1] << 8);
}

// An ATA string with each word's two characters put back in reading order.
std::string identify_string(const std::vector<uint8_t>& block, size_t word, size_t chars) {
  std::string text;
  for (size_t i = 0; i < chars / 2; ++i) {
    uint16_t w = identify_word(block, word + i);
    text += char(w >> 8);
    text += char(w & 0xFF);
  }
  return text;
}

// The count takes in the "." and ".." entries and the descriptor that the listing itself holds
// open. Those are the same on each call, so only the difference between two counts means anything.
size_t open_descriptors() {
  size_t n = 0;
  DIR* dir = ::opendir("/proc/self/fd");
  while (::readdir(dir) != nullptr) ++n;
  ::closedir(dir);
  return n;
}

// Every test gets a new folder and image, so what one test writes cannot show up in another. The
// folder is declared first because the path is made from it.
class AtaTest : public ::testing::Test {
 protected:
  drive_image::Folder folder;
  // Tests rely on the listed sectors holding their patterns, and on others, such as 11 and 20,
  // reading as zeros.
  std::string path = folder.make("drive.img", IMAGE_SECTORS, {0, 5, 6, 7, IMAGE_SECTORS - 1});
};

TEST_F(AtaTest, OpensIdleWithEveryRegisterClear) {
  Ata ata = open_drive(path, false);
  EXPECT_EQ(ata.sectors, IMAGE_SECTORS);
  // A register answers at all four byte addresses of its word, so each is checked.
  for (uint32_t i = 0; i < 4; ++i) {
    EXPECT_EQ(ata.read(Ata::REG_STATUS + i), 0x50);
    EXPECT_EQ(ata.read(Ata::REG_ALT_STATUS + i), 0x50);
    EXPECT_EQ(ata.read(Ata::REG_SELECT + i), 0xA0);
    EXPECT_EQ(ata.read(Ata::REG_ERROR + i), 0x00);
  }
  EXPECT_EQ(ata.read(Ata::IDE0_CFG), 0x00);
  EXPECT_EQ(ata.read(Ata::REG_DATA), 0x00);
  EXPECT_FALSE(ata.irq_pending);
  EXPECT_FALSE(ata.dma_armed);
  EXPECT_EQ(ata.commands.seen(), 0u);
}

TEST_F(AtaTest, OpenFailuresGiveTheSystemsText) {
  // Asking for a writable drive must not create the file that is missing.
  auto missing = Ata::open((folder.root() / "absent.img").string(), true);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "No such file or directory");
  // Linux lets a directory be opened for reading and refuses it only for writing, so the read-only
  // round passes only if the drive turns the directory down in some other way.
  for (bool writable : {false, true}) {
    auto dir = Ata::open(folder.root().string(), writable);
    ASSERT_FALSE(dir.has_value());
    EXPECT_EQ(dir.error(), "Is a directory");
  }
}

TEST_F(AtaTest, TheFileStaysOpenUntilTheDriveGoes) {
  size_t before = open_descriptors();
  {
    Ata first = open_drive(path, true);
    EXPECT_EQ(open_descriptors(), before + 1);
    // The move must hand the descriptor over: a copy would raise the count, and a close by the
    // moved-from drive would lower it.
    Ata moved = std::move(first);
    EXPECT_EQ(open_descriptors(), before + 1);
    // The count alone does not show that the new owner holds the right file, so a sector is read
    // through it.
    issue(moved, Ata::CMD_READ_SECTORS, 5, 1);
    EXPECT_EQ(read_data(moved, 512), pattern(5));
  }
  EXPECT_EQ(open_descriptors(), before);
}

TEST_F(AtaTest, RegisterWindowStoresAndReadsBack) {
  Ata ata = open_drive(path, false);
  ata.write(0x10, 0x5A);
  EXPECT_EQ(ata.read(0x10), 0x5A);
  // Fills the DMA registers with bytes that differ by offset, so a store that lands in the wrong
  // place shows when it is read back.
  for (uint32_t i = 0; i < Ata::DMA_SIZE; ++i) ata.write(Ata::DMA_BASE + i, uint8_t(0xF0 | i));
  ata.write(Ata::DMA_CONTROL, 0x0A);  // arm and direction bits, no GO
  EXPECT_EQ(ata.read(Ata::DMA_CONTROL), 0x0A);
  EXPECT_EQ(ata.read(Ata::DMA_LENGTH + 1), 0xF9);
  EXPECT_FALSE(ata.dma_armed);
  // Each byte of a task-file word is the same register.
  ata.write(Ata::REG_LCYL + 3, 0x12);
  EXPECT_EQ(ata.read(Ata::REG_LCYL), 0x12);
  ata.write(Ata::REG_SELECT + 2, 0x05);
  // The stored 0x05 reads back with the bits 0xA0 set.
  EXPECT_EQ(ata.read(Ata::REG_SELECT), 0xA5);
  // Offsets that hold no register accept a store and still read 0.
  for (uint32_t off : {0x100u, 0x1DFu, 0x200u, 0x3F7u, 0x3FCu, 0x3FFu}) {
    ata.write(off, 0xFF);
    EXPECT_EQ(ata.read(off), 0) << std::hex << off;
  }
}

TEST_F(AtaTest, ControllerClearBitsDropTheLatch) {
  struct Case {
    uint8_t value;
    bool clears;
  };
  // Either of the bits 0x10 and 0x20 is enough. Storing 0x08, the latch's own bit, does not clear
  // it, and 0xC7 sets every bit except those three.
  for (Case c : {Case{0x30, true}, Case{0x10, true}, Case{0x20, true}, Case{0x08, false}, Case{0xC7, false}}) {
    Ata ata = open_drive(path, false);
    issue(ata, Ata::CMD_NOP, 0, 0);
    ASSERT_TRUE(ata.irq_pending);
    EXPECT_EQ(ata.read(Ata::IDE0_CFG), 0x08);
    ata.write(Ata::IDE0_CFG, c.value);
    EXPECT_EQ(ata.irq_pending, !c.clears) << int(c.value);
    // The stored value reads back with the latch bit merged in: 0xC7 gives 0xCF while the latch is
    // up, and 0x30 gives 0x30 once it has dropped.
    EXPECT_EQ(ata.read(Ata::IDE0_CFG), c.clears ? c.value : uint8_t(c.value | 0x08)) << int(c.value);
  }
}

TEST_F(AtaTest, IdentifyDescribesTheDrive) {
  drive_image::Folder big;
  Ata ata = open_drive(big.make("big.img", 2'000'000, {}), false);
  issue(ata, Ata::CMD_IDENTIFY_DEVICE, 0, 0);
  EXPECT_EQ(ata.read(Ata::REG_STATUS), 0x58);
  EXPECT_TRUE(ata.irq_pending);
  auto block = read_data(ata, 512);
  EXPECT_EQ(ata.read(Ata::REG_STATUS), 0x50);
  EXPECT_EQ(ata.read(Ata::REG_DATA), 0);

  EXPECT_EQ(identify_word(block, 60) | identify_word(block, 61) << 16, 2'000'000);
  EXPECT_EQ(identify_string(block, 10, 20), "ORVEN000000000000000");
  EXPECT_EQ(identify_string(block, 23, 8), "1.00    ");
  EXPECT_EQ(identify_string(block, 27, 40), "Emulated iPod Disk                      ");
  // The first serial character sits in the high byte of its word.
  EXPECT_EQ(block[20], 'R');
  EXPECT_EQ(block[21], 'O');
  struct Word {
    size_t index;
    uint16_t value;
  };
  // Words 63 and 88 list the modes offered in their low bytes: 0x0007 is modes 0 to 2, 0x001F
  // modes 0 to 4. The high byte marks the selected mode and is still 0 on a drive just opened.
  for (Word w : {Word{0, 0x0040}, Word{1, 16383}, Word{2, 0}, Word{3, 16}, Word{6, 63}, Word{47, 0x8001},
                 Word{49, 0x0200}, Word{51, 0x0200}, Word{53, 0x0007}, Word{62, 0}, Word{63, 0x0007},
                 Word{64, 0x0003}, Word{65, 120}, Word{66, 120}, Word{67, 120}, Word{68, 120}, Word{80, 0x0070},
                 Word{83, 0x4000}, Word{84, 0x4000}, Word{87, 0x4000}, Word{88, 0x001F}, Word{255, 0}}) {
    EXPECT_EQ(identify_word(block, w.index), w.value) << "word " << w.index;
  }
  ASSERT_EQ(ata.commands.sample().size(), 1u);
  EXPECT_EQ(ata.commands.sample()[0].command, Ata::CMD_IDENTIFY_DEVICE);
}

TEST_F(AtaTest, SetFeaturesSelectsTransferModes) {
  struct Case {
    uint8_t features;
    uint8_t nsector;
    uint16_t word63;
    uint16_t word88;
  };
  // A selected mode m sets bit 8 + m of its word: 0x42 is mode 2, so word 88 becomes 0x001F |
  // 0x0400 = 0x041F. A request that selects nothing leaves both words as they were.
  const Case cases[] = {
      {0x03, 0x42, 0x0007, 0x041F},  // Ultra DMA mode 2
      {0x03, 0x44, 0x0007, 0x101F},  // Ultra DMA mode 4, the fastest offered
      {0x03, 0x45, 0x0007, 0x001F},  // Ultra DMA mode 5 is not offered
      {0x03, 0x0A, 0x0407, 0x001F},  // family 1, mode 2: multiword DMA mode 2
      {0x03, 0x08, 0x0107, 0x001F},  // family 1, mode 0
      {0x03, 0x0B, 0x0007, 0x001F},  // family 1, mode 3: above the multiword modes
      {0x03, 0x23, 0x0007, 0x001F},  // multiword DMA mode 3 is not offered
      {0x03, 0x22, 0x0007, 0x001F},  // family 4 selects nothing
      {0x03, 0x0C, 0x0007, 0x001F},  // PIO flow control mode 4
      {0x02, 0x42, 0x0007, 0x001F},  // another subcommand
  };
  for (const Case& c : cases) {
    // A new drive for each case, so that a mode selected by one cannot carry over into the next.
    Ata ata = open_drive(path, false);
    ata.write(Ata::REG_FEATURES, c.features);
    issue(ata, Ata::CMD_SET_FEATURES, 0, c.nsector);
    // The command reports success even for a mode that is not offered; the refusal shows only in
    // the IDENTIFY words.
    EXPECT_EQ(ata.status, 0x50);
    EXPECT_TRUE(ata.irq_pending);
    issue(ata, Ata::CMD_IDENTIFY_DEVICE, 0, 0);
    auto block = read_data(ata, 512);
    EXPECT_EQ(identify_word(block, 63), c.word63) << int(c.features) << " " << int(c.nsector);
    EXPECT_EQ(identify_word(block, 88), c.word88) << int(c.features) << " " << int(c.nsector);
  }
}

TEST_F(AtaTest, NoDataCommandsCompleteAndOthersAbort) {
  struct Case {
    uint8_t command;
    uint8_t status;
    uint8_t error;
  };
  // 0x51 is the idle status with the error bit 0x01 added, and error 0x04 marks a command that was
  // aborted.
  for (Case c : {Case{0x00, 0x50, 0}, Case{0x91, 0x50, 0}, Case{0xE7, 0x50, 0}, Case{0xEA, 0x50, 0},
                 Case{0x24, 0x51, 0x04}, Case{0xFF, 0x51, 0x04}, Case{0xE0, 0x51, 0x04}}) {
    Ata ata = open_drive(path, false);
    ata.error = 0x40;  // left over from an earlier failure: every command clears it first
    // The address is split into 0x56, 0x34 and 0x12 on its way in; the log row must show it put
    // together again.
    issue(ata, c.command, 0x123456, 3);
    EXPECT_EQ(ata.read(Ata::REG_STATUS), c.status) << int(c.command);
    EXPECT_EQ(ata.read(Ata::REG_ERROR), c.error) << int(c.command);
    EXPECT_TRUE(ata.irq_pending) << int(c.command);
    // A command is logged whether it completes or aborts.
    ASSERT_EQ(ata.commands.seen(), 1u);
    const auto& row = ata.commands.sample()[0];
    EXPECT_EQ(row.command, c.command);
    EXPECT_EQ(row.nsector, 3);
    EXPECT_EQ(row.lba, 0x123456u);
  }
}

TEST_F(AtaTest, TheCommandLogCountsPastItsCap) {
  Ata ata = open_drive(path, false);
  for (int i = 0; i < 300; ++i) issue(ata, Ata::CMD_NOP, uint32_t(i), 0);
  EXPECT_EQ(ata.commands.seen(), 300u);
  ASSERT_EQ(ata.commands.sample().size(), 256u);
  // The log keeps the first 256 commands rather than the latest: its last row is command 255,
  // while seen() goes on counting to 300.
  EXPECT_EQ(ata.commands.sample()[255].lba, 255u);
}

TEST_F(AtaTest, TheLbaTakesTheLowBitsOfSelect) {
  Ata ata = open_drive(path, false);
  ata.write(Ata::REG_SECTOR, 0x78);
  ata.write(Ata::REG_LCYL, 0x56);
  ata.write(Ata::REG_HCYL, 0x34);
  // Only the low four bits, here 2, belong to the address; they become bits 24 to 27, above HCYL,
  // LCYL and SECTOR.
  ata.write(Ata::REG_SELECT, 0xF2);
  EXPECT_EQ(ata.lba(), 0x2345678u);
}

TEST_F(AtaTest, PioReadsConsecutiveSectors) {
  Ata ata = open_drive(path, false);
  issue(ata, Ata::CMD_READ_SECTORS, 5, 2);
  EXPECT_EQ(ata.read(Ata::REG_STATUS), 0x58);
  EXPECT_TRUE(ata.irq_pending);
  // With the latch down, finding it up after 512 bytes proves that loading the next sector raised
  // it.
  acknowledge(ata);
  auto first = read_data(ata, 512);
  EXPECT_EQ(first, pattern(5));
  EXPECT_TRUE(ata.irq_pending) << "loading sector 6 raises the latch";
  EXPECT_EQ(ata.read(Ata::REG_STATUS), 0x58);
  auto second = read_data(ata, 512);
  EXPECT_EQ(second, pattern(6));
  EXPECT_EQ(ata.read(Ata::REG_STATUS), 0x50);
  EXPECT_EQ(ata.read(Ata::REG_DATA), 0);
  EXPECT_EQ(ata.remaining, 0u);
}

TEST_F(AtaTest, PioReadsThatMeetTheEndFail) {
  struct Case {
    uint32_t lba;
    uint8_t count;
    size_t good_sectors;
  };
  // Starting past the end; the last sector; running off the end after one.
  for (Case c : {Case{uint32_t(IMAGE_SECTORS), 1, 0}, Case{uint32_t(IMAGE_SECTORS + 500), 0, 0},
                 Case{uint32_t(IMAGE_SECTORS - 1), 2, 1}}) {
    Ata ata = open_drive(path, false);
    issue(ata, Ata::CMD_READ_SECTORS, c.lba, c.count);
    for (size_t s = 0; s < c.good_sectors; ++s) {
      EXPECT_EQ(ata.status, 0x58);
      acknowledge(ata);
      EXPECT_EQ(read_data(ata, 512), pattern(c.lba + s));
    }
    EXPECT_EQ(ata.read(Ata::REG_STATUS), 0x51) << c.lba;
    EXPECT_EQ(ata.read(Ata::REG_ERROR), 0x40) << c.lba;
    EXPECT_TRUE(ata.irq_pending) << "a refused read still completes";
    EXPECT_EQ(ata.read(Ata::REG_DATA), 0);
    EXPECT_EQ(ata.remaining, 0u);
    // A failed read must leave neither a buffer nor a sector count behind, or later DATA reads
    // would go on with it.
    EXPECT_TRUE(ata.buf.empty());
  }
}

TEST_F(AtaTest, PioWritesReachTheFile) {
  Ata ata = open_drive(path, true);
  issue(ata, Ata::CMD_WRITE_SECTORS, 9, 2);
  EXPECT_EQ(ata.status, 0x58);
  EXPECT_FALSE(ata.irq_pending) << "the data phase raises no completion";
  std::vector<uint8_t> data = join(pattern(100), pattern(101));
  // The offset cycles through the four bytes of DATA, as it does when word stores are split up;
  // the order of arrival, not the offset, decides where a byte goes.
  for (size_t i = 0; i < 512; ++i) ata.write(Ata::REG_DATA + uint32_t(i % 4), data[i]);
  EXPECT_EQ(ata.status, 0x58);
  EXPECT_TRUE(ata.irq_pending);
  // The first sector is in the file as soon as its 512th byte arrives, without waiting for the
  // second.
  EXPECT_EQ(file_bytes(path, 9 * 512, 512), pattern(100));
  acknowledge(ata);
  for (size_t i = 512; i < 1024; ++i) ata.write(Ata::REG_DATA, data[i]);
  EXPECT_EQ(ata.status, 0x50);
  EXPECT_TRUE(ata.irq_pending);
  EXPECT_FALSE(ata.write_pio);
  EXPECT_EQ(file_bytes(path, 9 * 512, 1024), data);
  // With the transfer over, DATA stores are ignored.
  ata.write(Ata::REG_DATA, 0xEE);
  // Sector 11 is the one after the transfer; zeros there show that the stray byte started no third
  // sector.
  EXPECT_EQ(file_bytes(path, 11 * 512, 512), std::vector<uint8_t>(512, 0));
  EXPECT_EQ(file_bytes(path, 0, 512), pattern(0));
}

TEST_F(AtaTest, WritesToAReadOnlyDriveAbort) {
  for (uint8_t cmd : {Ata::CMD_WRITE_SECTORS, Ata::CMD_WRITE_MULTIPLE, Ata::CMD_WRITE_DMA, Ata::CMD_WRITE_DMA_EXT}) {
    Ata ata = open_drive(path, false);
    // The engine is armed beforehand, so a write that was let through would ask for its data at
    // once and show in dma_fetch.
    go(ata, DEST, 0x1FC);
    issue(ata, cmd, 5, 1);
    EXPECT_EQ(ata.status, 0x51) << int(cmd);
    EXPECT_EQ(ata.error, 0x04) << int(cmd);
    EXPECT_TRUE(ata.irq_pending);
    EXPECT_FALSE(ata.write_pio);
    EXPECT_FALSE(ata.dma_fetch);
    ata.write(Ata::REG_DATA, 0xEE);
  }
  EXPECT_EQ(file_bytes(path, 5 * 512, 512), pattern(5));
}

TEST_F(AtaTest, AFailedSectorCommitEndsThePioWriteWithErr) {
  Ata ata = open_drive(path, false);
  // A drive whose write command was let through although its file cannot be
  // written: the sector's commit fails.
  ata.writable = true;
  // Two sectors are asked for so that one is still to come when the first fails; it must be given
  // up, leaving nothing remaining.
  issue(ata, Ata::CMD_WRITE_SECTORS, 3, 2);
  for (size_t i = 0; i < 512; ++i) ata.write(Ata::REG_DATA, 0xAB);
  EXPECT_EQ(ata.status, 0x51);
  // 0x40, not the 0x04 of a refused command: here the command was accepted and the store to the
  // file failed.
  EXPECT_EQ(ata.error, 0x40);
  EXPECT_TRUE(ata.irq_pending);
  EXPECT_FALSE(ata.write_pio);
  EXPECT_EQ(ata.remaining, 0u);
}

TEST_F(AtaTest, CommitWriteTakesAnyLength) {
  Ata ata = open_drive(path, true);
  // 700 bytes are one sector and 188 bytes of the next. The length is not rounded up, so the bytes
  // after them keep their zeros.
  std::vector<uint8_t> bytes(700, 0x3C);
  ata.commit_write(20, bytes);
  EXPECT_EQ(ata.status, 0x50);
  EXPECT_TRUE(ata.irq_pending);
  EXPECT_EQ(file_bytes(path, 20 * 512, 700), bytes);
  EXPECT_EQ(file_bytes(path, 20 * 512 + 700, 4), std::vector<uint8_t>(4, 0));
  // An offset no file can have fails instead of wrapping.
  acknowledge(ata);
  // Sector 2^60 lies at byte 2^69, which 64 bits would wrap round to 0: without a check, the data
  // would land on sector 0.
  ata.commit_write(uint64_t(1) << 60, bytes);
  EXPECT_EQ(ata.status, 0x51);
  EXPECT_EQ(ata.error, 0x40);
  EXPECT_TRUE(ata.irq_pending);
}

TEST_F(AtaTest, ReadDmaHandsOneSectorToTheBus) {
  for (bool go_first : {true, false}) {
    Ata ata = open_drive(path, false);
    if (go_first) go(ata, DEST, 0x1FC);
    if (!go_first) {
      // The same registers as go() sets, without the GO, so that the command below finds the
      // engine not yet started.
      store_word(ata, Ata::DMA_LENGTH, 0x1FC);
      store_word(ata, Ata::DMA_ADDRESS, DEST);
    }
    issue(ata, Ata::CMD_READ_DMA, 6, 1);
    if (!go_first) {
      EXPECT_FALSE(ata.dma_ready) << "staged until GO";
      EXPECT_FALSE(ata.irq_pending);
      EXPECT_EQ(ata.dma_staged.size(), 512u);
      ata.write(Ata::DMA_CONTROL, Ata::DMA_GO);
    }
    // The drive does not reach into memory itself. It leaves the destination and the bytes in
    // dma_ready for the bus to place.
    ASSERT_TRUE(ata.dma_ready) << go_first;
    EXPECT_EQ(ata.dma_ready->dest, DEST);
    EXPECT_EQ(ata.dma_ready->bytes, pattern(6));
    EXPECT_EQ(ata.status, 0x50);
    EXPECT_EQ(ata.status & Ata::STATUS_DRQ, 0) << "the data never goes through DATA";
    EXPECT_TRUE(ata.irq_pending);
    // One GO serves one transfer; the next needs its own.
    EXPECT_FALSE(ata.dma_armed);
    EXPECT_TRUE(ata.dma_staged.empty());
    EXPECT_EQ(ata.dma_lba, 6u);
  }
}

TEST_F(AtaTest, ReadDmaMovesTheLesserOfLengthAndTheCommand) {
  struct Case {
    uint32_t length_minus_4;
    uint8_t count;
    std::vector<uint8_t> expected;
  };
  const auto sector5 = pattern(5);
  const std::vector<uint8_t> first_half(sector5.begin(), sector5.begin() + 256);
  // The byte count is length + 4: 0xFFC gives 4096, cut to the 512 of one sector, while 0xFC gives
  // 256 and cuts two sectors down to half of one.
  const Case cases[] = {
      {0xFFC, 1, pattern(5)},
      {0x3FC, 2, join(pattern(5), pattern(6))},
      {0xFC, 2, first_half},
      {0xFFFFFFFC, 1, {}},  // LENGTH + 4 wraps to nothing
  };
  for (const Case& c : cases) {
    Ata ata = open_drive(path, false);
    go(ata, DEST, c.length_minus_4);
    issue(ata, Ata::CMD_READ_DMA_EXT, 5, c.count);
    // Set even when the length wraps to 0: the transfer then goes to the bus with no bytes in it.
    ASSERT_TRUE(ata.dma_ready);
    EXPECT_EQ(ata.dma_ready->bytes, c.expected) << std::hex << c.length_minus_4;
  }
}

TEST_F(AtaTest, ReadDmaPastTheEndStagesNothing) {
  // Past the end from the start, running off it after one sector, and the largest address that 28
  // bits can hold.
  for (uint32_t lba : {uint32_t(IMAGE_SECTORS), uint32_t(IMAGE_SECTORS - 1), 0x0FFFFFFFu}) {
    Ata ata = open_drive(path, false);
    issue(ata, Ata::CMD_READ_DMA, lba, 2);
    EXPECT_EQ(ata.status, 0x51);
    EXPECT_EQ(ata.error, 0x40);
    EXPECT_TRUE(ata.irq_pending) << "a refused read still completes";
    EXPECT_TRUE(ata.dma_staged.empty());
    // This GO comes after the failed command and must find nothing to send.
    go(ata, DEST, 0x3FC);
    EXPECT_FALSE(ata.dma_ready);
    EXPECT_TRUE(ata.dma_armed) << "the engine still waits for data";
  }
}

TEST_F(AtaTest, AStagedReadIsNeverGivenToALaterTransfer) {
  Ata ata = open_drive(path, true);
  store_word(ata, Ata::DMA_LENGTH, 0x1FC);
  issue(ata, Ata::CMD_READ_DMA, 5, 1);  // its GO never comes
  // The write takes the place of the read staged before it, so the GO below belongs to the write.
  issue(ata, Ata::CMD_WRITE_DMA, 7, 1);
  go(ata, DEST, 0x1FC);
  ASSERT_TRUE(ata.dma_fetch);
  EXPECT_EQ(ata.dma_fetch->lba, 7u);
  // The test stands in for the bus here and takes the request away.
  ata.dma_fetch.reset();
  ata.write(Ata::DMA_CONTROL, Ata::DMA_GO);  // the next transfer's GO, ahead of its command
  // If sector 5 were still staged, this GO would send it to the new transfer's destination.
  EXPECT_FALSE(ata.dma_ready);
  issue(ata, Ata::CMD_READ_DMA, 6, 1);
  ASSERT_TRUE(ata.dma_ready);
  EXPECT_EQ(ata.dma_ready->bytes, pattern(6));
}

TEST_F(AtaTest, AWriteDmaThatNeverStartedIsDroppedByTheNextRead) {
  Ata ata = open_drive(path, true);
  issue(ata, Ata::CMD_WRITE_DMA, 7, 1);  // its GO never comes
  issue(ata, Ata::CMD_READ_DMA, 5, 1);
  go(ata, DEST, 0x1FC);
  // The GO must serve the latest command. If the write to sector 7 were still waiting, memory
  // would be stored over that sector.
  EXPECT_FALSE(ata.dma_fetch);
  ASSERT_TRUE(ata.dma_ready);
  EXPECT_EQ(ata.dma_ready->bytes, pattern(5));
}

TEST_F(AtaTest, WriteDmaAsksTheBusForTheData) {
  for (bool go_first : {true, false}) {
    Ata ata = open_drive(path, true);
    if (go_first) go(ata, DEST, 0x1FC);
    issue(ata, Ata::CMD_WRITE_DMA, 12, 1);
    EXPECT_EQ(ata.status, 0x50);
    EXPECT_FALSE(ata.irq_pending) << "completes when the data is written";
    if (!go_first) {
      EXPECT_FALSE(ata.dma_fetch);
      // Until GO comes the drive remembers only where the write is to go; the address and length
      // are taken from the registers once it starts.
      EXPECT_EQ(ata.write_lba, 12u);
      go(ata, DEST, 0x1FC);
    }
    ASSERT_TRUE(ata.dma_fetch) << go_first;
    EXPECT_EQ(ata.dma_fetch->source, DEST);
    EXPECT_EQ(ata.dma_fetch->length, 512u);
    EXPECT_EQ(ata.dma_fetch->lba, 12u);
    // The waiting write is used up by the request, so a further GO cannot repeat it.
    EXPECT_FALSE(ata.write_lba);
    EXPECT_FALSE(ata.dma_armed);
  }
}

TEST_F(AtaTest, WriteDmaIsBoundedByItsCommand) {
  struct Case {
    uint32_t length_minus_4;
    uint8_t count;
    uint32_t length;
  };
  // The smaller of length + 4 and count * 512 wins: 0x5FC gives 0x600 against 0x800, so 0x600,
  // while 0xFFC with a count of 4 gives 0x1000 against 0x800, so 0x800. A count of 0 is 256
  // sectors, and 0xFFFFFFFC wraps to a length of 0.
  for (Case c : {Case{0x7FFFFFFC, 1, 512}, Case{0xFFFFFFF8, 0, 256 * 512}, Case{0xFFC, 8, 0x1000}, Case{0xFFC, 4, 0x800},
                 Case{0x5FC, 4, 0x600}, Case{0xFFFFFFFC, 2, 0}}) {
    Ata ata = open_drive(path, true);
    go(ata, DEST, c.length_minus_4);
    issue(ata, Ata::CMD_WRITE_DMA, 0, c.count);
    ASSERT_TRUE(ata.dma_fetch);
    EXPECT_EQ(ata.dma_fetch->length, c.length) << std::hex << c.length_minus_4;
  }
}

TEST_F(AtaTest, WriteDmaPastTheEndIsRefused) {
  // With 299 the first sector exists but 299 + 2 is past 300, so the write is refused whole and
  // not cut short.
  for (uint32_t lba : {uint32_t(IMAGE_SECTORS), uint32_t(IMAGE_SECTORS - 1)}) {
    Ata ata = open_drive(path, true);
    go(ata, DEST, 0xFFFC);
    issue(ata, Ata::CMD_WRITE_DMA, lba, 2);
    EXPECT_EQ(ata.status, 0x51);
    EXPECT_EQ(ata.error, 0x40);
    EXPECT_TRUE(ata.irq_pending);
    EXPECT_FALSE(ata.dma_fetch);
    EXPECT_FALSE(ata.write_lba);
  }
}

TEST_F(AtaTest, SaveCarriesTheStateInItsOrder) {
  Ata ata = open_drive(path, false);
  ata.write(Ata::REG_FEATURES, 1);
  // Plain bytes at two offsets of the register window, 0xFF being its last saved one; both are
  // looked up again in the saved words.
  ata.write(0x28, 0x04);
  ata.write(0xFF, 0x99);
  issue(ata, Ata::CMD_IDENTIFY_DEVICE, 0x0B0A09, 3);
  // A value with eight different bytes shows that the two saved halves are in the right order, the
  // low one first.
  ata.next_lba = 0x1122334455667788;
  read_data(ata, 10);
  auto words = ata.save();
  // 14 header words, 512 for the buffer with one byte in each, and 256 for the register window
  // make 782.
  ASSERT_EQ(words.size(), 782u);
  // Word 8 is the position in the buffer, 10 after the reads above, and word 9 the sectors still
  // to come. Words 10 and 11 are next_lba, and word 13 is the buffer's length, which decides where
  // the window bytes begin.
  const std::vector<uint32_t> header{1, 3, 0x09, 0x0A, 0x0B, 0xE0, 0x58, 0, 10, 0, 0x55667788, 0x11223344, 1, 512};
  EXPECT_EQ(std::vector<uint32_t>(words.begin(), words.begin() + 14), header);
  EXPECT_EQ(words[14 + 20], uint32_t('R'));
  EXPECT_EQ(words[14 + 512 + 0x28], 0x04u);
  EXPECT_EQ(words[14 + 512 + 0xFF], 0x99u);
}

TEST_F(AtaTest, ALoadedDriveContinuesAHalfReadIdentify) {
  Ata source = open_drive(path, false);
  issue(source, Ata::CMD_IDENTIFY_DEVICE, 0, 0);
  auto head = read_data(source, 100);
  auto words = source.save();
  // Read from the source after saving, so this also shows that save() leaves the transfer where it
  // was.
  auto expected_tail = read_data(source, 412);

  Ata target = open_drive(path, false);
  ASSERT_TRUE(target.load(words));
  EXPECT_EQ(target.read(Ata::REG_STATUS), 0x58);
  EXPECT_TRUE(target.irq_pending);
  EXPECT_EQ(read_data(target, 412), expected_tail);
  EXPECT_EQ(target.read(Ata::REG_STATUS), 0x50);
}

TEST_F(AtaTest, ALoadedDriveContinuesAPioRead) {
  Ata source = open_drive(path, false);
  issue(source, Ata::CMD_READ_SECTORS, 5, 3);
  read_data(source, 300);
  auto words = source.save();

  Ata target = open_drive(path, false);
  ASSERT_TRUE(target.load(words));
  // 300 bytes of sector 5 are gone, so 212 remain, and then two whole sectors. The words carry
  // only the sector in the buffer; 6 and 7 come from the target's own file, which must therefore
  // be the same image.
  std::vector<uint8_t> rest = read_data(target, 212 + 1024);
  const auto sector5 = pattern(5);
  std::vector<uint8_t> expected(sector5.begin() + 300, sector5.end());
  expected = join(join(expected, pattern(6)), pattern(7));
  EXPECT_EQ(rest, expected);
  EXPECT_EQ(target.status, 0x50);
}

TEST_F(AtaTest, LoadRefusesShortOrInconsistentWordsAndChangesNothing) {
  Ata source = open_drive(path, false);
  issue(source, Ata::CMD_IDENTIFY_DEVICE, 0, 0);
  const auto words = source.save();
  // What a drive just opened saves; a target that refused its words must still match it.
  const auto idle = open_drive(path, false).save();

  // Returns a copy of the good words with one changed, so each refusal has a single cause.
  auto with = [&](size_t index, uint32_t value) {
    auto copy = words;
    copy[index] = value;
    return copy;
  };
  std::vector<std::vector<uint32_t>> refused{
      std::vector<uint32_t>(words.begin(), words.end() - 1),  // one word short
      std::vector<uint32_t>(words.begin(), words.begin() + 13),
      {},
      with(13, 0xFFFFFFFF),  // a buffer longer than the words
      with(13, 100),         // neither empty nor one sector
      with(8, 513),          // position past the buffer
  };
  auto no_buffer = std::vector<uint32_t>(words.begin(), words.begin() + 14);
  // Length 0 is allowed by itself, and the words are cut to 14 + 256 to agree with it. That leaves
  // the one sector still to come as the only ground for refusal.
  no_buffer[13] = 0;
  no_buffer[9] = 1;  // sectors to come with nothing loaded
  no_buffer.resize(14 + 256);
  refused.push_back(no_buffer);
  auto too_many = words;
  // One more than the 256 sectors that a single command can ask for.
  too_many[9] = 257;
  refused.push_back(too_many);

  for (size_t i = 0; i < refused.size(); ++i) {
    Ata target = open_drive(path, false);
    EXPECT_FALSE(target.load(refused[i])) << i;
    // Refusing is not enough: the target must save exactly as before, so the checks have to be
    // finished before any state is replaced.
    EXPECT_EQ(target.save(), idle) << i;
  }
  Ata target = open_drive(path, false);
  // The unedited words load, which shows that the refusals above came from the edits.
  EXPECT_TRUE(target.load(words));
  EXPECT_EQ(target.save(), words);
}

TEST_F(AtaTest, LoadLeavesWhatTheImageDoesNotCarry) {
  Ata source = open_drive(path, true);
  issue(source, Ata::CMD_NOP, 0, 0);
  auto words = source.save();

  Ata target = open_drive(path, true);
  target.write(Ata::REG_FEATURES, 3);
  // Gives the target a selected mode, and the next line arms its engine: state of its own that the
  // saved words do not hold.
  issue(target, Ata::CMD_SET_FEATURES, 0, 0x42);
  go(target, DEST, 0x1FC);
  ASSERT_TRUE(target.load(words));
  // The selection is kept as a bit, 1 << 2 for mode 2, and not as the mode's number.
  EXPECT_EQ(target.udma_selected, 4);
  EXPECT_TRUE(target.dma_armed);
  EXPECT_EQ(target.commands.seen(), 1u);
  EXPECT_EQ(target.sectors, IMAGE_SECTORS);
}

}  // namespace
