// ARM decode: a 4096-slot table on bits 27-20 and 7-4 of the word, built at
// compile time in the architecture's first-match order.
#pragma once

#include <array>
#include <cstdint>
#include <utility>

#include "arm.h"
#include "cpu.h"

namespace arm7tdmi::arm {

// What a decode slot holds. Two slots are shared and settled by bits outside
// the key: BX or MSR (bits 19-8), SWP or MRS (bits 11-8).
enum class Slot : uint8_t {
  BranchExchangeOrMsr,
  Multiply,
  MultiplyLong,
  SwapOrMrs,
  HalfwordTransfer,
  DataProcessing,
  SingleDataTransfer,
  Undefined,
  BlockDataTransfer,
  Branch,
  CoprocessorTransfer,
  SoftwareInterrupt,
  CoprocessorOperation,
};

// The first matching row for a key, with the word's other bits unknown.
constexpr Slot slot_of(uint32_t key) {
  const uint32_t w = ((key & 0xFF0) << 16) | ((key & 0xF) << 4);
  const uint32_t klass = (w >> 25) & 7;
  if ((w & 0x0FF000F0u) == 0x01200010u) return Slot::BranchExchangeOrMsr;
  if ((w & 0x0FC000F0u) == 0x00000090u) return Slot::Multiply;
  if ((w & 0x0F8000F0u) == 0x00800090u) return Slot::MultiplyLong;
  if ((w & 0x0FB000F0u) == 0x01000090u) return Slot::SwapOrMrs;
  if ((w & 0x0E000090u) == 0x00000090u && (w & 0x60u) != 0) return Slot::HalfwordTransfer;
  if (klass <= 1) return Slot::DataProcessing;
  if (klass == 2 || (klass == 3 && !(w & 0x10u))) return Slot::SingleDataTransfer;
  if (klass == 3) return Slot::Undefined;
  if (klass == 4) return Slot::BlockDataTransfer;
  if (klass == 5) return Slot::Branch;
  if (klass == 6) return Slot::CoprocessorTransfer;
  if (w & (1u << 24)) return Slot::SoftwareInterrupt;
  return Slot::CoprocessorOperation;
}

inline constexpr std::array<Slot, 4096> slot_table = [] {
  std::array<Slot, 4096> table{};
  for (uint32_t key = 0; key < 4096; ++key) table[key] = slot_of(key);
  return table;
}();

// The row of the decode order that executes word w, guards included.
enum class Row : uint8_t {
  BranchExchange = 1,
  Multiply,
  MultiplyLong,
  Swap,
  HalfwordTransfer,
  DataProcessing,
  SingleDataTransfer,
  Undefined,
  BlockDataTransfer,
  Branch,
  CoprocessorTransfer,
  SoftwareInterrupt,
  CoprocessorOperation,
};

constexpr Row row_of(uint32_t w) {
  switch (slot_table[decode_key(w)]) {
    case Slot::BranchExchangeOrMsr: return is_branch_exchange(w) ? Row::BranchExchange : Row::DataProcessing;
    case Slot::Multiply: return Row::Multiply;
    case Slot::MultiplyLong: return Row::MultiplyLong;
    case Slot::SwapOrMrs: return is_swap(w) ? Row::Swap : Row::DataProcessing;
    case Slot::HalfwordTransfer: return Row::HalfwordTransfer;
    case Slot::DataProcessing: return Row::DataProcessing;
    case Slot::SingleDataTransfer: return Row::SingleDataTransfer;
    case Slot::Undefined: return Row::Undefined;
    case Slot::BlockDataTransfer: return Row::BlockDataTransfer;
    case Slot::Branch: return Row::Branch;
    case Slot::CoprocessorTransfer: return Row::CoprocessorTransfer;
    case Slot::SoftwareInterrupt: return Row::SoftwareInterrupt;
    case Slot::CoprocessorOperation: return Row::CoprocessorOperation;
  }
  return Row::Undefined;
}

template <class B, class In = Word>
using Handler = void (*)(Cpu&, B&, In);

// One handler per distinct meaning: key bits a class ignores (offsets, shift
// amounts) are masked off so that equivalent slots share an instantiation.
template <uint32_t Key, class B, class In = Word>
constexpr Handler<B, In> handler_for() {
  constexpr Slot slot = slot_table[Key];
  constexpr bool immediate = key_bit(Key, 25);
  if constexpr (slot == Slot::BranchExchangeOrMsr) {
    return &branch_exchange_or_msr<Key & 0xFF0, B, In>;
  } else if constexpr (slot == Slot::Multiply) {
    return &multiply<Key, B, In>;
  } else if constexpr (slot == Slot::MultiplyLong) {
    return &multiply_long<Key, B, In>;
  } else if constexpr (slot == Slot::SwapOrMrs) {
    return &swap_or_mrs<Key, B, In>;
  } else if constexpr (slot == Slot::HalfwordTransfer) {
    return &halfword_transfer<Key, B, In>;
  } else if constexpr (slot == Slot::DataProcessing) {
    constexpr bool psr = is_test_opcode(Key) && !key_bit(Key, 20);
    if constexpr (immediate || psr)
      return &data_processing<Key & 0xFF0, B, In>;
    else if constexpr (!key_bit(Key, 4))
      return &data_processing<Key & 0xFF6, B, In>;
    else
      return &data_processing<Key & 0xFF7, B, In>;
  } else if constexpr (slot == Slot::SingleDataTransfer) {
    return &single_data_transfer<immediate ? (Key & 0xFF6) : (Key & 0xFF0), B, In>;
  } else if constexpr (slot == Slot::BlockDataTransfer) {
    return &block_data_transfer<Key & 0xFF0, B, In>;
  } else if constexpr (slot == Slot::Branch) {
    return &branch<Key & 0xF00, B, In>;
  } else if constexpr (slot == Slot::SoftwareInterrupt) {
    return &software_interrupt<B, In>;
  } else {
    return &undefined<B, In>;
  }
}

template <class B, std::size_t... Keys>
constexpr std::array<Handler<B>, 4096> make_handler_table(std::index_sequence<Keys...>) {
  return {handler_for<uint32_t(Keys), B>()...};
}

template <class B>
inline constexpr std::array<Handler<B>, 4096> handler_table = make_handler_table<B>(std::make_index_sequence<4096>{});

}  // namespace arm7tdmi::arm

namespace arm7tdmi::detail {

template <class B>
void execute_arm(Cpu& cpu, B& bus, uint32_t w) {
  arm::handler_table<B>[arm::decode_key(w)](cpu, bus, arm::Word{w});
}

}  // namespace arm7tdmi::detail
