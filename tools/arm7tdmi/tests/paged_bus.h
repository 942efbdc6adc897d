// The flat RAM seen as a machine's bus sees it: pages of plain bytes that
// hand out their host bytes, a device page whose every word access is
// logged with the instruction the gate was last told of, and the block hook
// over both. The batch over it is compiled once, in paged_gate.cpp.
#pragma once

#include <cstdint>
#include <vector>

#include "batch_gates.h"
#include "flat_bus.h"

namespace arm7tdmi::testing {

// Without hooks or host bytes: every access of the core, one at a time, the
// device page's logged.
class DevicePageBus : public FlatBus {
 public:
  static constexpr uint32_t PLAIN = 0x1000, PLAIN_END = 0x3000;  // host bytes
  static constexpr uint32_t DEVICE = 0x3000, DEVICE_END = 0x4000;

  struct Access {
    bool write;
    uint32_t address, value;
    uint64_t told;  // the instruction (counted from the run's start) the gate was told of
    uint32_t size = 4;
    bool operator==(const Access&) const = default;
  };
  std::vector<Access> log;
  uint64_t told = 0;

  DevicePageBus() : FlatBus(1u << 16) {}

  uint32_t read32(uint32_t address) { return note(false, address & ~3u, FlatBus::read32(address), 4); }
  void write32(uint32_t address, uint32_t value) {
    note(true, address & ~3u, value, 4);
    FlatBus::write32(address, value);
  }
  uint8_t read8(uint32_t address) { return uint8_t(note(false, address, FlatBus::read8(address), 1)); }
  void write8(uint32_t address, uint8_t value) {
    note(true, address, value, 1);
    FlatBus::write8(address, value);
  }
  uint16_t read16(uint32_t address) { return uint16_t(note(false, address, FlatBus::read16(address), 2)); }
  void write16(uint32_t address, uint16_t value) {
    note(true, address, value, 2);
    FlatBus::write16(address, value);
  }

 protected:
  uint32_t note(bool write, uint32_t address, uint32_t value, uint32_t size) {
    if (device(address)) log.push_back({write, address, value, told, size});
    return value;
  }
  static bool device(uint32_t address) { return (address & 0xFFFF) - DEVICE < DEVICE_END - DEVICE; }
};

// With the block hook and the plain pages' host bytes, as the machine's
// memory serves them: a block inside one plain page where it lies, any
// other word by word.
class PagedBus : public DevicePageBus {
 public:
  const uint8_t* flat_read_ptr(uint32_t address) const { return plain(address) ? &bytes()[address & 0xFFFF] : nullptr; }
  uint8_t* flat_write_ptr(uint32_t address) {
    return plain(address) ? const_cast<uint8_t*>(&bytes()[address & 0xFFFF]) : nullptr;
  }

  const void* read_block(uint32_t address, uint32_t* out, uint32_t n) {
    if (const uint8_t* p = flat_read_ptr(address); p && within_page(address, n)) return p;
    for (uint32_t i = 0; i < n; ++i) out[i] = read32(address + 4 * i);
    return out;
  }
  void write_block(uint32_t address, const uint32_t* in, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) write32(address + 4 * i, in[i]);
  }

 private:
  static bool plain(uint32_t address) { return (address & 0xFFFF) - PLAIN < PLAIN_END - PLAIN; }
  static bool within_page(uint32_t address, uint32_t n) {
    return (address & (CODE_PAGE - 1)) + 4 * n <= CODE_PAGE;
  }
};

// Tells the bus of each instruction that is about to access memory.
struct TellingGate : DecodingGate {
  PagedBus& paged;
  TellingGate(PagedBus& bus) : DecodingGate{bus}, paged(bus) {}
  void accessing(uint32_t pc, uint64_t done) {
    DecodingGate::accessing(pc, done);
    paged.told = done;
  }
};

}  // namespace arm7tdmi::testing

namespace arm7tdmi {
extern template uint64_t Cpu::run(testing::PagedBus&, testing::TellingGate&, uint64_t);
}  // namespace arm7tdmi
