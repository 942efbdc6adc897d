// Thumb decode: a 256-slot table on bits 15-8 of the halfword, built at
// compile time.
#pragma once

#include <array>
#include <cstdint>
#include <utility>

#include "cpu.h"
#include "thumb.h"

namespace arm7tdmi::thumb {

// Each value is the format number given in the handlers' comments in thumb.h. Number 17 is left
// out because SWI is decoded as condition 15 of ConditionalBranch. Undefined comes last, for keys
// that belong to no format.
enum class Format : uint8_t {
  MoveShifted = 1,
  AddSubtract,
  ImmediateOps,
  AluOps,
  HiRegisterOps,
  PcRelativeLoad,
  LoadStoreRegisterOffset,
  LoadStoreSignExtended,
  LoadStoreImmediate,
  LoadStoreHalfword,
  SpRelative,
  LoadAddress,
  AddToSp,
  PushPop,
  Multiple,
  ConditionalBranch,
  Branch = 18,
  LongBranch,
  Undefined,
};

// Tests run from the low opcodes upwards, and each relies on the earlier ones having returned. Key
// 0x1C gives h = 0x1C00: the top three bits are 0 and bits 12-11 are 3, so it is AddSubtract, not
// a shift.
constexpr Format format_of(uint32_t key) {
  const uint32_t h = key << 8;
  if ((h >> 13) == 0) return ((h >> 11) & 3) != 3 ? Format::MoveShifted : Format::AddSubtract;
  if ((h >> 13) == 1) return Format::ImmediateOps;
  if ((h >> 10) == 0x10) return Format::AluOps;
  if ((h >> 10) == 0x11) return Format::HiRegisterOps;
  if ((h >> 11) == 0x09) return Format::PcRelativeLoad;
  if ((h >> 12) == 0x5) return (h & 0x200) ? Format::LoadStoreSignExtended : Format::LoadStoreRegisterOffset;
  if ((h >> 13) == 3) return Format::LoadStoreImmediate;
  switch (h >> 12) {
    case 0x8: return Format::LoadStoreHalfword;
    case 0x9: return Format::SpRelative;
    case 0xA: return Format::LoadAddress;
    // Only keys 0xB4, 0xB5, 0xBC and 0xBD pass the PushPop test. The bits it ignores, 11 and 8,
    // are the pop and extra flags that push_pop reads from its Key.
    case 0xB:
      if ((h >> 8) == 0xB0) return Format::AddToSp;
      return (h & 0x0600) == 0x0400 ? Format::PushPop : Format::Undefined;
    case 0xC: return Format::Multiple;
    case 0xD: return Format::ConditionalBranch;
    case 0xE: return Format::Branch;
    default: return Format::LongBranch;
  }
}

inline constexpr std::array<Format, 256> format_table = [] {
  std::array<Format, 256> table{};
  for (uint32_t key = 0; key < 256; ++key) table[key] = format_of(key);
  return table;
}();

template <class B, class In = Half>
using Handler = void (*)(Cpu&, B&, In);

// Masks the key down to the bits the handler reads, so keys that differ elsewhere share one
// instantiation: 0x08 to 0x0F all give move_shifted<8>. A handler that starts to read another Key
// bit needs a wider mask here, or it sees that bit as 0.
template <uint32_t Key, class B, class In = Half>
constexpr Handler<B, In> handler_for() {
  constexpr Format format = format_table[Key];
  if constexpr (format == Format::MoveShifted) return &move_shifted<Key & 0x18, B, In>;
  else if constexpr (format == Format::AddSubtract) return &add_subtract<Key & 0x06, B, In>;
  else if constexpr (format == Format::ImmediateOps) return &immediate_ops<Key & 0x1F, B, In>;
  else if constexpr (format == Format::AluOps) return &alu_ops<Key & 0x03, B, In>;
  else if constexpr (format == Format::HiRegisterOps) return &hi_register_ops<Key & 0x03, B, In>;
  else if constexpr (format == Format::PcRelativeLoad) return &pc_relative_load<Key & 0x07, B, In>;
  else if constexpr (format == Format::LoadStoreRegisterOffset) return &load_store_register_offset<Key & 0x0C, B, In>;
  else if constexpr (format == Format::LoadStoreSignExtended) return &load_store_sign_extended<Key & 0x0C, B, In>;
  else if constexpr (format == Format::LoadStoreImmediate) return &load_store_immediate<Key & 0x18, B, In>;
  else if constexpr (format == Format::LoadStoreHalfword) return &load_store_halfword<Key & 0x08, B, In>;
  else if constexpr (format == Format::SpRelative) return &sp_relative<Key & 0x0F, B, In>;
  else if constexpr (format == Format::LoadAddress) return &load_address<Key & 0x0F, B, In>;
  else if constexpr (format == Format::AddToSp) return &add_to_sp<0, B, In>;
  else if constexpr (format == Format::PushPop) return &push_pop<Key & 0x09, B, In>;
  else if constexpr (format == Format::Multiple) return &multiple<Key & 0x0F, B, In>;
  else if constexpr (format == Format::ConditionalBranch) return &conditional_branch<Key & 0x0F, B, In>;
  else if constexpr (format == Format::Branch) return &branch<0, B, In>;
  else if constexpr (format == Format::LongBranch) return &long_branch<Key & 0x08, B, In>;
  else return &undefined<B, In>;
}

// The pack expands in ascending order, so a handler's index is its key. The sequence must have 256
// entries, as a shorter one would leave null pointers at the end.
template <class B, std::size_t... Keys>
constexpr std::array<Handler<B>, 256> make_handler_table(std::index_sequence<Keys...>) {
  return {handler_for<uint32_t(Keys), B>()...};
}

template <class B>
inline constexpr std::array<Handler<B>, 256> handler_table = make_handler_table<B>(std::make_index_sequence<256>{});

}  // namespace arm7tdmi::thumb

namespace arm7tdmi::detail {

// h must fit in 16 bits, since h >> 8 indexes the 256 slots unchecked. For 0xB5F0, slot 0xB5 holds
// push_pop<1>, which stores r4-r7 and r14, five words.
template <class B>
void execute_thumb(Cpu& cpu, B& bus, uint32_t h) {
  thumb::handler_table<B>[h >> 8](cpu, bus, thumb::Half{h});
}

}  // namespace arm7tdmi::detail
