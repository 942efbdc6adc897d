// The boot ROM's NOR flash as a command decoder: an SST39WF800A on a 16-bit
// bus, speaking the AMD command set. In read-array mode the chip is silent and
// the bus serves its bytes from the flash regions; identity and CFI queries are
// answered here, and erase and program come back as operations for the bus.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace dravenna {

// What reads of the chip's windows return.
enum class NorMode { Array, Autoselect, Cfi };

// An operation the chip hands the bus, applied to each region holding its bytes.
struct NorOp {
  // Chip offsets; the whole range becomes 0xFF.
  struct Erase {
    uint32_t start = 0;
    uint32_t len = 0;
    bool operator==(const Erase&) const = default;
  };
  // The little-endian word at the even offset `off` becomes (old AND val).
  struct Program {
    uint32_t off = 0;
    uint16_t val = 0;
    bool operator==(const Program&) const = default;
  };

  std::variant<Erase, Program> kind;

  bool operator==(const NorOp&) const = default;

  // A range that does not fit inside `region_bytes` leaves them unchanged.
  void apply(std::span<uint8_t> region_bytes) const;
};

class Nor {
 public:
  static constexpr uint16_t SST_MFR = 0x00BF;
  static constexpr uint16_t SST39WF800A_DEV = 0x273F;
  static constexpr uint32_t SST39WF800A_SECTOR = 0x1000;
  static constexpr uint32_t CHIP_BYTES = 0x100000;

  // Command bytes (low byte of a cycle) and the unlock word addresses, which
  // the chip decodes on A10..A0 only.
  static constexpr uint8_t CMD_UNLOCK1 = 0xAA;
  static constexpr uint8_t CMD_UNLOCK2 = 0x55;
  static constexpr uint8_t CMD_AUTOSELECT = 0x90;
  static constexpr uint8_t CMD_CFI_QUERY = 0x98;
  static constexpr uint8_t CMD_ERASE_SETUP = 0x80;
  static constexpr uint8_t CMD_PROGRAM_SETUP = 0xA0;
  static constexpr uint8_t CMD_CHIP_ERASE = 0x10;
  static constexpr uint8_t CMD_SECTOR_ERASE = 0x30;
  static constexpr uint8_t CMD_RESET_AMD = 0xF0;
  static constexpr uint8_t CMD_RESET_INTEL = 0xFF;
  static constexpr uint32_t UNLOCK_WORD1 = 0x555;
  static constexpr uint32_t UNLOCK_WORD2 = 0x2AA;
  static constexpr uint32_t DECODED_WORD_MASK = 0x7FF;

  // Progress through the unlock sequences (`seq`).
  static constexpr uint8_t SEQ_IDLE = 0;
  static constexpr uint8_t SEQ_UNLOCKED1 = 1;
  static constexpr uint8_t SEQ_UNLOCKED2 = 2;
  static constexpr uint8_t SEQ_ERASE_SETUP = 3;
  static constexpr uint8_t SEQ_ERASE_UNLOCKED1 = 4;
  static constexpr uint8_t SEQ_ERASE_UNLOCKED2 = 5;
  static constexpr uint8_t SEQ_PROGRAM_DATA = 6;

  // Autoselect words (word address AND 3) and the CFI table's extent.
  static constexpr uint32_t AUTOSELECT_WORD_MASK = 3;
  static constexpr uint32_t AUTOSELECT_MFR_WORD = 0;
  static constexpr uint32_t AUTOSELECT_DEV_WORD = 1;
  static constexpr uint32_t CFI_WORD_MASK = 0x7F;

  // Address windows (base, size) in lookup order.
  std::vector<std::pair<uint32_t, uint32_t>> windows;
  // Names of the regions holding the chip's bytes; every operation goes to each.
  std::vector<std::string> regions;
  uint16_t mfr = SST_MFR;
  uint16_t dev = SST39WF800A_DEV;
  uint32_t sector = SST39WF800A_SECTOR;
  NorMode mode = NorMode::Array;
  uint8_t seq = SEQ_IDLE;
  // The even byte of a 16-bit cycle (chip offset, byte), waiting for its odd byte.
  std::optional<std::pair<uint32_t, uint8_t>> pending_lo;
  // Set on every real change of `mode`; the bus takes it to empty its page cache.
  bool mode_changed = false;

  static Nor sst39wf800a(std::vector<std::pair<uint32_t, uint32_t>> windows, std::vector<std::string> regions);

  // The chip offset of a raw bus address: first window in list order.
  std::optional<uint32_t> hit(uint32_t addr) const {
    for (const auto& [base, size] : windows) {
      const uint32_t off = addr - base;
      if (off < size) return off;
    }
    return std::nullopt;
  }

  // The chip's byte at a chip offset; none in read-array mode.
  std::optional<uint8_t> read(uint32_t off) const {
    if (mode == NorMode::Array) return std::nullopt;
    return query_byte(off);
  }

  // One byte store at a chip offset; an operation when a completed cycle made one.
  std::optional<NorOp> write(uint32_t off, uint8_t byte);

  // True while reads of the windows are answered by the chip, not the regions.
  bool intercepts() const { return mode != NorMode::Array; }

  // Reports whether the mode changed since the last call, and clears it.
  bool take_mode_change() {
    const bool changed = mode_changed;
    mode_changed = false;
    return changed;
  }

 private:
  // The 16-bit word of the identity or CFI table at a chip offset (by mode).
  uint16_t query_word(uint32_t off) const;
  uint8_t query_byte(uint32_t off) const;
  std::optional<NorOp> cycle(uint32_t off, uint16_t val);
  void set_mode(NorMode next);
  uint16_t cfi_word(uint32_t word) const;
};

}  // namespace dravenna
