// The iPod's hard drive together with the PP5021C's IDE controller: the ATA
// task file, the controller's register block with its interrupt latch
// (IDE0_CFG) and the bus-master DMA engine, over a host file of 512-byte
// sectors addressed by 28-bit LBA.
//
// Commands complete inside the store that issues them. The drive never
// touches memory: an inbound DMA is handed to the bus as `dma_ready`, an
// outbound one as `dma_fetch`, and the bus moves the bytes and arms the
// delayed completion interrupt.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "capped.h"

namespace dravenna {

// Simulated microseconds between a command's completion and its interrupt.
// The driver writes IDE0_CFG's clear bits a dozen instructions after issuing
// a command; a synchronous interrupt would be acknowledged before its handler
// ran and leave the driver waiting out its timeout.
inline constexpr uint32_t IDE_COMPLETION_USEC = 50;

// One row of the command log.
struct AtaCommand {
  uint8_t command;
  uint8_t features;
  uint8_t nsector;
  uint64_t lba;
};

// A finished inbound transfer: the bus stores `bytes` at `dest` upward.
struct DmaBlock {
  uint32_t dest;
  std::vector<uint8_t> bytes;
};

// An outbound transfer: the bus reads `length` bytes from `source` upward and
// commits them to the drive at `lba`.
struct DmaFetch {
  uint32_t source;
  uint32_t length;
  uint64_t lba;
};

class Ata {
 public:
  // Register window, as offsets from the drive base.
  static constexpr uint32_t WINDOW_SIZE = 0x410;
  static constexpr uint32_t CFG_SIZE = 0x100;  // controller block at + 0x000
  static constexpr uint32_t IDE0_CFG = 0x28;
  static constexpr uint8_t IDE0_CFG_IRQ = 0x08;    // reads set while the latch is
  static constexpr uint8_t IDE0_CFG_CLEAR = 0x30;  // either bit acknowledges
  // Task-file registers: each fills the four byte addresses of its word.
  static constexpr uint32_t TASKFILE_BASE = 0x1E0;
  static constexpr uint32_t TASKFILE_END = 0x200;
  static constexpr uint32_t REG_DATA = 0x1E0;
  static constexpr uint32_t REG_ERROR = 0x1E4;  // FEATURES when stored
  static constexpr uint32_t REG_FEATURES = 0x1E4;
  static constexpr uint32_t REG_NSECTOR = 0x1E8;
  static constexpr uint32_t REG_SECTOR = 0x1EC;
  static constexpr uint32_t REG_LCYL = 0x1F0;
  static constexpr uint32_t REG_HCYL = 0x1F4;
  static constexpr uint32_t REG_SELECT = 0x1F8;
  static constexpr uint32_t REG_STATUS = 0x1FC;  // COMMAND when stored
  static constexpr uint32_t REG_COMMAND = 0x1FC;
  static constexpr uint32_t REG_ALT_STATUS = 0x3F8;
  // Bus-master DMA engine.
  static constexpr uint32_t DMA_BASE = 0x400;
  static constexpr uint32_t DMA_SIZE = 0x10;
  static constexpr uint32_t DMA_CONTROL = 0x400;
  static constexpr uint32_t DMA_LENGTH = 0x408;   // bytes to move minus 4
  static constexpr uint32_t DMA_ADDRESS = 0x40C;  // memory address
  static constexpr uint8_t DMA_GO = 0x01;

  // SELECT always reads with the obsolete bits 7 and 5 set.
  static constexpr uint8_t SELECT_FIXED_BITS = 0xA0;
  static constexpr uint8_t SELECT_LBA_HIGH = 0x0F;

  // Status bits and the three values the drive shows.
  static constexpr uint8_t STATUS_BSY = 0x80;
  static constexpr uint8_t STATUS_DRDY = 0x40;
  static constexpr uint8_t STATUS_DSC = 0x10;
  static constexpr uint8_t STATUS_DRQ = 0x08;
  static constexpr uint8_t STATUS_ERR = 0x01;
  static constexpr uint8_t STATUS_IDLE = STATUS_DRDY | STATUS_DSC;
  static constexpr uint8_t STATUS_DATA = STATUS_IDLE | STATUS_DRQ;
  static constexpr uint8_t STATUS_FAILED = STATUS_IDLE | STATUS_ERR;

  // Error register codes.
  static constexpr uint8_t ERROR_ABRT = 0x04;
  static constexpr uint8_t ERROR_UNC = 0x40;

  // Commands.
  static constexpr uint8_t CMD_NOP = 0x00;
  static constexpr uint8_t CMD_READ_SECTORS = 0x20;
  static constexpr uint8_t CMD_READ_SECTORS_NORETRY = 0x21;
  static constexpr uint8_t CMD_READ_DMA_EXT = 0x25;
  static constexpr uint8_t CMD_WRITE_SECTORS = 0x30;
  static constexpr uint8_t CMD_WRITE_SECTORS_NORETRY = 0x31;
  static constexpr uint8_t CMD_WRITE_DMA_EXT = 0x35;
  static constexpr uint8_t CMD_INITIALIZE_DEVICE_PARAMETERS = 0x91;
  static constexpr uint8_t CMD_READ_MULTIPLE = 0xC4;
  static constexpr uint8_t CMD_WRITE_MULTIPLE = 0xC5;
  static constexpr uint8_t CMD_READ_DMA = 0xC8;
  static constexpr uint8_t CMD_READ_DMA_NORETRY = 0xC9;
  static constexpr uint8_t CMD_WRITE_DMA = 0xCA;
  static constexpr uint8_t CMD_FLUSH_CACHE = 0xE7;
  static constexpr uint8_t CMD_FLUSH_CACHE_EXT = 0xEA;
  static constexpr uint8_t CMD_IDENTIFY_DEVICE = 0xEC;
  static constexpr uint8_t CMD_SET_FEATURES = 0xEF;

  // SET FEATURES subcommand "set transfer mode": NSECTOR holds the mode
  // family in bits 7..3 and the mode in bits 2..0. The model takes family 1
  // as the multiword DMA selection and family 8 as Ultra DMA; the ATA
  // standard's multiword family (4) selects nothing here.
  static constexpr uint8_t FEATURE_SET_TRANSFER_MODE = 0x03;
  static constexpr uint8_t TRANSFER_FAMILY_MWDMA = 1;
  static constexpr uint8_t TRANSFER_FAMILY_UDMA = 8;
  static constexpr uint8_t MWDMA_MAX_MODE = 2;
  static constexpr uint8_t UDMA_MAX_MODE = 4;

  static constexpr uint32_t SECTOR_SIZE = 512;
  static constexpr uint32_t MAX_SECTORS_PER_COMMAND = 256;  // a count of 0
  static constexpr size_t COMMAND_LOG_CAP = 256;
  // Snapshot layout: fourteen scalars, the PIO buffer, the controller block.
  static constexpr size_t SAVE_HEADER_WORDS = 14;

  // Opens the drive image, for writing too when `writable`. Nothing is read.
  // Fails with the system's error text.
  [[nodiscard]] static std::expected<Ata, std::string> open(const std::string& path, bool writable);

  Ata(Ata&&) noexcept = default;
  Ata& operator=(Ata&&) noexcept = default;

  // The register window; `off` is below WINDOW_SIZE.
  uint8_t read(uint32_t off);
  void write(uint32_t off, uint8_t v);

  // The drive's internal steps.
  void command(uint8_t cmd);
  void identify();
  void load_sector();
  void commit_write(uint64_t lba, std::span<const uint8_t> bytes);
  void dma_try_start();

  // The LBA addressed by the task file.
  uint64_t lba() const;

  // The drive's part of the snapshot image: 14 + buffer + 256 words.
  std::vector<uint32_t> save() const;
  // Refuses a short or inconsistent image and then changes nothing.
  bool load(std::span<const uint32_t> words);
  // Whether `load` would accept the words (it changes nothing when not).
  static bool loadable(std::span<const uint32_t> words);

  uint64_t sectors = 0;  // the image's length / 512 at open
  uint8_t features = 0;
  uint8_t nsector = 0;
  uint8_t sector = 0;
  uint8_t lcyl = 0;
  uint8_t hcyl = 0;
  uint8_t select = 0;
  uint8_t status = STATUS_IDLE;
  uint8_t error = 0;
  std::vector<uint8_t> buf;  // PIO buffer: sector or IDENTIFY block
  uint32_t pos = 0;          // next byte of `buf`
  uint32_t remaining = 0;    // sectors still to come after the one in `buf`
  uint64_t next_lba = 0;     // next sector of a PIO transfer
  Capped<AtaCommand> commands{COMMAND_LOG_CAP};
  uint8_t mwdma_selected = 0;
  uint8_t udma_selected = 0;
  std::array<uint8_t, CFG_SIZE> cfg{};
  bool irq_pending = false;  // the controller's completion latch
  std::array<uint8_t, DMA_SIZE> dma{};
  bool dma_armed = false;
  std::vector<uint8_t> dma_staged;  // a READ DMA's sectors, waiting for GO
  uint64_t dma_lba = 0;
  std::optional<DmaBlock> dma_ready;
  bool writable = false;
  std::optional<uint64_t> write_lba;  // a WRITE DMA waiting for GO
  uint32_t write_sectors = 0;         // the sectors that WRITE DMA asked for
  std::optional<DmaFetch> dma_fetch;
  bool write_pio = false;

 private:
  // The open image file, closed when the drive goes; move-only.
  class File {
   public:
    explicit File(int fd) : fd_(fd) {}
    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    ~File();
    int fd() const { return fd_; }

   private:
    int fd_ = -1;
  };

  Ata(File file, uint64_t sectors, bool writable);

  // The sector count of the task file, 0 meaning 256.
  uint32_t count() const;
  // Whether `n` sectors from `first` all lie inside the image.
  bool within(uint64_t first, uint64_t n) const;
  uint32_t dma_word(uint32_t off) const;
  uint8_t data_read();
  void data_write(uint8_t v);
  void read_dma(uint64_t first, uint32_t n);
  void write_dma(uint64_t first, uint32_t n);
  void abort_command();
  void complete(uint8_t new_status);
  void fail(uint8_t code);

  File file_;
};

}  // namespace dravenna
