// The interrupt tick: every timed device of the machine moves here, once per
// 64 executed instructions, before the next fetch.
#include "interrupts.h"

#include <cstring>

#include "machine.h"

namespace dravenna {

namespace {

// A deadline never lands on the two sentinel words (not armed, spent): one
// that computes to either takes the next value that is neither, so the tick
// never stops a timer by coincidence.
uint32_t deadline_after(uint32_t now, uint32_t period) {
  const uint32_t d = now + period;
  return d == TIMER_IDLE || d == TIMER_SPENT ? 1 : d;
}

// The tick's word accesses to the interrupt controller's page: one page-cache
// lookup for all of them. The page is plain memory, so where the cache serves
// it these are exactly the bus's word accesses; elsewhere they are the bus's.
class ControllerWords {
 public:
  explicit ControllerWords(Memory& mem)
      : mem_(mem), r_(mem.code_page(CPU_INT_STAT)), w_(mem.word_store_page(CPU_INT_STAT)) {}

  uint32_t read(uint32_t address) {
    if (!r_) return mem_.read32(address);
    uint32_t v;
    std::memcpy(&v, r_ + (address & (PAGE - 1)), 4);
    return v;
  }
  void write(uint32_t address, uint32_t value) {
    if (!w_) return mem_.write32(address, value);
    std::memcpy(w_ + (address & (PAGE - 1)), &value, 4);
  }

 private:
  Memory& mem_;
  const uint8_t* r_;
  uint8_t* w_;
};

}  // namespace

void Machine::service_interrupts() {
  mem.internal = true;

  // A state word with its write-to-set and write-to-clear words; a bit in
  // both ends up clear.
  ControllerWords controller(mem);
  const auto consume = [&](uint32_t state_at, uint32_t set_at, uint32_t clear_at) {
    uint32_t state = controller.read(state_at);
    if (const uint32_t set = controller.read(set_at)) {
      state |= set;
      controller.write(set_at, 0);
    }
    if (const uint32_t clear = controller.read(clear_at)) {
      state &= ~clear;
      controller.write(clear_at, 0);
    }
    controller.write(state_at, state);
    return state;
  };
  const uint32_t enabled = consume(CPU_INT_EN_STAT, CPU_INT_EN, CPU_INT_DIS);
  const uint32_t enabled_hi =
      consume(CPU_INT_EN_STAT + INT_BANK_HI, CPU_INT_EN + INT_BANK_HI, CPU_INT_DIS + INT_BANK_HI);
  const uint32_t forced = consume(INT_FORCED_STAT, INT_FORCED_SET, INT_FORCED_CLR);
  const uint32_t forced_hi =
      consume(INT_FORCED_STAT + INT_BANK_HI, INT_FORCED_SET + INT_BANK_HI, INT_FORCED_CLR + INT_BANK_HI);

  run_pp_dma();
  mem.service_clickwheel();
  const uint32_t now = mem.usec;
  run_timers(now);
  if (mem.ide_irq_due && is_due(now, *mem.ide_irq_due)) mem.fire_ide_irq();

  // The transfers and the wheel may have stored anywhere: look the page up again.
  ControllerWords status(mem);
  const uint32_t pending = mem.int_pending | forced;
  const uint32_t pending_hi = mem.int_pending_hi | forced_hi;
  status.write(INT_STAT, pending);
  status.write(CPU_INT_STAT, (pending & enabled) | ((pending_hi & enabled_hi) ? INT_HI_SUMMARY : 0));
  status.write(HI_INT_STAT, pending_hi);
  status.write(CPU_HI_INT_STAT, pending_hi & enabled_hi);
  if ((pending & enabled) || (pending_hi & enabled_hi)) cpu.irq();

  mem.internal = false;
}

void Machine::run_pp_dma() {
  uint32_t set = 0, touched = 0;
  for (const PpDmaCtl& ctl : PP_DMA) {
    if ((mem.read32(ctl.master) & DMA_MASTER_CONTROL_EN) == 0) continue;  // its line keeps its value
    bool line = false;
    uint32_t bits = 0;
    for (uint32_t c = 0; c < ctl.n; ++c) {
      const uint32_t base = ctl.chans + DMA_CHANNEL_STRIDE * c;
      // The tick's reads of the channel words have no side effects, so the
      // command is read again only after a transfer has stored it.
      uint32_t cmd = mem.read32(base + DMA_CMD);
      if (cmd & DMA_CMD_START) {
        const uint32_t length = (cmd & DMA_SIZE_MASK) + 4;
        const uint32_t ram = mem.read32(base + DMA_RAM_ADDR);
        const uint32_t per = mem.read32(base + DMA_PER_ADDR);
        // The peripheral address stays put: a port keeps its own pointer.
        for (uint32_t off = 0; off < length; off += 4) {
          if (cmd & DMA_CMD_RAM_TO_PER)
            mem.write32(per, mem.read32(ram + off));
          else
            mem.write32(ram + off, mem.read32(per));
        }
        mem.write32(base + DMA_CMD, cmd & ~DMA_CMD_START);
        mem.write32(base + DMA_STATUS, DMA_STATUS_INTR | (cmd & DMA_SIZE_MASK));
        cmd = mem.read32(base + DMA_CMD);
      }
      const uint32_t status = mem.read32(base + DMA_STATUS);
      if ((status & DMA_STATUS_INTR) == 0) continue;
      if ((cmd & DMA_CMD_INTR) == 0) {
        mem.write32(base + DMA_STATUS, status & ~DMA_STATUS_INTR);  // the request was withdrawn
      } else {
        line = true;
        bits |= 1u << (DMA_MASTER_STATUS_CH0 + c);
      }
    }
    mem.write32(ctl.master + DMA_MASTER_STATUS, bits);
    if (line) set |= 1u << ctl.irq;
    touched |= 1u << ctl.irq;
  }
  // Applied after both controllers, so one with nothing pending never wipes
  // a line the other raised.
  mem.int_pending = (mem.int_pending & ~touched) | set;
}

void Machine::run_timers(uint32_t now) {
  for (uint32_t i = 0; i < 2; ++i) {
    const uint32_t cfg = mem.read32(TIMER1_CFG + TIMER_STRIDE * i);
    uint32_t& next = timer_next[i];
    if ((cfg & TIMER_ENABLE) == 0) {
      next = TIMER_IDLE;
      continue;
    }
    const uint32_t period = (cfg & TIMER_PERIOD_MASK) + 1;
    if (next == TIMER_IDLE) {
      next = deadline_after(now, period);
    } else if (next != TIMER_SPENT && is_due(now, next)) {
      mem.int_pending |= 1u << (TIMER1_IRQ + i);
      next = (cfg & TIMER_REPEAT) ? deadline_after(now, period) : TIMER_SPENT;
    }
  }
}

}  // namespace dravenna
