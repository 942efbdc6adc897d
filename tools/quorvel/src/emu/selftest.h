// The self-test: once the firmware opens the wheel's reporting gate, push a
// gesture through the window's own input path and sample the panel after it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "link.h"
#include "machine.h"

namespace emu {

inline constexpr uint64_t SELFTEST_FIRST_SAMPLE = 8'000'000;  // after the gesture
inline constexpr uint64_t SELFTEST_LAST_SAMPLE = 60'000'000;  // after the gate opened
inline constexpr int SELFTEST_STEPS = 36;                      // rotation steps of the gesture

struct SelfTestSample {
  std::string label;
  uint64_t at = 0;
  uint32_t nonblack = 0;
  uint64_t digest = 0;
};

class SelfTest {
 public:
  explicit SelfTest(std::filesystem::path shots) : shots(std::move(shots)) {}

  // One look after a slice; prints on `out` and returns true when the
  // self-test is over. The control arm pushes nothing.
  bool tick(dravenna::Machine& machine, Link& link, bool control, std::ostream& out);
  // Converts the front surface, writes "selftest-{tag}.png" and returns the
  // non-black count and the digest; (0, 0) without a co-processor.
  std::pair<uint32_t, uint64_t> sample(const dravenna::Machine& machine, const std::string& tag) const;
  // The report, counters based at the gate.
  std::string report(const dravenna::Machine& machine, Link& link) const;

  uint8_t stage = 0;  // 0 waiting for the gate, 1 for the first sample, 2 for the last
  uint64_t until = 0;
  uint64_t gate_at = 0;
  std::optional<uint64_t> start;  // the first look for the gate
  std::vector<SelfTestSample> panel;
  std::string arm;
  std::filesystem::path shots;

 private:
  void take(const dravenna::Machine& machine, const std::string& tag, std::string label);
};

}  // namespace emu
