// The launcher given what is no input: pipes, folders, devices, a bundle
// that declares gigabytes, answers of NUL bytes, and names and files that
// carry terminal escapes. Each ends at once with its reason and status,
// in little memory, and prints no control character raw.
#include "hostile_files.h"
#include "launcher_sandbox.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;
using launcher::LauncherSandbox;

// In kilobytes, so 200 MiB. The bundle that declares 8388607 sectors of 512 bytes, just under 4
// GiB, would break this limit if memory were filled to its declared size.
constexpr long MEMORY_LIMIT_KB = 200 * 1024;

class BadInput : public LauncherSandbox {};

TEST_F(BadInput, EndsWithItsReasonAndPrintsNoControlCharacter) {
  const fs::path pipe = root() / "files/pipe.ipsw", folder = root() / "files/folder";
  // Nothing opens the writing end, so a plain blocking open of this pipe for reading would never
  // return.
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  fs::create_directories(folder);
  // The ending matters for the `setup` row: only a name ending in .ipsw is sent on to the image
  // builder.
  const fs::path bomb = input("bomb.ipsw", hostile::bomb_bundle());
  const fs::path nor = input("nor.bin", hostile::nor_dump());
  const fs::path named = input("nor" + hostile::ESCAPES + ".bin", hostile::nor_dump());
  const std::string out_img = (root() / "files/out.img").string();
  // There is no newline among them, so a read for one answer meets the end of input and not the
  // end of a line.
  const std::string nuls(40000, '\0');
  // Each row is one start of the launcher. Where escapes are expected, the row spells out their
  // visible form: ESC becomes the four characters \x1b, and the lone byte 9B, which is not valid
  // UTF-8, becomes the replacement character.
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    std::string input;
    // 0 when it printed or saved, 1 when the input was refused, 2 for an unknown recipe word.
    int status;
    std::string says;  // found in what the program printed
  } cases[] = {
      {"a pipe as the bundle", {"make-disk", pipe.string(), out_img}, {}, "", 1,
       "brennick make-disk: " + pipe.string() + ": a named pipe (FIFO), not a file\nAn IPSW is a zip archive"},
      {"a device as the bundle", {"make-disk", "/dev/zero", out_img}, {}, "", 1,
       "/dev/zero: a character device, not a file"},
      {"a folder as the bundle", {"make-disk", folder.string(), out_img}, {}, "", 1, ": a folder, not a file"},
      {"a bundle that declares 4 GiB", {"make-disk", bomb.string(), out_img}, {}, "", 1,
       "brennick make-disk: the firmware partition is 8388607 sectors and would run past LBA 32768, where the data "
       "partition starts\n"},
      {"the same bundle as a setup answer", {"setup"}, {}, "-\n" + bomb.string() + "\n", 1,
       "the firmware partition is 8388607 sectors"},
      {"setup fed NUL bytes", {"setup"}, {}, nuls, 1, "brennick setup: nothing saved\n"},
      {"setup given a pipe, then NUL bytes", {"setup"}, {}, pipe.string() + "\n" + nuls, 1,
       "cannot read this file: a named pipe (FIFO), not a file"},
      {"a NOR dump whose text holds escapes", {"setup"}, {}, nor.string() + "\n-\n", 0,
       "Bootloader UI Shell \\x1b]0;pwned\\x07\\x1b[2J 2.4"},
      {"a device as TRACE, printing", {"from-idle", "--print"}, {{"TRACE", "/dev/zero"}}, "", 0,
       "(no trace binary at /dev/zero: a character device, not a file)"},
      {"a pipe as TRACE, printing", {"from-idle", "--print"}, {{"TRACE", pipe.string()}}, "", 0,
       "a named pipe (FIFO), not a file)"},
      {"a device as TRACE", {"from-idle"}, {{"TRACE", "/dev/zero"}}, "", 1,
       "brennick from-idle: /dev/zero: a character device, not a file\n"},
      {"a recipe word with escapes", {"\x1b[2J\x9b"}, {}, "", 2, "unknown recipe `\\x1b[2J\xef\xbf\xbd`"},
      {"an argument with escapes, printed", {"retail", "--print", hostile::ESCAPES}, {}, "", 0,
       " $'\\x1b]0;pwned\\x07\\x1b[2J'\n"},
      {"a file name with escapes, printed", {"warm", "--print"}, {{"FLASH", named.string()}}, "", 0,
       "# NOR dump: " + (root() / "files/nor\\x1b]0;pwned\\x07\\x1b[2J.bin").string() + " — environment"},
  };
  for (const Case& c : cases) {
    for (const auto& [name, value] : c.env) set(name, value);
    const auto ran = brennick_run(c.args, c.input);
    // The fixture keeps its environment between runs, so a TRACE or FLASH left set would leak into
    // the next row. Its own set-up defines neither, so removing them restores the starting point.
    for (const auto& [name, value] : c.env) set(name, std::nullopt);
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(ran.timed_out);
    EXPECT_EQ(ran.status, c.status) << ran.err;
    // Both streams are searched as one text, so a row need not say where its message is printed.
    EXPECT_NE((ran.out + ran.err).find(c.says), std::string::npos) << ran.out << ran.err;
    EXPECT_LT(ran.peak_rss_kb, MEMORY_LIMIT_KB);
    for (const std::string* stream : {&ran.out, &ran.err}) {
      const auto at = programs::raw_control(*stream);
      EXPECT_FALSE(at) << "a raw control character at " << *at << " of:\n" << *stream;
    }
  }
  // The four `make-disk` rows share this target, so one look after the loop covers them.
  EXPECT_FALSE(fs::exists(out_img));
}

}  // namespace
