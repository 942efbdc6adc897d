// The interrupt controller, the two timers and the two PP DMA controllers:
// plain words of the "mmio-6" region that the firmware stores into and the
// interrupt tick consumes and rewrites.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace dravenna {

// Interrupt controller, first bank; the second bank is the same layout 0x100 higher.
inline constexpr uint32_t INT_BANK_HI = 0x100;
inline constexpr uint32_t CPU_INT_STAT = 0x60004000;
inline constexpr uint32_t INT_STAT = 0x60004010;
inline constexpr uint32_t INT_FORCED_STAT = 0x60004014;
inline constexpr uint32_t INT_FORCED_SET = 0x60004018;
inline constexpr uint32_t INT_FORCED_CLR = 0x6000401C;
inline constexpr uint32_t CPU_INT_EN_STAT = 0x60004020;
inline constexpr uint32_t CPU_INT_EN = 0x60004024;
inline constexpr uint32_t CPU_INT_DIS = 0x60004028;
inline constexpr uint32_t CPU_HI_INT_STAT = CPU_INT_STAT + INT_BANK_HI;
inline constexpr uint32_t HI_INT_STAT = INT_STAT + INT_BANK_HI;
inline constexpr uint32_t INT_HI_SUMMARY = 1u << 30;  // CPU_INT_STAT: an enabled second-bank line is pending

// Interrupt lines of the first bank.
inline constexpr uint32_t TIMER1_IRQ = 0;
inline constexpr uint32_t TIMER2_IRQ = 1;

// Timers: configuration words 8 bytes apart.
inline constexpr uint32_t TIMER1_CFG = 0x60005000;
inline constexpr uint32_t TIMER_STRIDE = 8;
inline constexpr uint32_t TIMER_ENABLE = 1u << 31;
inline constexpr uint32_t TIMER_REPEAT = 1u << 30;
inline constexpr uint32_t TIMER_PERIOD_MASK = 0x1FFFFFFF;
inline constexpr uint32_t TIMER_IDLE = 0;            // not armed
inline constexpr uint32_t TIMER_SPENT = 0xFFFFFFFF;  // a one-shot that has fired

// PP DMA.
struct PpDmaCtl {
  uint32_t master;  // master block: control, then status
  uint32_t chans;   // channel 0's register block
  uint32_t n;       // channels
  uint32_t irq;     // its line in the first bank
};
inline constexpr std::array<PpDmaCtl, 2> PP_DMA = {{
    {0x60008000, 0x60009000, 2, 27},
    {0x6000A000, 0x6000B000, 4, 26},
}};
inline constexpr uint32_t DMA_MASTER_CONTROL_EN = 1u << 31;
inline constexpr uint32_t DMA_MASTER_STATUS = 0x04;
inline constexpr uint32_t DMA_MASTER_STATUS_CH0 = 24;
inline constexpr uint32_t DMA_CHANNEL_STRIDE = 0x20;
inline constexpr uint32_t DMA_CMD = 0x00;
inline constexpr uint32_t DMA_STATUS = 0x04;
inline constexpr uint32_t DMA_RAM_ADDR = 0x10;
inline constexpr uint32_t DMA_PER_ADDR = 0x18;
inline constexpr uint32_t DMA_CMD_START = 1u << 31;
inline constexpr uint32_t DMA_CMD_INTR = 1u << 30;
inline constexpr uint32_t DMA_CMD_RAM_TO_PER = 1u << 27;
inline constexpr uint32_t DMA_CMD_SINGLE = 1u << 26;
inline constexpr uint32_t DMA_SIZE_MASK = 0xFFFC;
inline constexpr uint32_t DMA_STATUS_INTR = 1u << 30;

// The words the interrupt tick reads and stores on its own account.
std::span<const uint32_t> tick_addresses();

// Whether a wrapping deadline has come: (now - deadline) mod 2^32 below 2^31.
constexpr bool is_due(uint32_t now, uint32_t deadline) { return now - deadline < 0x80000000u; }

}  // namespace dravenna
