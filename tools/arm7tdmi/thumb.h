// Thumb-state instruction handlers, instantiated per decode key (bits 15-8
// of the halfword), and always inlined into the batch's links; one step
// calls them through its table.
#pragma once

#include <bit>
#include <cstdint>

#include "alu.h"
#include "cpu.h"
#include "transfer.h"

namespace arm7tdmi::thumb {

constexpr uint32_t low_register(uint32_t h, int low) { return (h >> low) & 7; }

// Offset fields sign-extended from their top bit.
constexpr uint32_t sign_extend11(uint32_t x) { return ((x & 0x7FF) ^ 0x400u) - 0x400u; }

// How a handler sees its halfword in one step: fields taken out where they
// are used, r15 as the core holds it and the flags in the CPSR word. A
// batch's view of a decoded instruction (decoded_batch.h) has the same
// members and keeps what decode computed.
struct Half {
  static constexpr bool flags_apart = false;
  uint32_t h;

  // The register number in bits low+2 to low.
  constexpr uint32_t low_register(int low) const { return arm7tdmi::thumb::low_register(h, low); }
  // r15 while the instruction executes: its address + 2.
  constexpr uint32_t pc(const Cpu& cpu) const { return cpu.regs[15]; }
  // r15 as an operand: the instruction's address + 4.
  constexpr uint32_t operand(const Cpu& cpu, uint32_t n) const { return n == 15 ? pc(cpu) + 2 : cpu.regs[n]; }
  // The word-aligned PC that PC-relative addresses start from.
  constexpr uint32_t aligned_pc(const Cpu& cpu) const { return (pc(cpu) + 2) & ~3u; }

  // What a branch adds to r15: Bcond's 8-bit offset, B's 11-bit one, the
  // high part that the first half of BL adds, and what the second half adds
  // to r14.
  constexpr uint32_t condition_displacement() const { return 2 + sign_extend8(h) * 2; }
  constexpr uint32_t branch_displacement() const { return 2 + sign_extend11(h) * 2; }
  constexpr uint32_t long_displacement() const { return 2 + (sign_extend11(h) << 12); }
  constexpr uint32_t long_offset() const { return (h & 0x7FF) * 2; }
  // PUSH, POP, LDMIA, STMIA: the registers of the list (the R bit counted
  // by push_pop itself).
  constexpr uint32_t count() const { return count_bits(h & 0xFF); }
};

// Format 1: LSL, LSR, ASR by an immediate.
template <uint32_t Key, class B, class In = Half>
[[gnu::always_inline]] inline void move_shifted(Cpu& cpu, B&, In in) {
  constexpr bool apart = In::flags_apart;
  constexpr uint32_t type = (Key >> 3) & 3;
  const uint32_t amount = (in.h >> 6) & 31;
  const uint32_t rs = cpu.regs[in.low_register(3)];
  // LSL #0, a move: C stays. In a batch's link the amount is a constant.
  if (type == SHIFT_LSL && amount == 0) {
    cpu.regs[in.low_register(0)] = rs;
    return cpu.set_nz<apart>(rs);
  }
  Shifted s = shift_by_immediate(type, rs, amount, cpu.carry<apart>());
  cpu.regs[in.low_register(0)] = s.value;
  cpu.set_nzc<apart>(s.value, s.carry);
}

// Format 2: ADD, SUB with a register or a 3-bit immediate.
template <uint32_t Key, class B, class In = Half>
[[gnu::always_inline]] inline void add_subtract(Cpu& cpu, B&, In in) {
  constexpr bool immediate = Key & 4, subtract = Key & 2;
  uint32_t a = cpu.regs[in.low_register(3)];
  uint32_t b = immediate ? in.low_register(6) : cpu.regs[in.low_register(6)];
  Sum s = subtract ? arm7tdmi::subtract(a, b) : add_with_carry(a, b, false);
  cpu.regs[in.low_register(0)] = s.value;
  cpu.set_nzcv<In::flags_apart>(s.value, s.carry, s.overflow);
}

// Format 3: MOV, CMP, ADD, SUB with an 8-bit immediate.
template <uint32_t Key, class B, class In = Half>
[[gnu::always_inline]] inline void immediate_ops(Cpu& cpu, B&, In in) {
  constexpr uint32_t op = (Key >> 3) & 3, rd = Key & 7;
  constexpr bool apart = In::flags_apart;
  const uint32_t imm = in.h & 0xFF;
  if constexpr (op == 0) {
    cpu.regs[rd] = imm;
    cpu.set_nz<apart>(imm);
  } else {
    Sum s = op == 2 ? add_with_carry(cpu.regs[rd], imm, false) : subtract(cpu.regs[rd], imm);
    if constexpr (op != 1) cpu.regs[rd] = s.value;
    cpu.set_nzcv<apart>(s.value, s.carry, s.overflow);
  }
}

// Format 4: the ALU operations on two low registers.
template <uint32_t Key, class B, class In = Half>
[[gnu::always_inline]] inline void alu_ops(Cpu& cpu, B&, In in) {
  constexpr bool apart = In::flags_apart;
  const uint32_t h = in.h;
  const uint32_t rd = in.low_register(0);
  const uint32_t a = cpu.regs[rd], b = cpu.regs[in.low_register(3)];
  const uint32_t op = ((Key & 3) << 2) | ((h >> 6) & 3);
  auto shift = [&](uint32_t type) {
    Shifted s = shift_by_register(type, a, b & 0xFF, cpu.carry<apart>());
    cpu.regs[rd] = s.value;
    cpu.set_nzc<apart>(s.value, s.carry);
  };
  auto arithmetic = [&](Sum s, bool write) {
    if (write) cpu.regs[rd] = s.value;
    cpu.set_nzcv<apart>(s.value, s.carry, s.overflow);
  };
  auto logical = [&](uint32_t result, bool write) {
    if (write) cpu.regs[rd] = result;
    cpu.set_nz<apart>(result);
  };
  switch (op) {
    case 0: logical(a & b, true); break;
    case 1: logical(a ^ b, true); break;
    case 2: shift(SHIFT_LSL); break;
    case 3: shift(SHIFT_LSR); break;
    case 4: shift(SHIFT_ASR); break;
    case 5: arithmetic(add_with_carry(a, b, cpu.carry<apart>()), true); break;
    case 6: arithmetic(add_with_carry(a, ~b, cpu.carry<apart>()), true); break;
    case 7: shift(SHIFT_ROR); break;
    case 8: logical(a & b, false); break;
    case 9: arithmetic(subtract(0, b), true); break;
    case 10: arithmetic(subtract(a, b), false); break;
    case 11: arithmetic(add_with_carry(a, b, false), false); break;
    case 12: logical(a | b, true); break;
    case 13: logical(a * b, true); break;
    case 14: logical(a & ~b, true); break;
    default: logical(~b, true); break;
  }
}

// Format 5: ADD, CMP, MOV on any registers, and BX.
template <uint32_t Key, class B, class In = Half>
[[gnu::always_inline]] inline void hi_register_ops(Cpu& cpu, B&, In in) {
  constexpr uint32_t op = Key & 3;
  // H1 and H2, bits 7 and 6, are constants in a batch's link; only H1 can
  // make Rd r15.
  const uint32_t h = in.h;
  const bool h1 = h & 0x80;
  const uint32_t rd = (h1 ? 8 : 0) | in.low_register(0);
  const uint32_t value = in.operand(cpu, ((h >> 3) & 8) | in.low_register(3));
  if constexpr (op == 0 || op == 2) {
    uint32_t result = op == 0 ? in.operand(cpu, rd) + value : value;
    if (h1 && rd == 15)
      cpu.write_pc(result);
    else
      cpu.regs[rd] = result;
  } else if constexpr (op == 1) {
    Sum s = subtract(in.operand(cpu, rd), value);
    cpu.set_nzcv<In::flags_apart>(s.value, s.carry, s.overflow);
  } else {
    cpu.branch_exchange(value);
  }
}

// Format 6: LDR Rd, [PC, #imm].
template <uint32_t Key, class B, class In = Half>
[[gnu::always_inline]] inline void pc_relative_load(Cpu& cpu, B& bus, In in) {
  cpu.regs[Key & 7] = bus.read32(in.aligned_pc(cpu) + (in.h & 0xFF) * 4);
}

// LDR, LDRB, STR, STRB of Rd at an address.
template <bool Load, bool Byte, class B>
[[gnu::always_inline]] inline void transfer_word_or_byte(Cpu& cpu, B& bus, uint32_t rd, uint32_t address) {
  if constexpr (Load)
    cpu.regs[rd] = Byte ? bus.read8(address) : load_word(bus, address);
  else if constexpr (Byte)
    bus.write8(address, uint8_t(cpu.regs[rd]));
  else
    bus.write32(address, cpu.regs[rd]);
}

// Format 7: STR, STRB, LDR, LDRB with a register offset.
template <uint32_t Key, class B, class In = Half>
[[gnu::always_inline]] inline void load_store_register_offset(Cpu& cpu, B& bus, In in) {
  const uint32_t address = cpu.regs[in.low_register(3)] + cpu.regs[in.low_register(6)];
  transfer_word_or_byte<bool(Key & 8), bool(Key & 4)>(cpu, bus, in.low_register(0), address);
}

// Format 8: STRH, LDSB, LDRH, LDSH with a register offset.
template <uint32_t Key, class B, class In = Half>
[[gnu::always_inline]] inline void load_store_sign_extended(Cpu& cpu, B& bus, In in) {
  constexpr uint32_t hs = (Key >> 2) & 3;
  const uint32_t rd = in.low_register(0);
  const uint32_t address = cpu.regs[in.low_register(3)] + cpu.regs[in.low_register(6)];
  if constexpr (hs == 0)
    store_halfword(bus, address, cpu.regs[rd]);
  else if constexpr (hs == 1)
    cpu.regs[rd] = load_signed_byte(bus, address);
  else if constexpr (hs == 2)
    cpu.regs[rd] = load_halfword(bus, address);
  else
    cpu.regs[rd] = load_signed_halfword(bus, address);
}

// Format 9: word and byte loads and stores with a 5-bit immediate offset.
template <uint32_t Key, class B, class In = Half>
[[gnu::always_inline]] inline void load_store_immediate(Cpu& cpu, B& bus, In in) {
  constexpr bool byte = Key & 0x10;
  const uint32_t h = in.h;
  const uint32_t imm = (h >> 6) & 31;
  const uint32_t address = cpu.regs[in.low_register(3)] + (byte ? imm : imm * 4);
  transfer_word_or_byte<bool(Key & 8), byte>(cpu, bus, in.low_register(0), address);
}

// Format 10: LDRH, STRH with an immediate offset.
template <uint32_t Key, class B, class In = Half>
[[gnu::always_inline]] inline void load_store_halfword(Cpu& cpu, B& bus, In in) {
  const uint32_t h = in.h;
  const uint32_t rd = in.low_register(0);
  const uint32_t address = cpu.regs[in.low_register(3)] + ((h >> 6) & 31) * 2;
  if constexpr (Key & 8)
    cpu.regs[rd] = load_halfword(bus, address);
  else
    store_halfword(bus, address, cpu.regs[rd]);
}

// Format 11: LDR, STR relative to SP.
template <uint32_t Key, class B, class In = Half>
[[gnu::always_inline]] inline void sp_relative(Cpu& cpu, B& bus, In in) {
  const uint32_t address = cpu.regs[13] + (in.h & 0xFF) * 4;
  if constexpr (Key & 8)
    cpu.regs[Key & 7] = load_word(bus, address);
  else
    bus.write32(address, cpu.regs[Key & 7]);
}

// Format 12: ADD Rd, PC or SP, #imm.
template <uint32_t Key, class B, class In = Half>
[[gnu::always_inline]] inline void load_address(Cpu& cpu, B&, In in) {
  const uint32_t base = (Key & 8) ? cpu.regs[13] : in.aligned_pc(cpu);
  cpu.regs[Key & 7] = base + (in.h & 0xFF) * 4;
}

// Format 13: ADD SP, #+-imm.
template <uint32_t Key, class B, class In = Half>
[[gnu::always_inline]] inline void add_to_sp(Cpu& cpu, B&, In in) {
  const uint32_t offset = (in.h & 0x7F) * 4;
  cpu.regs[13] = (in.h & 0x80) ? cpu.regs[13] - offset : cpu.regs[13] + offset;
}

// Format 14: PUSH {list, lr} and POP {list, pc}.
template <uint32_t Key, class B, class In = Half>
[[gnu::always_inline]] inline void push_pop(Cpu& cpu, B& bus, In in) {
  constexpr bool pop = Key & 8, extra = Key & 1;
  const uint32_t list = in.h & 0xFF;
  const uint32_t count = in.count() + (extra ? 1 : 0);
  if (!extra && count == 0) return;  // PUSH {} and POP {} move nothing
  if constexpr (!pop) {
    const uint32_t address = cpu.regs[13] - 4 * count;
    cpu.regs[13] = address;
    BlockStore<B> words(bus, address);
    for (uint32_t rest = list; rest; rest &= rest - 1) words.next(cpu.regs[std::countr_zero(rest)]);
    if constexpr (extra) words.next(cpu.regs[14]);
    words.finish();
  } else {
    BlockLoad<B> words(bus, cpu.regs[13], count);
    for (uint32_t rest = list; rest; rest &= rest - 1) cpu.regs[std::countr_zero(rest)] = words.next();
    if constexpr (extra) {
      cpu.regs[15] = words.next() & ~1u;
      cpu.pc_written = true;
    }
    cpu.regs[13] += 4 * count;
  }
}

// Format 15: LDMIA, STMIA. A stored base register is always its value before
// the instruction, wherever it stands in the list.
template <uint32_t Key, class B, class In = Half>
[[gnu::always_inline]] inline void multiple(Cpu& cpu, B& bus, In in) {
  constexpr bool load = Key & 8;
  constexpr uint32_t rb = Key & 7;
  const uint32_t list = in.h & 0xFF;
  const uint32_t address = cpu.regs[rb];
  if (list == 0) {
    if constexpr (load) {
      cpu.regs[15] = BlockLoad<B>(bus, address, 1).next() & ~1u;
      cpu.pc_written = true;
    } else {
      BlockStore<B> words(bus, address);
      words.next(in.pc(cpu) + 4);
      words.finish();
    }
    cpu.regs[rb] = address + 0x40;
    return;
  }
  const uint32_t count = in.count();
  if constexpr (load) {
    BlockLoad<B> words(bus, address, count);
    for (uint32_t rest = list; rest; rest &= rest - 1) cpu.regs[std::countr_zero(rest)] = words.next();
  } else {
    BlockStore<B> words(bus, address);
    for (uint32_t rest = list; rest; rest &= rest - 1) words.next(cpu.regs[std::countr_zero(rest)]);
    words.finish();
  }
  if (!load || !(list & (1u << rb))) cpu.regs[rb] = address + 4 * count;
}

// Formats 16 and 17: Bcond; condition 14 is undefined, 15 is SWI.
template <uint32_t Key, class B, class In = Half>
[[gnu::always_inline]] inline void conditional_branch(Cpu& cpu, B&, In in) {
  constexpr uint32_t cond = Key & 15;
  constexpr bool apart = In::flags_apart;
  if constexpr (cond == 14) {
    cpu.whole_cpsr<apart>([&] { cpu.raise(Exception::Undefined); });
  } else if constexpr (cond == 15) {
    cpu.whole_cpsr<apart>([&] { cpu.raise(Exception::Swi); });
  } else {
    if (!cpu.passes<apart>(cond)) return;
    cpu.regs[15] = (in.pc(cpu) + in.condition_displacement()) & ~1u;
    cpu.pc_written = true;
  }
}

// Format 18: B; bit 11 is not examined.
template <uint32_t Key, class B, class In = Half>
[[gnu::always_inline]] inline void branch(Cpu& cpu, B&, In in) {
  cpu.regs[15] = (in.pc(cpu) + in.branch_displacement()) & ~1u;
  cpu.pc_written = true;
}

// Format 19: the two independent halves of BL.
template <uint32_t Key, class B, class In = Half>
[[gnu::always_inline]] inline void long_branch(Cpu& cpu, B&, In in) {
  if constexpr (!(Key & 8)) {
    cpu.regs[14] = in.pc(cpu) + in.long_displacement();
  } else {
    uint32_t target = cpu.regs[14] + in.long_offset();
    cpu.regs[14] = in.pc(cpu) | 1;
    cpu.regs[15] = target & ~1u;
    cpu.pc_written = true;
  }
}

template <class B, class In = Half>
[[gnu::always_inline]] inline void undefined(Cpu& cpu, B&, In) {
  cpu.whole_cpsr<In::flags_apart>([&] { cpu.raise(Exception::Undefined); });
}

}  // namespace arm7tdmi::thumb
