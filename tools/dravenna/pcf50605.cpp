#include "pcf50605.h"

namespace dravenna {

namespace {

constexpr uint8_t register_index(unsigned reg) { return uint8_t(reg % Pcf50605::REG_COUNT); }

constexpr bool is_interrupt_register(uint8_t reg) { return reg >= Pcf50605::INT1 && reg <= Pcf50605::INT3; }

constexpr bool is_adc_result_register(uint8_t reg) { return reg >= Pcf50605::ADCS1 && reg <= Pcf50605::ADCS3; }

}  // namespace

Pcf50605::Pcf50605() {
  regs[DCDC1] = DCDC1_RESET;
  regs[DCUDC1] = DCUDC1_RESET;
  regs[IOREGC] = IOREGC_RESET;
  regs[D1REGC1] = D1REGC1_RESET;
  regs[D3REGC1] = D3REGC1_RESET;
  regs[LPREGC1] = LPREGC1_RESET;
}

void Pcf50605::transfer(uint8_t ctrl, std::array<uint8_t, DATA_REGS> d) {
  const size_t n = transfer_length(ctrl);
  if (ctrl & CTRL_READ) {
    read_transfer(n);
  } else {
    write_transfer(n, d);
  }
}

void Pcf50605::write_transfer(size_t n, const std::array<uint8_t, DATA_REGS>& d) {
  const uint8_t first = d[0];
  for (size_t i = 1; i < n; ++i) write_register(register_index(first + i - 1), d[i]);
  // A one-byte write only sets the pointer; a longer one leaves it after the last register written.
  ptr = uint8_t(first + n - 1);
  ++writes;
}

void Pcf50605::read_transfer(size_t n) {
  // The converter moves on before the first byte, so one read sees one state.
  if (busy > 0 && --busy == 0) publish_conversion();
  for (size_t i = 0; i < n; ++i) {
    const uint8_t reg = register_index(ptr + i);
    data[i] = regs[reg];
    if (is_interrupt_register(reg)) regs[reg] = 0;
  }
  ptr = uint8_t(ptr + n);
  ++reads;
}

void Pcf50605::write_register(uint8_t reg, uint8_t value) {
  // The result registers are the chip's; a firmware write would wipe the value it polls for.
  if (is_adc_result_register(reg)) return;
  regs[reg] = value;
  if (reg == ADCC1 || reg == ADCC2) start_conversion();
}

void Pcf50605::start_conversion() {
  const unsigned channel = (regs[ADCC2] >> ADCC2_CHANNEL_SHIFT) & ADCC2_CHANNEL_MASK;
  const bool battery_voltage = channel == 0 || channel == 1 || channel == 12;
  regs[ADCS2] &= uint8_t(~ADCS2_READY);
  regs[ADCS3] &= uint8_t(~ADCS3_READY);
  pending = battery_voltage ? ADC_BATTERY_VOLTAGE : ADC_MID_SCALE;
  busy = ADC_LATENCY_READS;
  regs[ADCC2] &= uint8_t(~ADCC2_START);
}

void Pcf50605::publish_conversion() {
  if (!pending) return;
  regs[ADCS1] = uint8_t(*pending >> 2);
  regs[ADCS2] = uint8_t((*pending & ADCS2_RESULT_LOW_MASK) | ADCS2_READY);
  regs[ADCS3] |= ADCS3_READY;
  pending.reset();
}

}  // namespace dravenna
