#include "nor.h"

#include <algorithm>

namespace dravenna {

namespace {

struct CfiEntry {
  uint8_t word;
  uint8_t value;
};

// The JESD68 query table, with only the fields a flash driver reads filled in.
// The block count and block size words depend on the sector size and are
// computed in `Nor::cfi_word`.
constexpr uint8_t CFI_BLOCKS_LO = 0x2D;
constexpr uint8_t CFI_BLOCKS_HI = 0x2E;
constexpr uint8_t CFI_BLOCK_SIZE_LO = 0x2F;
constexpr CfiEntry CFI_TABLE[] = {
    {0x10, 'Q'},  {0x11, 'R'},  {0x12, 'Y'},                // query signature
    {0x13, 0x02},                                        // AMD/Fujitsu standard command set
    {0x15, 0x40},                                        // primary extended table at word 0x40
    {0x1B, 0x27}, {0x1C, 0x36},                          // Vcc 2.7 V to 3.6 V
    {0x1F, 0x04}, {0x21, 0x0A},                          // typical word program 2^4 us, block erase 2^10 ms
    {0x23, 0x05}, {0x25, 0x04},                          // maximum times as multiples of typical
    {0x27, 0x14},                                        // 2^20 bytes
    {0x28, 0x01},                                        // x16 asynchronous
    {0x2C, 0x01},                                        // one erase-block region
    {0x40, 'P'},  {0x41, 'R'},  {0x42, 'I'},             // extended table signature
    {0x43, '1'},  {0x44, '0'},                           // version 1.0
};

}  // namespace

void NorOp::apply(std::span<uint8_t> region_bytes) const {
  if (const auto* erase = std::get_if<Erase>(&kind)) {
    if (uint64_t(erase->start) + erase->len > region_bytes.size()) return;
    std::fill_n(region_bytes.begin() + erase->start, erase->len, uint8_t(0xFF));
    return;
  }
  const auto& program = std::get<Program>(kind);
  if (uint64_t(program.off) + 2 > region_bytes.size()) return;
  region_bytes[program.off] &= uint8_t(program.val);
  region_bytes[program.off + 1] &= uint8_t(program.val >> 8);
}

Nor Nor::sst39wf800a(std::vector<std::pair<uint32_t, uint32_t>> windows, std::vector<std::string> regions) {
  Nor chip;
  chip.windows = std::move(windows);
  chip.regions = std::move(regions);
  chip.mfr = SST_MFR;
  chip.dev = SST39WF800A_DEV;
  chip.sector = SST39WF800A_SECTOR;
  return chip;
}

std::optional<NorOp> Nor::write(uint32_t off, uint8_t byte) {
  // The bus is 16 bits wide: the even byte is latched, the odd byte of the
  // same halfword completes the cycle; anything else is no cycle at all.
  if ((off & 1) == 0) {
    pending_lo = std::pair{off, byte};
    return std::nullopt;
  }
  const auto low = pending_lo;
  pending_lo.reset();
  if (!low || low->first != off - 1) return std::nullopt;
  return cycle(off - 1, uint16_t(byte << 8 | low->second));
}

std::optional<NorOp> Nor::cycle(uint32_t off, uint16_t val) {
  // Program data is taken whatever it holds, so 0x12F0 programs, not resets.
  if (seq == SEQ_PROGRAM_DATA) {
    seq = SEQ_IDLE;
    set_mode(NorMode::Array);
    return NorOp{NorOp::Program{off, val}};
  }
  const auto cmd = uint8_t(val);
  const uint32_t wa = (off >> 1) & DECODED_WORD_MASK;
  if (cmd == CMD_RESET_AMD || cmd == CMD_RESET_INTEL) {
    seq = SEQ_IDLE;
    set_mode(NorMode::Array);
    return std::nullopt;
  }

  const uint8_t was = seq;
  seq = SEQ_IDLE;
  const bool at1 = wa == UNLOCK_WORD1;
  const bool at2 = wa == UNLOCK_WORD2;
  switch (was) {
    case SEQ_IDLE:
      if (at1 && cmd == CMD_UNLOCK1) seq = SEQ_UNLOCKED1;
      break;
    case SEQ_UNLOCKED1:
      if (at2 && cmd == CMD_UNLOCK2) seq = SEQ_UNLOCKED2;
      break;
    case SEQ_UNLOCKED2:
      if (!at1) break;
      if (cmd == CMD_AUTOSELECT) set_mode(NorMode::Autoselect);
      else if (cmd == CMD_CFI_QUERY) set_mode(NorMode::Cfi);
      else if (cmd == CMD_ERASE_SETUP) seq = SEQ_ERASE_SETUP;
      else if (cmd == CMD_PROGRAM_SETUP) seq = SEQ_PROGRAM_DATA;
      break;
    case SEQ_ERASE_SETUP:
      if (at1 && cmd == CMD_UNLOCK1) seq = SEQ_ERASE_UNLOCKED1;
      break;
    case SEQ_ERASE_UNLOCKED1:
      if (at2 && cmd == CMD_UNLOCK2) seq = SEQ_ERASE_UNLOCKED2;
      break;
    case SEQ_ERASE_UNLOCKED2:
      if (at1 && cmd == CMD_CHIP_ERASE) {
        set_mode(NorMode::Array);
        return NorOp{NorOp::Erase{0, CHIP_BYTES}};
      }
      if (cmd == CMD_SECTOR_ERASE) {
        set_mode(NorMode::Array);
        return NorOp{NorOp::Erase{off & ~(sector - 1), sector}};
      }
      break;
    default:
      break;
  }
  return std::nullopt;
}

void Nor::set_mode(NorMode next) {
  if (mode == next) return;
  mode = next;
  mode_changed = true;
}

uint16_t Nor::query_word(uint32_t off) const {
  const uint32_t word = off >> 1;
  switch (mode) {
    case NorMode::Autoselect:
      switch (word & AUTOSELECT_WORD_MASK) {
        case AUTOSELECT_MFR_WORD: return mfr;
        case AUTOSELECT_DEV_WORD: return dev;
        default: return 0;  // sector-protect word 0: not protected
      }
    case NorMode::Cfi:
      return cfi_word(word & CFI_WORD_MASK);
    case NorMode::Array:
      break;
  }
  return 0;
}

uint8_t Nor::query_byte(uint32_t off) const {
  const uint16_t word = query_word(off);
  return uint8_t((off & 1) ? word >> 8 : word);
}

uint16_t Nor::cfi_word(uint32_t word) const {
  switch (word) {
    case CFI_BLOCKS_LO: return sector ? uint16_t(((CHIP_BYTES / sector) - 1) & 0xFF) : 0;
    case CFI_BLOCKS_HI: return sector ? uint16_t((((CHIP_BYTES / sector) - 1) >> 8) & 0xFF) : 0;
    case CFI_BLOCK_SIZE_LO: return uint16_t((sector >> 8) & 0xFF);
    default: break;
  }
  for (const auto& entry : CFI_TABLE) {
    if (entry.word == word) return entry.value;
  }
  return 0;
}

}  // namespace dravenna
