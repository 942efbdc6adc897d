// A folder with the two files a machine is built from: a 1 MiB boot ROM
// (ours, or a few raw ARM words) and a sparse drive image; and the
// configuration that names them.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "arm_fixture.h"
#include "config.h"

namespace emu::testing {

struct EmuFiles {
  std::filesystem::path dir;
  Config config;

  // `rom` empty means the boot ROM fixture, which opens the wheel's gate,
  // draws a white band of 320 x 8 on the front surface and spins.
  explicit EmuFiles(const std::string& name, const std::vector<uint32_t>& rom = {}) {
    dir = std::filesystem::temp_directory_path() / ("emu-" + name + "-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    std::vector<uint8_t> image;
    if (rom.empty()) {
      image = arm_fixture::image("quorvel_boot_rom");
    } else {
      image.resize(rom.size() * 4);
      std::memcpy(image.data(), rom.data(), image.size());
    }
    image.resize(1 << 20, 0xFF);
    write(dir / "nor.bin", image);
    const int fd = ::open((dir / "ref.img").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    EXPECT_EQ(::ftruncate(fd, 16 << 20), 0);
    ::close(fd);
    config.flash = dir / "nor.bin";
    config.disk = dir / "ref.img";
    config.workdisk = dir / "work" / "drive.img";
    config.shots = dir / "shots";
  }
  ~EmuFiles() { std::filesystem::remove_all(dir); }

  static void write(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
  static std::string read(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
};

// A ROM that loads 0x05000000, where nothing is mapped, into the pc:
// ldr pc, [pc, #-4]; .word 0x05000000.
inline const std::vector<uint32_t> LOST_ROM = {0xE51FF004, 0x05000000};

}  // namespace emu::testing
