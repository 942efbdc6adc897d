// Differential test: random instructions run one step on this core and on
// Unicorn's ARMv4T model (TI925T), registers and written memory compared.
// Classes where this core differs by design, or where that model is known
// not to be an exact ARMv4T, are filtered and counted.
#include <gtest/gtest.h>
#include <unicorn/unicorn.h>

#include <cstdio>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "cpu.h"
#include "flat_bus.h"

// Unicorn keeps a few bytes of its code-invalidation bookkeeping to the end
// of the process; that is the library's, not ours, under LeakSanitizer.
extern "C" const char* __lsan_default_suppressions() { return "leak:libunicorn.so\n"; }

namespace arm7tdmi {
namespace {

// Puts one random state into both this core and Unicorn, steps a random instruction once in each
// and compares the visible registers, the CPSR and the words written. Differential drives a case:
// it builds the state, asks the filter for a reason to skip, writes the instruction to both
// memories, steps and compares. Both sides record the words they write, so a case checks and
// realigns those instead of the whole RAM. This relies on the two memories being equal when a case
// begins. The test at the end generates the cases and counts the skipped ones by reason.
constexpr uint32_t RAM = 1u << 18;
constexpr uint32_t CODE = 0x1000;
constexpr uint32_t DATA = 0x8000;

const int UC_REGS[16] = {UC_ARM_REG_R0, UC_ARM_REG_R1, UC_ARM_REG_R2,  UC_ARM_REG_R3,  UC_ARM_REG_R4, UC_ARM_REG_R5,
                         UC_ARM_REG_R6, UC_ARM_REG_R7, UC_ARM_REG_R8,  UC_ARM_REG_R9,  UC_ARM_REG_R10, UC_ARM_REG_R11,
                         UC_ARM_REG_R12, UC_ARM_REG_SP, UC_ARM_REG_LR, UC_ARM_REG_PC};

// The flat RAM, remembering which words a step wrote.
class TrackingBus : public Bus<TrackingBus> {
 public:
  TrackingBus() : ram_(RAM) {}
  uint8_t read8(uint32_t a) { return ram_.read8(a); }
  void write8(uint32_t a, uint8_t v) {
    // The address is wrapped to the RAM size and cut to its word, so 0x40006 is recorded as 4. The
    // mask works because RAM is a power of two.
    written.insert(a & (RAM - 1) & ~3u);
    ram_.write8(a, v);
  }
  uint32_t read32(uint32_t a) { return ram_.read32(a); }
  void write32(uint32_t a, uint32_t v) {
    written.insert(a & (RAM - 1) & ~3u);
    ram_.write32(a, v);
  }
  std::set<uint32_t> written;

 private:
  testing::FlatBus ram_;
};

class Unicorn {
 public:
  Unicorn() {
    if (uc_open(UC_ARCH_ARM, UC_MODE_ARM, &uc_) != UC_ERR_OK) throw std::runtime_error("uc_open");
    uc_ctl_set_cpu_model(uc_, UC_CPU_ARM_TI925T);
    uc_mem_map(uc_, 0, RAM, UC_PROT_ALL);
    // A begin above the end makes the hook cover every address. The hook keeps this object's
    // address, so the object must stay where it is while the engine is open.
    uc_hook_add(uc_, &hook_, UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(&Unicorn::on_write), this, 1, 0);
  }
  ~Unicorn() { uc_close(uc_); }
  // A copy would close the same engine twice, and the hook would still record into the first
  // object.
  Unicorn(const Unicorn&) = delete;
  Unicorn& operator=(const Unicorn&) = delete;

  // Every bank and SPSR, then the current mode's registers. The bank loop
  // uses System for the user bank: from User mode no CPSR write may leave it.
  void set(const Cpu& cpu) {
    // set_mode swaps registers between banks, so the walk is done on a copy and the caller's core
    // stays in its own mode.
    Cpu banks = cpu;
    for (Mode m : {Mode::Fiq, Mode::Irq, Mode::Supervisor, Mode::Abort, Mode::Undefined, Mode::System}) {
      banks.set_mode(m);
      uint32_t cpsr = uint32_t(m) | CPSR_I | CPSR_F;
      uc_reg_write(uc_, UC_ARM_REG_CPSR, &cpsr);
      // The model files these under the mode written to its CPSR just before, so the CPSR write
      // has to come first. The registers that several modes share are simply overwritten on each
      // turn.
      for (int r = 8; r < 15; ++r) write_reg(r, banks.regs[r]);
      // System mode has no SPSR; the null pointer skips the write there.
      if (uint32_t* spsr = banks.current_spsr()) uc_reg_write(uc_, UC_ARM_REG_SPSR, spsr);
    }
    uint32_t cpsr = cpu.cpsr;
    // Back to the case's real mode before the last loop, or r8 to r14 would end up in the bank of
    // the mode visited last.
    uc_reg_write(uc_, UC_ARM_REG_CPSR, &cpsr);
    for (int r = 0; r < 16; ++r) write_reg(r, cpu.regs[r]);
  }

  void write_reg(int r, uint32_t v) { uc_reg_write(uc_, UC_REGS[r], &v); }

  // The model caches translated code: drop it after rewriting the instruction.
  void write_code(uint32_t a, const void* data, size_t n) {
    uc_mem_write(uc_, a, data, n);
    uc_ctl_remove_cache(uc_, a, a + 4);
  }

  // One instruction is the limit; the end address is only a placeholder. Unicorn takes Thumb state
  // from bit 0 of the start address. False means that the engine reported an error, such as an
  // access to unmapped memory.
  bool step(uint32_t pc, bool thumb) {
    written.clear();
    return uc_emu_start(uc_, thumb ? (pc | 1) : pc, 0xFFFFFFFF, 0, 1) == UC_ERR_OK;
  }

  uint32_t reg(int r) {
    uint32_t v = 0;
    uc_reg_read(uc_, UC_REGS[r], &v);
    return v;
  }
  uint32_t cpsr() {
    uint32_t v = 0;
    uc_reg_read(uc_, UC_ARM_REG_CPSR, &v);
    return v;
  }
  uint32_t read32(uint32_t a) {
    uint32_t v = 0;
    uc_mem_read(uc_, a, &v, 4);
    return v;
  }
  void write(uint32_t a, const void* data, size_t n) { uc_mem_write(uc_, a, data, n); }

  std::set<uint32_t> written;

 private:
  static void on_write(uc_engine*, uc_mem_type, uint64_t address, int size, int64_t, void* self) {
    // Marking byte by byte catches a write that straddles two words: four bytes at 0x8002 record
    // 0x8000 and 0x8004. Addresses are not wrapped here, unlike in TrackingBus.
    for (int i = 0; i < size; ++i) static_cast<Unicorn*>(self)->written.insert(uint32_t(address + i) & ~3u);
  }
  uc_engine* uc_ = nullptr;
  uc_hook hook_{};
};

// Bits hi down to lo, both included: bits(0xE1A0F00E, 15, 12) is 0xF. The field must be narrower
// than 32 bits, or the shift is undefined.
constexpr uint32_t bits(uint32_t w, int hi, int lo) { return (w >> lo) & ((1u << (hi - lo + 1)) - 1); }

constexpr const char* MISALIGNED = "misaligned word access (the model neither rotates nor aligns)";

// The single and halfword transfers with a writeback that are not compared.
const char* writeback_filter(uint32_t w) {
  const uint32_t rn = bits(w, 19, 16), rd = bits(w, 15, 12);
  // A post-indexed transfer (bit 24 clear) writes its base back whatever bit 21 says; a
  // pre-indexed one does so only with bit 21 set.
  const bool writeback = !(w & (1u << 24)) || (w & (1u << 21));
  if (writeback && rn == 15) return "base-with-writeback r15";
  if (writeback && (w & (1u << 20)) && rn == rd) return "load into the written-back base";
  return nullptr;
}

// The address a single or halfword transfer accesses; r15 as the base reads
// as the address + 8.
uint32_t transfer_address(uint32_t w, const Cpu& cpu, uint32_t offset) {
  const uint32_t rn = bits(w, 19, 16);
  const uint32_t base = cpu.regs[rn] + (rn == 15 ? 8 : 0);
  // Post-indexed transfers access the plain base, and the offset matters only for the writeback.
  // Otherwise bit 23 chooses between adding and subtracting.
  return (w & (1u << 24)) ? ((w & (1u << 23)) ? base + offset : base - offset) : base;
}

// What a case is: which classes of encoding, and which CPSR bits to ignore.
struct Generated {
  uint32_t instruction;
  bool thumb;
  // CPSR bits left out of the comparison, for the flags a multiply leaves without a defined value.
  uint32_t ignore_flags;
};

class Differential {
 public:
  // Both memories get the same bytes, which is where the equality that run() keeps up begins. The
  // draws come straight from the seeded generator, so a seed repeats the same cases.
  explicit Differential(uint32_t seed) : random_(seed) {
    std::vector<uint8_t> fill(RAM);
    for (auto& b : fill) b = uint8_t(random_());
    for (uint32_t a = 0; a < RAM; ++a) bus_.write8(a, fill[a]);
    unicorn_.write(0, fill.data(), fill.size());
  }

  // A plain random word would seldom be a usable address, so one draw in four points into the data
  // area, from 0x8000 to 0x3EFFF. That leaves room for a 12-bit offset: 0x3EFFF + 0xFFF is
  // 0x3FFFE, still inside RAM. The small values suit shift counts and offsets, and those near the
  // top act as -1 to -64.
  uint32_t value() {
    switch (random_() % 4) {
      case 0: return DATA + (random_() % (RAM - DATA - 0x1000));
      case 1: return random_() % 64;
      case 2: return 0xFFFFFFFF - random_() % 64;
      default: return uint32_t(random_());
    }
  }

  Mode mode() {
    const Mode modes[] = {Mode::User, Mode::System, Mode::Supervisor, Mode::Irq, Mode::Fiq, Mode::Abort, Mode::Undefined};
    return modes[random_() % 7];
  }

  // Runs one case; the reason when it is not compared.
  std::string run(const Generated& g) {
    Cpu cpu;
    cpu.set_mode(mode());
    for (auto* bank : {&cpu.user_bank, &cpu.fiq_bank})
      for (uint32_t& r : *bank) r = value();
    for (auto* bank : {&cpu.svc_bank, &cpu.abt_bank, &cpu.irq_bank, &cpu.und_bank})
      for (uint32_t& r : *bank) r = value();
    // SPSRs name valid modes in ARM state, with any flags.
    for (uint32_t* spsr : {&cpu.spsr_fiq, &cpu.spsr_svc, &cpu.spsr_abt, &cpu.spsr_irq, &cpu.spsr_und})
      *spsr = (uint32_t(random_()) & 0xF00000C0) | uint32_t(mode());
    cpu.cpsr = (cpu.cpsr & ~(CPSR_FLAGS_MASK | CPSR_I | CPSR_F)) | (uint32_t(random_()) & 0xF00000C0);
    if (g.thumb) cpu.cpsr |= CPSR_T;
    for (int r = 0; r < 15; ++r) cpu.regs[r] = value();
    cpu.regs[15] = CODE;

    // The filter needs the finished state, as many reasons depend on register values. Returning
    // here leaves both memories untouched and therefore still equal.
    if (const char* why = filter(g, cpu)) return why;

    if (g.thumb) {
      uint16_t h = uint16_t(g.instruction);
      bus_.write16(CODE, h);
      unicorn_.write_code(CODE, &h, 2);
    } else {
      bus_.write32(CODE, g.instruction);
      unicorn_.write_code(CODE, &g.instruction, 4);
    }
    // Writing the instruction recorded its own word; from here on the set holds only what the step
    // writes.
    bus_.written.clear();
    unicorn_.set(cpu);
    bool ok = unicorn_.step(CODE, g.thumb);
    // Kept for the failure message, which names the CPSR the instruction started from.
    Cpu before = cpu;
    cpu.step(bus_);
    // The words either side wrote: compared, then brought back in line for
    // the next case.
    std::set<uint32_t> touched = bus_.written;
    // The union also finds a store that only one side made.
    touched.insert(unicorn_.written.begin(), unicorn_.written.end());
    // The model's addresses may lie past the RAM, where there is nothing to compare: 0x3FFFC is
    // the last word kept, 0x40000 goes.
    std::erase_if(touched, [](uint32_t a) { return a + 4 > RAM; });
    if (ok) compare(g, before, cpu, touched);
    // Runs after a failed model step too, because this core has stepped and may have stored. Its
    // memory is the one copied, so one mismatch does not spread into later cases.
    for (uint32_t a : touched) {
      uint32_t v = bus_.read32(a);
      unicorn_.write(a, &v, 4);
    }
    return ok ? "" : "address outside the mapped RAM";
  }

  uint32_t random() { return uint32_t(random_()); }
  // Counts cases, not differences: a case with several wrong registers adds one.
  int mismatches = 0;

 private:
  // Cases that this core executes differently by design, or where the model
  // is not an exact ARMv4T.
  const char* filter(const Generated& g, const Cpu& cpu) {
    const uint32_t w = g.instruction;
    const uint32_t mode = cpu.cpsr & CPSR_MODE_MASK;
    // These two modes have no SPSR, and their registers are the user bank, so the S forms below
    // have nothing to restore or switch to.
    const bool user_or_system = mode == 0x10 || mode == 0x1F;
    if (g.thumb) {
      uint32_t h = w;
      // The base is in the list and some lower register is too. 0xC103 (r1 with r0 and r1) is
      // filtered; 0xC003 has its base lowest and is compared.
      if ((h >> 11) == 0x18 && (h & 0xFF) && (h & (1u << bits(h, 10, 8))) &&
          (h & ((1u << bits(h, 10, 8)) - 1)))
        return "Thumb STMIA with Rb in the list and not lowest";
      if ((h >> 12) == 0xC && (h & 0xFF) == 0) return "empty register list";
      // Bit 8 stands for lr or pc, so it counts as part of the list: 0xB500, PUSH {lr}, passes on.
      if ((h >> 12) == 0xB && (h & 0x1FF) == 0) return "empty register list";
      // Address and width of the Thumb memory formats.
      uint32_t address = 0, align = 0;
      const uint32_t rb = cpu.regs[bits(h, 5, 3)], ro = cpu.regs[bits(h, 8, 6)];
      if ((h >> 12) == 0x5) {
        address = rb + ro;
        uint32_t op = bits(h, 11, 9);
        // align is a mask of the address bits that must be clear: 3 for words, 1 for halfwords, 0
        // for bytes.
        align = op == 0 || op == 4 ? 3 : op == 1 || op == 5 || op == 7 ? 1 : 0;
      } else if ((h >> 13) == 3) {
        // Bit 12 marks the byte form, whose offset counts bytes; the word form's counts words.
        address = rb + bits(h, 10, 6) * ((h & 0x1000) ? 1 : 4);
        align = (h & 0x1000) ? 0 : 3;
      } else if ((h >> 12) == 0x8) {
        address = rb + bits(h, 10, 6) * 2, align = 1;
      } else if ((h >> 12) == 0x9 || (h >> 12) == 0xB) {
        // Offsets from sp are whole words, so the alignment of sp alone decides.
        address = cpu.regs[13], align = 3;
      } else if ((h >> 12) == 0xC) {
        address = cpu.regs[bits(h, 10, 8)], align = 3;
      }
      // Formats that matched none of the branches above leave both at 0 and pass.
      if (address & align) return MISALIGNED;
      return nullptr;
    }
    const uint32_t rn = bits(w, 19, 16), rd = bits(w, 15, 12), rs = bits(w, 11, 8), rm = bits(w, 3, 0);
    const arm::Row row = arm::row_of(w);
    if (row == arm::Row::BranchExchange && (cpu.regs[rm] & 3) == 2)
      return "BX to an ARM target with bit 1 set (aligned here, kept by the model)";
    if (row == arm::Row::BranchExchange && (cpu.regs[rm] & 1))
      return "BX into Thumb (the model's one-step stop runs on past the state change)";
    if (row == arm::Row::DataProcessing) {
      uint32_t opcode = bits(w, 24, 21);
      bool s = w & (1u << 20);
      // Opcodes 8 to 11 are the tests and compares, which make sense only with S set. Without it
      // the same encodings hold the PSR transfers.
      if (opcode >= 8 && opcode <= 11 && !s) {
        // All three masks leave out bit 22, so the CPSR and SPSR forms match alike.
        bool mrs = (w & 0x0FBF0FFF) == 0x010F0000;
        bool msr_reg = (w & 0x0FB0FFF0) == 0x0120F000;
        bool msr_imm = (w & 0x0FB0F000) == 0x0320F000;
        if (!mrs && !msr_reg && !msr_imm) return "PSR-transfer space beyond MRS/MSR (v5 encodings, SBO/SBZ bits)";
        if (msr_reg || msr_imm) {
          if (w & (3u << 17)) return "MSR to the reserved bits 23-8 (kept here, masked by the model)";
          // An SPSR destination only stores the value, so the mode it names does not matter yet.
          if (w & (1u << 22)) return nullptr;
          uint32_t value = msr_imm ? rotate_right(w & 0xFF, 2 * bits(w, 11, 8)) : cpu.regs[rm];
          // Bit 16 selects the control byte. User mode cannot change it, so there any value may be
          // compared.
          if ((w & (1u << 16)) && mode != 0x10) {
            if ((value & CPSR_T) || !is_valid_mode(value)) return "MSR changing T or naming an invalid mode";
          }
          if (!msr_imm && rm == 15) return "r15 as MSR source";
        }
        return nullptr;
      }
      bool register_shift = !(w & (1u << 25)) && (w & 0x10);
      if (register_shift && (rn == 15 || rm == 15)) return "r15 as an operand of a register-specified shift";
      if (register_shift && (w & 0x80)) return "multiply-shaped data processing (bit 7 set with a register shift)";
      if (register_shift && rs == 15) return "r15 as shift register";
      // With r15 as the destination, S copies the SPSR into the CPSR, and these modes have none.
      if (s && rd == 15 && !(opcode >= 8 && opcode <= 11) && user_or_system) return "S with Rd = r15 in User/System";
      if (s && rd == 15 && !(opcode >= 8 && opcode <= 11))
        return "S with Rd = r15 in a privileged mode (the model sets flags and keeps the mode)";
      if (s && rd == 15 && (opcode >= 8 && opcode <= 11)) return "test with Rd = r15 (legacy P form)";
      return nullptr;
    }
    if (row == arm::Row::Multiply || row == arm::Row::MultiplyLong) {
      if (rn == 15 || rd == 15 || rs == 15 || rm == 15) return "r15 as a multiply operand";
      // In a long multiply the fields called rn and rd here hold RdHi and RdLo.
      if (row == arm::Row::MultiplyLong && rn == rd) return "long multiply with RdHi = RdLo";
      return nullptr;
    }
    if (row == arm::Row::Swap) {
      if (rn == 15 || rd == 15 || rm == 15) return "r15 in SWP";
      // Bit 22 makes it a byte swap, which cannot be misaligned.
      if (!(w & (1u << 22)) && (cpu.regs[rn] & 3)) return MISALIGNED;
      return nullptr;
    }
    if (row == arm::Row::HalfwordTransfer) {
      bool load = w & (1u << 20);
      uint32_t sh = bits(w, 6, 5);
      if (!load && sh != 1) return "LDRD/STRD encodings (v5)";
      if (const char* why = writeback_filter(w)) return why;
      if (rd == 15) return "halfword transfer of r15";
      // The immediate form splits its offset over two nibbles: 0xA in bits 11-8 and 5 in bits 3-0
      // make 0xA5.
      uint32_t offset = (w & (1u << 22)) ? ((bits(w, 11, 8) << 4) | rm) : cpu.regs[rm];
      if (transfer_address(w, cpu, offset) & 1) return "halfword access at an odd address";
      if (!(w & (1u << 22)) && rm == 15) return "r15 as offset register";
      return nullptr;
    }
    if (row == arm::Row::SingleDataTransfer) {
      if (const char* why = writeback_filter(w)) return why;
      if ((w & (1u << 25)) && rm == 15) return "r15 as offset register";
      if (!(w & (1u << 20)) && rd == 15) return "store of r15 (address + 12 here, + 8 in the model)";
      if (!(w & (1u << 24)) && (w & (1u << 21))) return "post-indexed with W (user-translation forms)";
      // The shift takes the carry because ROR #0 means RRX, which moves C into bit 31 and so
      // changes the address.
      uint32_t offset = (w & (1u << 25)) ? shift_by_immediate(bits(w, 6, 5), cpu.regs[rm], bits(w, 11, 7), cpu.carry()).value
                                         : (w & 0xFFF);
      if (!(w & (1u << 22)) && (transfer_address(w, cpu, offset) & 3)) return MISALIGNED;
      return nullptr;
    }
    if (row == arm::Row::BlockDataTransfer) {
      uint32_t list = w & 0xFFFF;
      bool writeback = w & (1u << 21);
      bool load = w & (1u << 20);
      if (list == 0) return "empty register list";
      if (rn == 15) return "r15 as block-transfer base";
      if (cpu.regs[rn] & 3) return MISALIGNED;
      if (!load && (list & 0x8000)) return "store of r15 (address + 12 here, + 8 in the model)";
      if ((w & (1u << 22)) && user_or_system) return "S bit in User/System mode";
      // A load with r15 in the list is exempt: there S restores the CPSR and does not select the
      // user bank.
      if ((w & (1u << 22)) && writeback && !(load && (list & 0x8000))) return "user-bank transfer with writeback";
      if (writeback && (list & (1u << rn))) return "writeback with the base in the list";
      return nullptr;
    }
    return nullptr;
  }

  void compare(const Generated& g, const Cpu& before, const Cpu& cpu, const std::set<uint32_t>& touched) {
    char where[160];
    std::snprintf(where, sizeof where, "%s %0*x cpsr %08x", g.thumb ? "thumb" : "arm", g.thumb ? 4 : 8, g.instruction,
                  before.cpsr);
    bool same = true;
    // These are the registers of the mode the step ended in, so a wrong mode change can show up
    // here as well as in the CPSR.
    for (int r = 0; r < 16; ++r) {
      if (unicorn_.reg(r) != cpu.regs[r]) {
        ADD_FAILURE() << where << ": r" << r << " core " << std::hex << cpu.regs[r] << " unicorn " << unicorn_.reg(r);
        same = false;
      }
    }
    uint32_t mask = ~g.ignore_flags;
    if ((unicorn_.cpsr() & mask) != (cpu.cpsr & mask)) {
      ADD_FAILURE() << where << ": cpsr core " << std::hex << cpu.cpsr << " unicorn " << unicorn_.cpsr();
      same = false;
    }
    for (uint32_t a : touched) {
      if (bus_.read32(a) != unicorn_.read32(a)) {
        ADD_FAILURE() << where << ": memory " << std::hex << a << " core " << bus_.read32(a) << " unicorn "
                      << unicorn_.read32(a);
        same = false;
      }
    }
    if (!same) ++mismatches;
  }

  std::mt19937 random_;
  TrackingBus bus_;
  Unicorn unicorn_;
};

Generated arm_case(Differential& d, int klass) {
  uint32_t r = d.random();
  // Three cases in four carry the AL condition, so that most instructions execute. The rest draw
  // conditions 0 to 14; 15 is left out.
  uint32_t cond = (d.random() % 4 == 0) ? (d.random() % 15) << 28 : 0xE0000000;
  switch (klass) {
    case 0:  // data processing and what shares its space
      return {cond | (r & 0x03FFFFFF), false, 0};
    case 1: {  // multiplies
      bool wide = d.random() & 1;
      // Bits 7-4 are fixed at 1001, which marks a multiply. Bit 23 selects the long form, which
      // also draws bit 22 for signedness; accumulate and S are random in both forms.
      uint32_t w = cond | (r & 0x000FFF0F) | 0x90 | (wide ? 0x00800000 | (r & 0x00700000) : (r & 0x00300000));
      return {w, false, wide ? (CPSR_C | CPSR_V) : CPSR_C};
    }
    case 2:  // single data transfer
      // Bit 4 stays clear, since a register offset with it set is an undefined instruction.
      return {cond | 0x04000000 | (r & 0x03FFFFEF), false, 0};
    case 3:  // halfword transfer
      // The two bits above bit 4 run from 1 to 3, as 0 would make a multiply or a swap.
      return {cond | (r & 0x01FFFF0F) | 0x90 | ((1 + d.random() % 3) << 5), false, 0};
    case 4:  // block transfer
      return {cond | 0x08000000 | (r & 0x01FFFFFF), false, 0};
    default:  // branches and BX
      // Bit 24 is left random, giving both B and BL.
      if (d.random() & 1) return {cond | 0x0A000000 | (r & 0x01FFFFFF), false, 0};
      return {cond | 0x012FFF10 | (r & 15), false, 0};
  }
}

Generated thumb_case(Differential& d) {
  // Draws again until an encoding is accepted, so the rejected ones take no share of the case
  // count.
  for (;;) {
    uint32_t h = d.random() & 0xFFFF;
    uint32_t top = h >> 12;
    if (top == 0xD && bits(h, 11, 8) >= 14) continue;                         // SWI, undefined
    // What remains of this group is the sp adjustment at 0xB0xx and, with bits 10-9 equal to 10,
    // PUSH and POP.
    if (top == 0xB && (h >> 8) != 0xB0 && (h & 0x0600) != 0x0400) continue;  // undefined
    if (top == 0xF) continue;  // BL halves: the model pairs them into one instruction
    return {h, true, 0};
  }
}

TEST(Differential, AgainstUnicornArmV4T) {
  Differential d(2024);
  std::map<std::string, int> filtered;
  int compared = 0;
  constexpr int PER_CLASS = 12000;
  for (int klass = 0; klass < 7; ++klass) {
    for (int i = 0; i < PER_CLASS; ++i) {
      // Classes 0 to 5 are ARM encodings; the seventh round is Thumb.
      Generated g = klass < 6 ? arm_case(d, klass) : thumb_case(d);
      std::string why = d.run(g);
      if (why.empty())
        ++compared;
      else
        ++filtered[why];
      // Stops at the 21st mismatching case, before one systematic difference floods the log.
      if (d.mismatches > 20) FAIL() << "too many mismatches";
    }
  }
  std::printf("differential: %d cases compared, %d mismatching\n", compared, d.mismatches);
  for (const auto& [why, count] : filtered) std::printf("  filtered %6d  %s\n", count, why.c_str());
  // Guards against filters that swallow the test: more than a quarter of the 84000 cases, 21000,
  // must really be compared.
  EXPECT_GT(compared, 7 * PER_CLASS / 4);
}

}  // namespace
}  // namespace arm7tdmi
