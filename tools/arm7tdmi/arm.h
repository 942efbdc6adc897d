// ARM-state instruction handlers. Each is instantiated per decode key (bits
// 27-20 and 7-4 of the word) so the fields those bits hold are constants,
// and always inlined into the batch's links; one step calls them through
// its table.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include "alu.h"
#include "cpu.h"
#include "transfer.h"

namespace arm7tdmi::arm {

// The 12-bit decode key: bits 27-20 of the word, then bits 7-4.
constexpr uint32_t decode_key(uint32_t w) { return ((w >> 16) & 0xFF0) | ((w >> 4) & 0xF); }

// Bit `bit` of the instruction word as the key holds it (bits 27-20, 7-4).
constexpr bool key_bit(uint32_t key, int bit) {
  return bit >= 20 ? (key >> (bit - 16)) & 1 : (key >> (bit - 4)) & 1;
}

constexpr uint32_t field(uint32_t w, int low) { return (w >> low) & 15; }

// Whether the key's data-processing opcode is 8-11 (TST, TEQ, CMP, CMN): those
// write no register, and with S clear the same words are the PSR transfers.
constexpr bool is_test_opcode(uint32_t key) {
  const uint32_t opcode = (key >> 5) & 15;
  return opcode >= 8 && opcode <= 11;
}

// How a handler sees its instruction in one step: the word, each field
// taken out where it is used, r15 as the core holds it and the flags in the
// CPSR word. A batch's view of a decoded instruction (decoded_batch.h) has
// the same members and keeps what decode computed.
struct Word {
  static constexpr bool flags_apart = false;
  uint32_t w;

  constexpr uint32_t rd() const { return field(w, 12); }
  constexpr uint32_t rn() const { return field(w, 16); }
  constexpr uint32_t rs() const { return field(w, 8); }
  constexpr uint32_t rm() const { return w & 15; }
  // An immediate shift amount, bits 11-7.
  constexpr uint32_t amount() const { return (w >> 7) & 31; }

  // r15 while the instruction executes: its address + 4.
  constexpr uint32_t pc(const Cpu& cpu) const { return cpu.regs[15]; }
  // A register as an operand: r15 reads as the instruction's address + 8.
  constexpr uint32_t operand(const Cpu& cpu, uint32_t n) const { return n == 15 ? pc(cpu) + 4 : cpu.regs[n]; }
  // r15 as a register-shift operand or a stored value: the address + 12.
  constexpr uint32_t operand_late(const Cpu& cpu, uint32_t n) const { return n == 15 ? pc(cpu) + 8 : cpu.regs[n]; }

  // Data processing: bits 7-0 rotated right by twice bits 11-8.
  constexpr uint32_t immediate() const { return rotate_right(w & 0xFF, (w >> 7) & 30); }
  constexpr bool rotated() const { return (w >> 8) & 15; }
  // The immediate offsets of the single and the halfword transfers.
  constexpr uint32_t offset12() const { return w & 0xFFF; }
  constexpr uint32_t offset8() const { return ((w >> 4) & 0xF0) | (w & 0xF); }
  // B and BL: what the branch adds to r15.
  constexpr uint32_t displacement() const { return 4 + (uint32_t(int32_t(w << 8) >> 8) << 2); }
  // LDM and STM: the registers moved (an empty list moves r15) and the bytes
  // their addresses span (an empty list spans sixteen words).
  constexpr uint32_t list() const { return (w & 0xFFFF) ? (w & 0xFFFF) : 0x8000; }
  constexpr uint32_t span() const { return (w & 0xFFFF) ? 4 * count_bits(w & 0xFFFF) : 0x40; }
};

inline void write_register(Cpu& cpu, uint32_t n, uint32_t value) {
  if (n == 15)
    cpu.write_pc(value);
  else
    cpu.regs[n] = value;
}

// A load into r15 clears bits 1-0 whatever the state.
inline void load_register(Cpu& cpu, uint32_t n, uint32_t value) {
  if (n == 15) {
    cpu.regs[15] = value & ~3u;
    cpu.pc_written = true;
  } else {
    cpu.regs[n] = value;
  }
}

constexpr uint32_t psr_field_mask(uint32_t w) {
  uint32_t mask = 0;
  if (w & (1u << 16)) mask |= 0x000000FFu;
  if (w & (1u << 17)) mask |= 0x0000FF00u;
  if (w & (1u << 18)) mask |= 0x00FF0000u;
  if (w & (1u << 19)) mask |= 0xFF000000u;
  return mask;
}

// MRS and MSR: data-processing words with opcode 8-11 and S clear.
template <uint32_t Key, class B, class In = Word>
[[gnu::always_inline]] inline void psr_transfer(Cpu& cpu, B&, In in) {
  constexpr bool use_spsr = key_bit(Key, 22);
  constexpr bool is_msr = key_bit(Key, 21);
  uint32_t* spsr = use_spsr ? cpu.current_spsr() : nullptr;
  cpu.whole_cpsr<In::flags_apart>([&] {
    if constexpr (!is_msr) {
      write_register(cpu, in.rd(), spsr ? *spsr : cpu.cpsr);
    } else {
      uint32_t value = key_bit(Key, 25) ? in.immediate() : in.operand(cpu, in.rm());
      uint32_t mask = psr_field_mask(in.w);
      if constexpr (use_spsr) {
        if (spsr) *spsr = (*spsr & ~mask) | (value & mask);
      } else {
        if ((cpu.cpsr & CPSR_MODE_MASK) == uint32_t(Mode::User)) mask &= CPSR_FLAGS_MASK;
        uint32_t updated = (cpu.cpsr & ~mask) | (value & mask);
        if ((mask & CPSR_MODE_MASK) && is_valid_mode(updated))
          cpu.switch_mode(normalise(cpu.cpsr), normalise(updated));
        cpu.cpsr = updated;
      }
    }
  });
}

template <uint32_t Key, class B, class In = Word>
[[gnu::always_inline]] inline void data_processing(Cpu& cpu, B& bus, In in) {
  constexpr uint32_t opcode = (Key >> 5) & 15;
  constexpr bool set_flags = key_bit(Key, 20);
  constexpr bool is_test = is_test_opcode(Key);
  constexpr bool apart = In::flags_apart;
  if constexpr (is_test && !set_flags) {
    psr_transfer<Key>(cpu, bus, in);
  } else {
    const uint32_t rn = in.rn(), rd = in.rd();
    uint32_t a, b;
    bool shifter_carry;
    if constexpr (key_bit(Key, 25)) {
      a = in.operand(cpu, rn);
      b = in.immediate();
      shifter_carry = in.rotated() ? bool(b >> 31) : cpu.carry<apart>();
    } else if constexpr (!key_bit(Key, 4)) {
      a = in.operand(cpu, rn);
      Shifted s = shift_by_immediate((Key >> 1) & 3, in.operand(cpu, in.rm()), in.amount(), cpu.carry<apart>());
      b = s.value;
      shifter_carry = s.carry;
    } else {
      uint32_t amount = in.operand(cpu, in.rs()) & 0xFF;
      a = in.operand_late(cpu, rn);
      Shifted s = shift_by_register((Key >> 1) & 3, in.operand_late(cpu, in.rm()), amount, cpu.carry<apart>());
      b = s.value;
      shifter_carry = s.carry;
    }

    uint32_t result;
    bool logical = false;
    Sum sum{};
    switch (opcode) {
      case 0: case 8: result = a & b; logical = true; break;
      case 1: case 9: result = a ^ b; logical = true; break;
      case 2: case 10: sum = subtract(a, b); break;
      case 3: sum = subtract(b, a); break;
      case 4: case 11: sum = add_with_carry(a, b, false); break;
      case 5: sum = add_with_carry(a, b, cpu.carry<apart>()); break;
      case 6: sum = add_with_carry(a, ~b, cpu.carry<apart>()); break;
      case 7: sum = add_with_carry(b, ~a, cpu.carry<apart>()); break;
      case 12: result = a | b; logical = true; break;
      case 13: result = b; logical = true; break;
      case 14: result = a & ~b; logical = true; break;
      default: result = ~b; logical = true; break;
    }
    if (!logical) result = sum.value;

    if constexpr (set_flags) {
      if (!is_test && rd == 15) {
        cpu.whole_cpsr<apart>([&] { cpu.restore_cpsr(); });
        cpu.write_pc(result);
        return;
      }
      if (logical)
        cpu.set_nzc<apart>(result, shifter_carry);
      else
        cpu.set_nzcv<apart>(result, sum.carry, sum.overflow);
    }
    if constexpr (!is_test) write_register(cpu, rd, result);
  }
}

// BX shares its cell with MSR CPSR, Rm; bits 19-8 tell them apart.
constexpr bool is_branch_exchange(uint32_t w) { return (w & 0x0FFFFFF0u) == 0x012FFF10u; }

template <class B, class In = Word>
[[gnu::always_inline]] inline void branch_exchange(Cpu& cpu, B&, In in) {
  cpu.branch_exchange(in.operand(cpu, in.rm()));
}

template <uint32_t Key, class B, class In = Word>
[[gnu::always_inline]] inline void branch_exchange_or_msr(Cpu& cpu, B& bus, In in) {
  if (!is_branch_exchange(in.w)) return data_processing<Key>(cpu, bus, in);
  branch_exchange(cpu, bus, in);
}

template <uint32_t Key, class B, class In = Word>
[[gnu::always_inline]] inline void multiply(Cpu& cpu, B&, In in) {
  uint32_t result = in.operand(cpu, in.rm()) * in.operand(cpu, in.rs());
  if constexpr (key_bit(Key, 21)) result += in.operand(cpu, in.rd());
  write_register(cpu, in.rn(), result);
  if constexpr (key_bit(Key, 20)) cpu.set_nz<In::flags_apart>(result);
}

template <uint32_t Key, class B, class In = Word>
[[gnu::always_inline]] inline void multiply_long(Cpu& cpu, B&, In in) {
  const uint32_t rd_hi = in.rn(), rd_lo = in.rd();
  uint32_t m = in.operand(cpu, in.rm()), s = in.operand(cpu, in.rs());
  uint64_t product;
  if constexpr (key_bit(Key, 22))
    product = uint64_t(int64_t(int32_t(m)) * int64_t(int32_t(s)));
  else
    product = uint64_t(m) * s;
  if constexpr (key_bit(Key, 21)) product += (uint64_t(in.operand(cpu, rd_hi)) << 32) | in.operand(cpu, rd_lo);
  write_register(cpu, rd_lo, uint32_t(product));
  write_register(cpu, rd_hi, uint32_t(product >> 32));
  if constexpr (key_bit(Key, 20)) cpu.set_nz<In::flags_apart>(bool(product >> 63), product == 0);
}

// SWP shares its cell with MRS; bits 11-8 tell them apart.
constexpr bool is_swap(uint32_t w) { return (w & 0x0FB00FF0u) == 0x01000090u; }

template <uint32_t Key, class B, class In = Word>
[[gnu::always_inline]] inline void swap(Cpu& cpu, B& bus, In in) {
  uint32_t address = in.operand(cpu, in.rn());
  uint32_t source = in.operand(cpu, in.rm());
  uint32_t old;
  if constexpr (key_bit(Key, 22)) {
    old = bus.read8(address);
    bus.write8(address, uint8_t(source));
  } else {
    old = load_word(bus, address);
    bus.write32(address, source);
  }
  write_register(cpu, in.rd(), old);
}

template <uint32_t Key, class B, class In = Word>
[[gnu::always_inline]] inline void swap_or_mrs(Cpu& cpu, B& bus, In in) {
  if (!is_swap(in.w)) return data_processing<Key>(cpu, bus, in);
  swap<Key>(cpu, bus, in);
}

// Offsets and addressing shared by the single and halfword transfers.
template <uint32_t Key>
struct Indexing {
  static constexpr bool pre = key_bit(Key, 24);
  static constexpr bool up = key_bit(Key, 23);
  static constexpr bool writeback = !pre || key_bit(Key, 21);
  static constexpr bool load = key_bit(Key, 20);
  uint32_t updated;
  uint32_t address;

  Indexing(uint32_t base, uint32_t offset)
      : updated(up ? base + offset : base - offset), address(pre ? updated : base) {}
};

template <uint32_t Key, class B, class In = Word>
[[gnu::always_inline]] inline void single_data_transfer(Cpu& cpu, B& bus, In in) {
  constexpr bool byte = key_bit(Key, 22);
  const uint32_t rn = in.rn(), rd = in.rd();
  uint32_t offset;
  if constexpr (key_bit(Key, 25))
    offset = shift_by_immediate((Key >> 1) & 3, in.operand(cpu, in.rm()), in.amount(), cpu.carry<In::flags_apart>()).value;
  else
    offset = in.offset12();
  using Ix = Indexing<Key>;
  Ix ix(in.operand(cpu, rn), offset);
  if constexpr (Ix::load) {
    uint32_t value = byte ? bus.read8(ix.address) : load_word(bus, ix.address);
    if constexpr (Ix::writeback) write_register(cpu, rn, ix.updated);
    load_register(cpu, rd, value);
  } else {
    uint32_t value = in.operand_late(cpu, rd);
    if constexpr (byte)
      bus.write8(ix.address, uint8_t(value));
    else
      bus.write32(ix.address, value);
    if constexpr (Ix::writeback) write_register(cpu, rn, ix.updated);
  }
}

template <uint32_t Key, class B, class In = Word>
[[gnu::always_inline]] inline void halfword_transfer(Cpu& cpu, B& bus, In in) {
  constexpr uint32_t sh = (Key >> 1) & 3;
  const uint32_t rn = in.rn(), rd = in.rd();
  uint32_t offset;
  if constexpr (key_bit(Key, 22))
    offset = in.offset8();
  else
    offset = in.operand(cpu, in.rm());
  using Ix = Indexing<Key>;
  Ix ix(in.operand(cpu, rn), offset);
  if constexpr (Ix::load) {
    uint32_t value;
    if constexpr (sh == 1)
      value = load_halfword(bus, ix.address);
    else if constexpr (sh == 2)
      value = load_signed_byte(bus, ix.address);
    else
      value = load_signed_halfword(bus, ix.address);
    if constexpr (Ix::writeback) write_register(cpu, rn, ix.updated);
    write_register(cpu, rd, value);
  } else {
    store_halfword(bus, ix.address, in.operand_late(cpu, rd));
    if constexpr (Ix::writeback) write_register(cpu, rn, ix.updated);
  }
}

template <uint32_t Key, class B, class In = Word>
[[gnu::always_inline]] inline void block_data_transfer(Cpu& cpu, B& bus, In in) {
  constexpr bool pre = key_bit(Key, 24), up = key_bit(Key, 23), s_bit = key_bit(Key, 22);
  constexpr bool writeback = key_bit(Key, 21), load = key_bit(Key, 20);
  const uint32_t rn = in.rn();
  const uint32_t list = in.list();
  const uint32_t span = in.span();
  const uint32_t base = in.operand(cpu, rn);
  const uint32_t final_base = up ? base + span : base - span;
  const uint32_t address = up ? (pre ? base + 4 : base) : (pre ? base - span : base - span + 4);

  const bool loads_pc = load && (list & 0x8000);
  const bool user_bank = s_bit && !loads_pc;
  const Mode mode = normalise(cpu.cpsr);
  const bool switch_bank = user_bank && (cpu.cpsr & CPSR_MODE_MASK) != uint32_t(Mode::User);
  if (switch_bank) cpu.switch_mode(mode, Mode::User);

  uint32_t loaded_pc = 0;
  if constexpr (load) {
    const uint32_t n = list == 0x8000 && span == 0x40 ? 1 : span / 4;  // an empty list: r15 alone
    BlockLoad<B> words(bus, address, n);
    for (uint32_t rest = list; rest; rest &= rest - 1) {
      const uint32_t r = uint32_t(std::countr_zero(rest));
      const uint32_t value = words.next();
      if (r == 15) {
        loaded_pc = value;
        cpu.regs[15] = value & ~3u;
        cpu.pc_written = true;
      } else {
        cpu.regs[r] = value;
      }
    }
  } else {
    const uint32_t lowest = uint32_t(std::countr_zero(list));
    BlockStore<B> words(bus, address);
    for (uint32_t rest = list; rest; rest &= rest - 1) {
      const uint32_t r = uint32_t(std::countr_zero(rest));
      uint32_t value = in.operand_late(cpu, r);
      if (writeback && r == rn && r != lowest) value = final_base;
      words.next(value);
    }
    words.finish();
  }

  if (switch_bank) cpu.switch_mode(Mode::User, mode);
  if constexpr (writeback) {
    if (!load || !(list & (1u << rn))) {
      cpu.regs[rn] = final_base;
      if (rn == 15) cpu.pc_written = true;
    }
  }
  if constexpr (load && s_bit) {
    if (loads_pc) {
      cpu.whole_cpsr<In::flags_apart>([&] { cpu.restore_cpsr(); });
      cpu.write_pc(loaded_pc);
    }
  }
}

template <uint32_t Key, class B, class In = Word>
[[gnu::always_inline]] inline void branch(Cpu& cpu, B&, In in) {
  const uint32_t pc = in.pc(cpu);
  if constexpr (key_bit(Key, 24)) cpu.regs[14] = pc;
  cpu.write_pc(pc + in.displacement());
}

template <class B, class In = Word>
[[gnu::always_inline]] inline void undefined(Cpu& cpu, B&, In) {
  cpu.whole_cpsr<In::flags_apart>([&] { cpu.raise(Exception::Undefined); });
}

template <class B, class In = Word>
[[gnu::always_inline]] inline void software_interrupt(Cpu& cpu, B&, In) {
  cpu.whole_cpsr<In::flags_apart>([&] { cpu.raise(Exception::Swi); });
}

}  // namespace arm7tdmi::arm
