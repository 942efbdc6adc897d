// Loads the ARM test programs that cmake/ArmFixture.cmake builds.
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace arm_fixture {

inline std::string path(const std::string& name, const char* ext) {
  return std::string(ARM_FIXTURE_DIR) + "/" + name + ext;
}

// The raw image of fixture `name`, to be placed at its link address.
inline std::vector<uint8_t> image(const std::string& name) {
  std::ifstream in(path(name, ".bin"), std::ios::binary);
  if (!in) throw std::runtime_error("missing fixture " + name);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Address of a symbol of fixture `name`, as nm lists it: a Thumb function
// has bit 0 clear, so set it to enter the function in Thumb state.
inline std::optional<uint32_t> symbol(const std::string& name, const std::string& sym) {
  std::ifstream in(path(name, ".syms"));
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string addr, kind, label;
    if (fields >> addr >> kind >> label && label == sym) return uint32_t(std::stoul(addr, nullptr, 16));
  }
  return std::nullopt;
}

}  // namespace arm_fixture
