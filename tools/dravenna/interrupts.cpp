// The interrupt tick: every timed device of the machine moves here, once per
// 64 executed instructions, before the next fetch.
#include "interrupts.h"

#include <algorithm>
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

// The words the tick reads and stores on its own account, by index: each
// bank's enable state, set and clear words and its forced-line state, set
// and clear words; the four status words; the timers' configurations; then
// per PP DMA controller its master control and status and, per channel, its
// command, status, RAM address and peripheral address.
constexpr uint32_t ENABLES = 0, FORCED = 3, BANK_WORDS = 6;  // each a state, set, clear triple
constexpr uint32_t SET = 1, CLEAR = 2;
constexpr uint32_t INT_STAT_WORD = 12, CPU_INT_STAT_WORD = 13, HI_INT_STAT_WORD = 14, CPU_HI_INT_STAT_WORD = 15;
constexpr uint32_t TIMER_WORDS = 16, DMA_WORDS = 18;
constexpr uint32_t MASTER_WORDS = 2;  // control, status
constexpr uint32_t CMD_WORD = 0, STATUS_WORD = 1, RAM_WORD = 2, PER_WORD = 3, CHANNEL_WORDS = 4;

constexpr uint32_t dma_first(size_t row) {
  uint32_t k = DMA_WORDS;
  for (size_t r = 0; r < row; ++r) k += MASTER_WORDS + CHANNEL_WORDS * PP_DMA[r].n;
  return k;
}
constexpr uint32_t channel_word(size_t row, uint32_t c, uint32_t word) {
  return dma_first(row) + MASTER_WORDS + CHANNEL_WORDS * c + word;
}

constexpr std::array<uint32_t, TICK_WORDS> TICK_ADDRESSES = [] {
  std::array<uint32_t, TICK_WORDS> a{};
  constexpr uint32_t BANK[BANK_WORDS] = {CPU_INT_EN_STAT, CPU_INT_EN,     CPU_INT_DIS,
                                         INT_FORCED_STAT, INT_FORCED_SET, INT_FORCED_CLR};
  for (uint32_t bank = 0; bank < 2; ++bank)
    for (uint32_t k = 0; k < BANK_WORDS; ++k) a[BANK_WORDS * bank + k] = BANK[k] + INT_BANK_HI * bank;
  a[INT_STAT_WORD] = INT_STAT;
  a[CPU_INT_STAT_WORD] = CPU_INT_STAT;
  a[HI_INT_STAT_WORD] = HI_INT_STAT;
  a[CPU_HI_INT_STAT_WORD] = CPU_HI_INT_STAT;
  for (uint32_t i = 0; i < 2; ++i) a[TIMER_WORDS + i] = TIMER1_CFG + TIMER_STRIDE * i;
  for (size_t row = 0; row < PP_DMA.size(); ++row) {
    const PpDmaCtl& ctl = PP_DMA[row];
    a[dma_first(row)] = ctl.master;
    a[dma_first(row) + 1] = ctl.master + DMA_MASTER_STATUS;
    for (uint32_t c = 0; c < ctl.n; ++c) {
      const uint32_t base = ctl.chans + DMA_CHANNEL_STRIDE * c;
      a[channel_word(row, c, CMD_WORD)] = base + DMA_CMD;
      a[channel_word(row, c, STATUS_WORD)] = base + DMA_STATUS;
      a[channel_word(row, c, RAM_WORD)] = base + DMA_RAM_ADDR;
      a[channel_word(row, c, PER_WORD)] = base + DMA_PER_ADDR;
    }
  }
  return a;
}();
static_assert(dma_first(PP_DMA.size()) == TICK_WORDS);
// A word store there would also be a sleep request; the tick makes none.
static_assert(std::find(TICK_ADDRESSES.begin(), TICK_ADDRESSES.end(), CPU_CTRL) == TICK_ADDRESSES.end());

}  // namespace

std::span<const uint32_t> tick_addresses() { return TICK_ADDRESSES; }

// The tick's own words as the bus's word accesses would read and store them:
// at once where the word is region bytes for the machine's own accesses,
// through the bus otherwise. Looked up again whenever the layout has changed,
// which only an access of the tick's through the bus can do (a transfer may
// change it halfway through a tick): `refresh` follows each.
class Machine::TickWords {
 public:
  explicit TickWords(Machine& m) : m_(m) { refresh(); }

  uint32_t read(uint32_t k) {
    if (const uint8_t* p = m_.tick_words_[k].read) {
      uint32_t v;
      std::memcpy(&v, p, 4);
      return v;
    }
    const uint32_t v = m_.mem.read32(TICK_ADDRESSES[k]);
    refresh();
    return v;
  }
  void write(uint32_t k, uint32_t value) {
    if (uint8_t* p = m_.tick_words_[k].write) return std::memcpy(p, &value, 4), void();
    m_.mem.write32(TICK_ADDRESSES[k], value);
    refresh();
  }
  void refresh() {
    if (m_.tick_generation_ == m_.mem.cache_generation()) [[likely]]
      return;
    m_.tick_words_plain_ = true;
    for (size_t i = 0; i < TICK_WORDS; ++i) {
      m_.tick_words_[i] = m_.mem.internal_word(TICK_ADDRESSES[i]);
      if (!m_.tick_words_[i].read || !m_.tick_words_[i].write) m_.tick_words_plain_ = false;
    }
    m_.tick_generation_ = m_.mem.cache_generation();
  }

 private:
  Machine& m_;
};

void Machine::service_interrupts() {
  mem.tick_dirty |= Memory::TICK_INPUTS;  // whatever changed the machine outside the bus
  tick();
}

void Machine::tick() {
  mem.internal = true;
  // With nothing but a line dropped since the last tick, the controller's
  // words, the PP DMA channels and the wheel's registers are as that tick
  // left them, and consuming them again would make the same of them.
  const bool inputs = mem.tick_dirty & Memory::TICK_INPUTS;
  mem.tick_dirty = 0;  // what marks it from here on, the transfers included, counts for the next tick
  TickWords words(*this);
  TickLeft& left = tick_left_;

  if (inputs) {
    // A state word with its write-to-set and write-to-clear words; a bit in
    // both ends up clear.
    const auto consume = [&](uint32_t first) {
      uint32_t state = words.read(first);
      if (const uint32_t set = words.read(first + SET)) {
        state |= set;
        words.write(first + SET, 0);
      }
      if (const uint32_t clear = words.read(first + CLEAR)) {
        state &= ~clear;
        words.write(first + CLEAR, 0);
      }
      words.write(first, state);
      return state;
    };
    left.enabled = consume(ENABLES);
    left.enabled_hi = consume(BANK_WORDS + ENABLES);
    left.forced = consume(FORCED);
    left.forced_hi = consume(BANK_WORDS + FORCED);
    run_pp_dma(words);
  }
  if (inputs || (mem.clickwheel && mem.clickwheel->due(mem.icount, mem.usec))) {
    mem.service_clickwheel();
    words.refresh();
  }
  const uint32_t now = mem.usec;
  run_timers(words, now);
  if (mem.ide_irq_due && is_due(now, *mem.ide_irq_due)) mem.fire_ide_irq();

  const uint32_t pending = mem.int_pending | left.forced;
  const uint32_t pending_hi = mem.int_pending_hi | left.forced_hi;
  const uint32_t raised = pending & left.enabled, raised_hi = pending_hi & left.enabled_hi;
  // The status words hold what the last tick stored unless something was
  // stored since, which marks the inputs.
  if (inputs || pending != left.pending || pending_hi != left.pending_hi) {
    words.write(INT_STAT_WORD, pending);
    words.write(CPU_INT_STAT_WORD, raised | (raised_hi ? INT_HI_SUMMARY : 0));
    words.write(HI_INT_STAT_WORD, pending_hi);
    words.write(CPU_HI_INT_STAT_WORD, raised_hi);
    left.pending = pending;
    left.pending_hi = pending_hi;
  }
  const bool irq = raised || raised_hi;
  if (irq) cpu.irq();

  mem.internal = false;
  note_tick(now, irq);
}

// What this tick leaves for the next ones to be judged by. Every deadline
// the tick has just served lies ahead, by at most 2^31, so the nearest one
// stands for them all.
void Machine::note_tick(uint32_t now, bool irq) {
  uint32_t ahead = 0x80000000u;  // none: a whole tick again in half the clock's range
  const auto consider = [&](uint32_t deadline) { ahead = std::min(ahead, deadline - now); };
  uint32_t rearm_ahead = ahead;  // the slower re-arming timers'
  for (uint32_t i = 0; i < 2; ++i) {
    if (timer_next[i] == TIMER_IDLE || timer_next[i] == TIMER_SPENT) continue;
    if (!((tick_left_.rearm >> i) & 1))
      consider(timer_next[i]);
    else if (!((tick_left_.every >> i) & 1))
      rearm_ahead = std::min(rearm_ahead, timer_next[i] - now);
  }
  if (mem.ide_irq_due) consider(*mem.ide_irq_due);
  tick_left_.icount_due = ~uint64_t(0);
  if (const auto& wheel = mem.clickwheel) {
    if (wheel->reply) consider(wheel->reply->due);
    if (wheel->next < wheel->script.size()) tick_left_.icount_due = wheel->script[wheel->next].at;
  }
  tick_left_.usec_due = now + ahead;
  tick_left_.batch_due = now + std::min(ahead, rearm_ahead);
  tick_left_.irq = irq;
  // Reads that go through the bus may have effects of their own.
  if (full_ticks || !tick_words_plain_) mem.tick_dirty = true;
}

void Machine::run_pp_dma(TickWords& words) {
  uint32_t set = 0, touched = 0;
  for (size_t row = 0; row < PP_DMA.size(); ++row) {
    const PpDmaCtl& ctl = PP_DMA[row];
    if ((words.read(dma_first(row)) & DMA_MASTER_CONTROL_EN) == 0) continue;  // its line keeps its value
    bool line = false;
    uint32_t bits = 0;
    for (uint32_t c = 0; c < ctl.n; ++c) {
      const auto word = [&](uint32_t w) { return channel_word(row, c, w); };
      // The tick's reads of the channel words have no side effects, so the
      // command is read again only after a transfer has stored it.
      uint32_t cmd = words.read(word(CMD_WORD));
      if (cmd & DMA_CMD_START) {
        const uint32_t length = (cmd & DMA_SIZE_MASK) + 4;
        const uint32_t ram = words.read(word(RAM_WORD));
        const uint32_t per = words.read(word(PER_WORD));
        // The peripheral address stays put: a port keeps its own pointer.
        for (uint32_t off = 0; off < length; off += 4) {
          if (cmd & DMA_CMD_RAM_TO_PER)
            mem.write32(per, mem.read32(ram + off));
          else
            mem.write32(ram + off, mem.read32(per));
        }
        words.refresh();
        words.write(word(CMD_WORD), cmd & ~DMA_CMD_START);
        words.write(word(STATUS_WORD), DMA_STATUS_INTR | (cmd & DMA_SIZE_MASK));
        cmd = words.read(word(CMD_WORD));
      }
      const uint32_t status = words.read(word(STATUS_WORD));
      if ((status & DMA_STATUS_INTR) == 0) continue;
      if ((cmd & DMA_CMD_INTR) == 0) {
        words.write(word(STATUS_WORD), status & ~DMA_STATUS_INTR);  // the request was withdrawn
      } else {
        line = true;
        bits |= 1u << (DMA_MASTER_STATUS_CH0 + c);
      }
    }
    words.write(dma_first(row) + 1, bits);  // the master status
    if (line) set |= 1u << ctl.irq;
    touched |= 1u << ctl.irq;
  }
  // Applied after both controllers, so one with nothing pending never wipes
  // a line the other raised.
  mem.int_pending = (mem.int_pending & ~touched) | set;
}

void Machine::run_timers(TickWords& words, uint32_t now) {
  // Consecutive ticks are at least this many microseconds apart, and a
  // deadline lies at most two past now + period (deadline_after): a period
  // shorter by that makes every tick after a due one due as well.
  const uint64_t tick_usec = TICK_INSTRUCTIONS / std::max<uint64_t>(instr_per_usec, 1);
  tick_left_.rearm = 0;
  tick_left_.every = 0;
  for (uint32_t i = 0; i < 2; ++i) {
    const uint32_t cfg = words.read(TIMER_WORDS + i);
    uint32_t& next = timer_next[i];
    if ((cfg & TIMER_ENABLE) == 0) {
      next = TIMER_IDLE;
      continue;
    }
    const uint32_t period = (cfg & TIMER_PERIOD_MASK) + 1;
    const uint32_t line = 1u << (TIMER1_IRQ + i);
    if (next == TIMER_IDLE) {
      next = deadline_after(now, period);
    } else if (next != TIMER_SPENT && is_due(now, next)) {
      mem.int_pending |= line;
      next = (cfg & TIMER_REPEAT) ? deadline_after(now, period) : TIMER_SPENT;
    }
    if ((cfg & TIMER_REPEAT) && next != TIMER_SPENT && (mem.int_pending & line)) {
      tick_left_.rearm |= uint8_t(1u << i);
      if (period + 2 <= tick_usec) tick_left_.every |= uint8_t(1u << i);
      tick_left_.period[i] = period;
    }
  }
}

// A tick finds such a timer due once its deadline has come and arms it from
// its own clock. A batch passes over no tick at which a slower one is due,
// so of the ticks it passed over the last one's clock alone decides.
void Machine::rearm_timers(uint32_t now) {
  TickLeft& left = tick_left_;
  uint32_t ahead = left.usec_due - now;  // not yet come, as the tick is idle
  bool moved = false;
  for (uint32_t i = 0; i < 2; ++i) {
    if (!((left.rearm >> i) & 1)) continue;
    if (is_due(now, timer_next[i])) {
      timer_next[i] = deadline_after(now, left.period[i]);
      moved = true;
    }
    if (!((left.every >> i) & 1)) ahead = std::min(ahead, timer_next[i] - now);
  }
  if (moved) left.batch_due = now + ahead;
}

}  // namespace dravenna
