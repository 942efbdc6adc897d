// The BCM2722 video co-processor as its host port shows it. The host latches
// an internal address, streams halfwords through an auto-incrementing data
// register and kicks commands through a control register. The model keeps the
// co-processor's internal memory, acknowledges the firmware upload, runs the
// two panel commands into a 320x240 RGB565 frame store, and answers the
// display service's GENCMD ring with surface allocations. It draws nothing of
// its own: the panel is read out of its memory.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "bcm_memory.h"

namespace dravenna {

class Bcm {
 public:
  // Host port: the register is chosen by offset bits 18..16; the ALT twins
  // (bit 18 set) behave exactly like the primary registers.
  static constexpr uint32_t HOST_PORT_BASE = 0x30000000;
  static constexpr uint32_t WINDOW = 0x80000;
  static constexpr uint32_t DATA = 0x00000;
  static constexpr uint32_t WR_ADDR = 0x10000;
  static constexpr uint32_t RD_ADDR = 0x20000;
  static constexpr uint32_t CONTROL = 0x30000;
  static constexpr uint32_t ALT_DATA = 0x40000;
  static constexpr uint32_t ALT_WR_ADDR = 0x50000;
  static constexpr uint32_t ALT_RD_ADDR = 0x60000;
  static constexpr uint32_t ALT_CONTROL = 0x70000;
  static constexpr uint32_t REGISTER_SELECT = 0x30000;  // bits 17..16; bit 18 picks the twin
  static constexpr uint16_t ADDR_READY = 0x0001;
  // Not busy (bit 7 clear), alive, write-ready, read-ready.
  static constexpr uint16_t CONTROL_STATUS = 0x0052;
  static constexpr uint16_t CONTROL_BUSY = 0x0080;
  static constexpr uint16_t CONTROL_KICK = 0x0031;

  // Internal addresses.
  static constexpr uint32_t BCMA_COMMAND = 0x000001F8;
  static constexpr uint32_t BCMA_STATUS = 0x000001FC;
  static constexpr uint32_t BCMA_CMDPARAM = 0x000E0000;
  static constexpr uint32_t BOOT_TRIGGER = 0x10000400;
  static constexpr uint32_t BOOT_POLL = 0x10000C00;
  static constexpr uint16_t BOOT_POLL_READY = 0x0001;

  // Panel commands (the low half of the command word).
  static constexpr uint16_t LCD_UPDATE = 0;
  static constexpr uint16_t LCD_UPDATERECT = 5;
  // Words of the rectangle header staged at BCMA_CMDPARAM; pixels follow it.
  static constexpr uint32_t RECT_X0 = 1;
  static constexpr uint32_t RECT_Y0 = 2;
  static constexpr uint32_t RECT_X1 = 3;
  static constexpr uint32_t RECT_Y1 = 4;
  static constexpr uint32_t RECT_LENGTH = 7;
  static constexpr uint32_t RECT_PIXELS = BCMA_CMDPARAM + 0x20;

  static constexpr uint32_t PANEL_WIDTH = 320;
  static constexpr uint32_t PANEL_HEIGHT = 240;
  static constexpr uint32_t PANEL_PIXELS = PANEL_WIDTH * PANEL_HEIGHT;
  static constexpr uint32_t SURFACE_BYTES = PANEL_PIXELS * 2;
  static constexpr uint32_t FB_FRONT = 0x000E0000;  // where the frame store is published
  static constexpr uint32_t FB_BACK = 0x00106000;   // the second 320x240 surface handed out

  // GENCMD service registry. Record offsets and ring pointers are relative to
  // REG_BASE; ring pointers are halfwords of the display service's record.
  static constexpr uint32_t REG_BASE = 0x00040000;
  static constexpr uint32_t REG_DIRECTORY_SLOTS = 8;
  static constexpr uint32_t REG_REC2 = 0x0100;
  static constexpr uint32_t REG_TX_LO = 0x1000;
  static constexpr uint32_t REG_TX_HI = 0x3000;
  static constexpr uint32_t REG_RX_LO = 0x3000;
  static constexpr uint32_t REG_RX_HI = 0x5000;
  static constexpr uint32_t REC_TAG = 0x04;
  static constexpr uint32_t REC_TX_START = 0x06;
  static constexpr uint32_t REC_TX_END = 0x08;
  static constexpr uint32_t REC_RX_START = 0x0A;
  static constexpr uint32_t REC_RX_END = 0x0C;
  static constexpr uint32_t REC_RESERVED = 0x0E;
  static constexpr uint32_t REC_TX_RD = 0x10;
  static constexpr uint32_t REC_TX_WR = 0x20;
  static constexpr uint32_t REC_RX_RD = 0x30;
  static constexpr uint32_t REC_RX_WR = 0x40;
  static constexpr uint16_t DISPLAY_SERVICE_TAG = 2;
  // A host data write to the request ring's write pointer rings the doorbell.
  static constexpr uint32_t DOORBELL = REG_BASE + REG_REC2 + REC_TX_WR;

  static constexpr uint32_t GENCMD_MAGIC = 0xF1A55A1F;
  static constexpr uint32_t GENCMD_HEADER_BYTES = 16;
  static constexpr uint32_t GENCMD_REPLY_BYTES = 32;
  static constexpr uint16_t GENCMD_REPLY_PAYLOAD = 0x0010;
  // The reply ring always keeps this much free, so full never looks empty.
  static constexpr uint32_t GENCMD_RING_SLACK = 16;
  static constexpr uint32_t GENCMD_ALLOC_SURFACE = 8;
  // Fields of the surface request's payload (u32 each).
  static constexpr uint32_t SURFACE_HEIGHT = 0x0C;
  static constexpr uint32_t SURFACE_PITCH = 0x10;
  static constexpr uint32_t SURFACE_WANTED = 0x18;
  static constexpr uint32_t SURFACE_PAYLOAD_MIN = 0x20;
  static constexpr uint32_t REG_SURFACE_BASE = 0x000E0000;
  static constexpr uint32_t SURFACE_ALIGN = 4096;

  explicit Bcm(uint32_t base);

  // Byte accesses of the host port; `off` is the offset from `base`, below
  // WINDOW. A halfword is assembled from its even byte, then its odd byte.
  uint8_t read8(uint32_t off);
  void write8(uint32_t off, uint8_t byte);
  // The same as the byte accesses of a halfword at an even `off` (the even
  // byte first), and of a word at a multiple of 4 (the lower halfword first).
  uint16_t read16(uint32_t off) {
    rd_pending = read_register(off);
    return rd_pending;
  }
  void write16(uint32_t off, uint16_t value) {
    pending = uint8_t(value);
    if ((off & REGISTER_SELECT) == DATA) return write_data(value);
    write_register(off, value);
  }
  uint32_t read32(uint32_t off) {
    const uint32_t lo = read16(off);
    const uint32_t hi = read16(off + 2);
    return lo | hi << 16;
  }
  void write32(uint32_t off, uint32_t value) {
    if ((off & REGISTER_SELECT) == DATA && write_pixels(1, [value](uint32_t) { return value; })) [[likely]]
      return;
    write_halves(off, value);
  }

  // The same as write32 of n words at `off`, `off` + 4, ... in turn (n from
  // 1 to 16; all in one 4 KiB page of the port, so one register).
  void write_words(uint32_t off, const uint32_t* words, uint32_t n) {
    if ((off & REGISTER_SELECT) == DATA && write_pixels(n, [words](uint32_t i) { return words[i]; })) [[likely]]
      return;
    write_words_apart(off, words, n);
  }

  // The same as write32 of n words (1 to 16) to DATA in turn, for a run of
  // pixels: all of it lands in the memory's window last written, which
  // never holds an address a data write acts on (the memory watches them).
  // True when done; false, with nothing done, for any other run. `word(i)`
  // gives word i; it is asked once the run is taken.
  template <class Word>
  [[gnu::always_inline]] bool write_pixels(uint32_t n, Word&& word) {
    uint32_t value = 0;
    const bool taken = mem.claim_pairs(wr_addr, n, [&](uint16_t* cells) {
      for (uint32_t i = 0; i < n; ++i) {
        value = word(i);
        std::memcpy(cells + 2 * i, &value, 4);
      }
    });
    if (!taken) return false;
    pending = uint8_t(value >> 16);
    wr_addr += 4 * n;
    halfwords_written += 2 * n;
    return true;
  }

  // wr_addr, rd_addr, wr_phase_high, rd_phase_high (phases as 0 or 1).
  std::array<uint32_t, 4> save_scalars() const;
  void load_scalars(const std::array<uint32_t, 4>& words);

  // n bytes of the ring [lo, hi) from offset p (offsets from REG_BASE); p is
  // wrapped to lo before each halfword that would start at or past hi.
  std::vector<uint8_t> ring_read(uint32_t p, uint32_t lo, uint32_t hi, size_t n) const;

  uint32_t base;
  HalfwordMemory mem;
  uint32_t wr_addr = 0;
  uint32_t rd_addr = 0;
  bool wr_phase_high = false;
  bool rd_phase_high = false;
  uint8_t pending = 0;
  uint16_t rd_pending = 0;
  bool registry = false;
  uint32_t next_handle = 1;
  uint32_t next_surface = REG_SURFACE_BASE;
  std::vector<uint16_t> panel;
  std::vector<uint16_t> commands;
  uint64_t frames = 0;
  uint64_t halfwords_written = 0;
  uint64_t halfwords_read = 0;

 private:
  [[gnu::noinline]] void write_words_apart(uint32_t off, const uint32_t* words, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) write32(off + 4 * i, words[i]);
  }
  [[gnu::noinline]] void write_halves(uint32_t off, uint32_t value) {
    write16(off, uint16_t(value));
    write16(off + 2, uint16_t(value >> 16));
  }
  uint16_t read_register(uint32_t off);
  void write_register(uint32_t off, uint16_t value);
  void write_data(uint16_t value) {
    const uint32_t addr = wr_addr;
    mem.set(addr, value);
    wr_addr += 2;
    ++halfwords_written;
    // Pixels land far below the boot registers and away from the doorbell.
    if (addr >= BOOT_TRIGGER || addr == DOORBELL) [[unlikely]]
      data_side_effects(addr);
  }
  void data_side_effects(uint32_t addr);

  uint32_t word_at(uint32_t addr) const;
  void set_word(uint32_t addr, uint32_t value);

  void kick();
  void lcd_update();
  void lcd_update_rect();
  void publish_panel();

  void publish_registry();
  void pump();
  void reply(uint32_t opcode, uint32_t sequence, const std::vector<uint8_t>& payload);
  uint32_t allocate_surface(const std::vector<uint8_t>& payload);
};

}  // namespace dravenna
