#include "bcm.h"

namespace dravenna {

// The halfwords whose data writes act: the boot trigger and poll words and
// the doorbell.
Bcm::Bcm(uint32_t base) : base(base), panel(PANEL_PIXELS, 0) {
  mem.watch(BOOT_TRIGGER, BOOT_TRIGGER + 4);
  mem.watch(BOOT_POLL, BOOT_POLL + 4);
  mem.watch(DOORBELL, DOORBELL + 2);
}

uint8_t Bcm::read8(uint32_t off) {
  if (off & 1u) return uint8_t(rd_pending >> 8);
  rd_pending = read_register(off);
  return uint8_t(rd_pending);
}

void Bcm::write8(uint32_t off, uint8_t byte) {
  if (!(off & 1u)) {
    pending = byte;
    return;
  }
  write_register(off & ~1u, uint16_t(byte << 8 | pending));
}

uint16_t Bcm::read_register(uint32_t off) {
  switch (off & REGISTER_SELECT) {
    case DATA: {
      const uint16_t value = mem.get(rd_addr);
      rd_addr += 2;
      ++halfwords_read;
      return value;
    }
    case WR_ADDR:
    case RD_ADDR:
      return ADDR_READY;
    default:
      return CONTROL_STATUS;
  }
}

namespace {

// The host loads a 32-bit latch as two halfword writes, low half first.
void latch_half(uint32_t& latch, bool& phase_high, uint16_t value) {
  latch = phase_high ? (latch & 0x0000FFFFu) | uint32_t{value} << 16 : (latch & 0xFFFF0000u) | value;
  phase_high = !phase_high;
}

}  // namespace

void Bcm::write_register(uint32_t off, uint16_t value) {
  switch (off & REGISTER_SELECT) {
    case DATA:
      write_data(value);
      break;
    case WR_ADDR:
      latch_half(wr_addr, wr_phase_high, value);
      break;
    case RD_ADDR:
      latch_half(rd_addr, rd_phase_high, value);
      break;
    default:
      if (value == CONTROL_KICK) kick();
      break;
  }
}

void Bcm::data_side_effects(uint32_t addr) {
  const uint32_t word = addr & ~2u;
  if (word == BOOT_POLL) {
    mem.set(BOOT_POLL, mem.get(BOOT_POLL) | BOOT_POLL_READY);
  } else if (word == BOOT_TRIGGER) {
    // The uploaded firmware is running: its acknowledgement makes the host's
    // command word non-zero.
    mem.set(BCMA_COMMAND, 1);
    mem.set(BCMA_STATUS, 1);
    if (registry) publish_registry();
  } else if (addr == DOORBELL && registry) {
    pump();
  }
}

uint32_t Bcm::word_at(uint32_t addr) const { return uint32_t{mem.get(addr)} | uint32_t{mem.get(addr + 2)} << 16; }

void Bcm::set_word(uint32_t addr, uint32_t value) {
  mem.set(addr, uint16_t(value));
  mem.set(addr + 2, uint16_t(value >> 16));
}

std::array<uint32_t, 4> Bcm::save_scalars() const {
  return {wr_addr, rd_addr, uint32_t{wr_phase_high}, uint32_t{rd_phase_high}};
}

void Bcm::load_scalars(const std::array<uint32_t, 4>& words) {
  wr_addr = words[0];
  rd_addr = words[1];
  wr_phase_high = words[2] != 0;
  rd_phase_high = words[3] != 0;
}

void Bcm::kick() {
  const uint32_t raw = word_at(BCMA_COMMAND);
  const uint16_t cmd = uint16_t(raw);
  // A command x is written as (NOT x) << 16 | x, so a stray halfword is not
  // taken for a command.
  if (raw != 0 && uint16_t(raw >> 16) == uint16_t(~cmd)) {
    commands.push_back(cmd);
    if (cmd == LCD_UPDATE || cmd == LCD_UPDATERECT) {
      ++frames;
      if (cmd == LCD_UPDATE) lcd_update();
      else lcd_update_rect();
    }
  }
  set_word(BCMA_COMMAND, 0);
  set_word(BCMA_STATUS, 0);
}

// The frame store is published where it was just read from: the same
// values, every one of them now present.
void Bcm::lcd_update() {
  static_assert(FB_FRONT == BCMA_CMDPARAM);
  mem.read_run(BCMA_CMDPARAM, PANEL_PIXELS, panel.data());
  mem.keep_run(FB_FRONT, PANEL_PIXELS);
}

void Bcm::lcd_update_rect() {
  const uint32_t x0 = word_at(BCMA_CMDPARAM + 4 * RECT_X0);
  const uint32_t y0 = word_at(BCMA_CMDPARAM + 4 * RECT_Y0);
  const uint32_t x1 = word_at(BCMA_CMDPARAM + 4 * RECT_X1);
  const uint32_t y1 = word_at(BCMA_CMDPARAM + 4 * RECT_Y1);
  const uint32_t length = word_at(BCMA_CMDPARAM + 4 * RECT_LENGTH);
  if (x0 > x1 || y0 > y1 || x1 >= PANEL_WIDTH || y1 >= PANEL_HEIGHT) return;
  const uint32_t w = x1 - x0 + 1;
  const uint32_t h = y1 - y0 + 1;
  // A header read from the wrong words would also have to agree with the
  // byte count the host wrote after it.
  if (length != w * h * 2) return;
  for (uint32_t r = 0; r < h; ++r)
    mem.read_run(RECT_PIXELS + r * w * 2, w, &panel[(y0 + r) * PANEL_WIDTH + x0]);
  publish_panel();
}

// Every pixel is written, zeros included, so the published memory (and a
// snapshot of it) does not depend on what was staged there before.
void Bcm::publish_panel() { mem.write_run(FB_FRONT, PANEL_PIXELS, panel.data()); }

}  // namespace dravenna
