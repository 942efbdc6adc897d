// A fixture for tests of file and environment rules: a private temporary
// folder removed afterwards, with VELMORA_DATA, HOME, the XDG folders and
// TMPDIR pointed into it, so that nothing reaches the build's folders or a
// real home. Every variable changed is restored when the test ends.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace sandbox {

namespace fs = std::filesystem;

inline void put(const fs::path& file, std::string_view bytes) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary | std::ios::trunc).write(bytes.data(), std::streamsize(bytes.size()));
}

inline std::string contents(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The permission bits of `path` itself (a link's own, not its target's).
inline mode_t access_bits(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

class Sandbox : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "dravenna-test-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    fs::create_directories(root_ / "home");
    fs::create_directories(root_ / "tmp");
    set_env("VELMORA_DATA", (root_ / "velmora-data").string());
    set_env("HOME", (root_ / "home").string());
    set_env("TMPDIR", (root_ / "tmp").string());
    set_env("XDG_DATA_HOME", std::nullopt);
    set_env("XDG_CONFIG_HOME", std::nullopt);
  }

  void TearDown() override {
    for (const auto& [name, value] : saved_) assign(name, value);
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  // Sets (or, given none, unsets) a variable until the test ends.
  void set_env(const std::string& name, const std::optional<std::string>& value) {
    if (!saved_.count(name)) {
      const char* old = ::getenv(name.c_str());
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    assign(name, value);
  }

  const fs::path& root() const { return root_; }

 private:
  static void assign(const std::string& name, const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }

  fs::path root_;
  std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace sandbox
