// The probes: act at a fixed instruction anchor (a SELECT press, optionally a
// held button combination) and sample both surfaces while the machine idles.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "config.h"
#include "link.h"
#include "machine.h"

namespace emu {

inline constexpr uint64_t COMBO_HOLD = 400'000'000;  // instructions the combination is held
inline constexpr uint64_t COMBO_AFTER = 40'000'000;  // from the act to the combination
inline constexpr std::array<uint64_t, 6> PROBE_SAMPLES = {8'000'000,   40'000'000,  100'000'000,
                                                          200'000'000, 400'000'000, 800'000'000};

// The command-line word of a probe: "menu", "menu-control", "combo", "combo-control".
std::string_view probe_word(Probe probe);

struct ProbeSample {
  std::string label;
  uint64_t at = 0;
  uint32_t usec = 0;
  uint32_t front_nonblack = 0;
  uint64_t front_digest = 0;
  uint32_t back_nonblack = 0;
  uint64_t back_digest = 0;
};

class Probing {
 public:
  explicit Probing(const Config& config);

  // One look after a slice; prints on `out` and returns true when the probe
  // is over. Does nothing without a probe mode.
  bool tick(dravenna::Machine& machine, Link& link, const Config& config, std::ostream& out);
  // Converts both surfaces, writes "probe-{arm}-{label}.png" and its
  // "-back" twin, and appends a row; nothing without a co-processor.
  void sample(const dravenna::Machine& machine, const std::string& label);
  // The report, counters based at the act.
  std::string report(const dravenna::Machine& machine, Link& link) const;

  std::optional<Probe> mode;
  uint8_t stage = 0;  // 0 waiting to act, 1 acted
  uint64_t act_at = 0;
  size_t next = 0;  // the next sample point
  std::vector<ProbeSample> panel;
  std::filesystem::path shots;
  std::string arm;
  bool combo_down = false;
  bool combo_up = false;
  std::vector<uint64_t> samples;

 private:
  bool needs_gate() const { return mode != Probe::MenuControl; }
  bool is_combo() const { return mode == Probe::Combo || mode == Probe::ComboControl; }
  void act(dravenna::Machine& machine, Link& link, const Config& config, std::ostream& out);
  void combination(const dravenna::Machine& machine, Link& link);
};

}  // namespace emu
