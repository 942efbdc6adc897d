// The program itself, run over folders built here.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "cli.h"
#include "fixtures.h"
#include "program_run.h"

namespace skellan {
namespace {

namespace fs = std::filesystem;
using fixtures::Image;

// The status stays -1 when the fork fails or a signal ends the program, so a check for 0 fails in
// those cases too.
struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

// Binary mode keeps the bytes as written. A file that cannot be opened gives an empty string.
std::string slurp(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs the program in `cwd`; with `merged` both streams go to `out`, in the
// order they were written.
Outcome run_skellan(const fs::path& cwd, const std::vector<std::string>& args, bool merged = false) {
  // The captured streams go to a folder of their own, so they cannot turn up among the files the
  // program walks in `cwd`.
  const fixtures::TempDir capture;
  const fs::path out_file = capture.path() / "out", err_file = capture.path() / "err";
  std::vector<char*> argv;
  // execv wants writable char pointers, so the path and the arguments are copied into strings that
  // must stay alive and unchanged until the call. It does not search PATH and runs after chdir, so
  // the path must still hold from `cwd`.
  std::string program = SKELLAN_PROGRAM;
  argv.push_back(program.data());
  std::vector<std::string> copies = args;
  for (std::string& arg : copies) argv.push_back(arg.data());
  // execv finds the end of the arguments by this null pointer.
  argv.push_back(nullptr);

  const pid_t child = ::fork();
  if (child == 0) {
    // Opened before chdir, so a relative capture path would not be looked up in `cwd`.
    const int out = ::open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Sharing one descriptor means sharing one file position, so writes to both streams land one
    // after the other. Opening the same file twice would give two positions, and the streams would
    // overwrite each other.
    const int err = merged ? out : ::open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // A failed set-up ends the child with 127, as does a failed execv. _exit is used because a
    // normal exit would flush the stdio buffers copied from the test process and run its exit
    // handlers.
    if (out < 0 || err < 0 || ::chdir(cwd.c_str()) != 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0)
      ::_exit(127);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  Outcome outcome;
  int status = 0;
  // Waiting before the files are read ensures that everything the program wrote is in them.
  if (child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status))
    outcome.status = WEXITSTATUS(status);
  outcome.out = slurp(out_file);
  if (!merged) outcome.err = slurp(err_file);
  return outcome;
}

// games/Tetris_5_12_700.bin, its .sinf, cipher.bin and extra/Pong.BIN, plus
// a text file the walk leaves out.
void write_games(const fixtures::TempDir& dir) {
  dir.write("games/Tetris_5_12_700.bin", fixtures::tetris_eapp());
  dir.write("games/Tetris_5_12_700.bin.sinf", fixtures::sample_sinf(true));
  // Each byte value once gives exactly 8 bits per byte, which earns the ENCRYPTED verdict without
  // any encryption.
  dir.write("games/cipher.bin", fixtures::every_byte_once());
  // The upper-case extension in a subfolder shows that the walk descends and ignores case.
  dir.write("games/extra/Pong.BIN", fixtures::pong_eapp());
  dir.write("games/readme.txt", fixtures::text_bytes("not collected"));
}

// The two totals of 5 have different sources. The first adds the declared counts, 3 + 2. The
// second adds the thunk runs of the whole file, 3 + 2, leaving out Audio's lone thunk and
// including a run that belongs to no block.
const std::string TETRIS_REPORT =
    "\n=== games/Tetris_5_12_700.bin ===\n"
    "  size 320 bytes · entropy 3.38 bits/byte → PLAINTEXT\n"
    "  filename fields: name=Tetris platform_id=5 hardware_id=12 build_id=700\n"
    "  header: version 0x00010002 · block_count 3 · entry_off 0x1f0\n"
    "  header ptrs @+0x10: 0x18000040 0x18000050 0x180000f0 0x00000000 0xdeadbeef 0x18000140\n"
    "  load base: 0x18000000 (derived)\n"
    "  framework blocks found by scan: 3\n"
    "  ⚠️  header says 3 blocks, scan found 2 non-terminator — layout assumption suspect\n"
    "    Graphics       count   3  thunks_seen   3 ✓  next 0x180000a0  hash 00112233445566778899aabbccddeeff "
    " @0x50\n"
    "    Audio          count   2  thunks_seen   1 ⚠️  next 0x180000f0  hash "
    "0f1e2d3c4b5a69788796a5b4c3d2e1f0  @0xa0\n"
    "    [terminator] \"\"\n"
    "  TOTAL imported functions: 5\n"
    "  independent check: 5 `ldr pc,[pc,#imm]` thunks in 2 runs file-wide\n";

// The payload column is the size less the 8-byte header, so zzzz with size 8 shows 0. Names are
// right-aligned in six columns, which adds two spaces to the indentation of each line.
const std::string SINF_REPORT =
    "\n=== games/Tetris_5_12_700.bin.sinf ===\n"
    "  size 172 bytes · entropy 4.94 bits/byte → PLAINTEXT\n"
    "  filename fields: name=Tetris platform_id=5 hardware_id=12 build_id=700\n"
    "  FairPlay .sinf — 12 atoms, size field is big-endian\n"
    "      sinf @0x0000  size   172  payload   164  (container)\n"
    "        frma @0x0008  size    12  payload     4\n"
    "        schm @0x0014  size    16  payload     8\n"
    "        schi @0x0024  size   120  payload   112  (container)\n"
    "          user @0x002c  size    12  payload     4\n"
    "          key  @0x0038  size    12  payload     4  ← key reference (payload is too small to be the key "
    "itself)\n"
    "          iviv @0x0044  size    24  payload    16  ← 16-byte AES-128 IV\n"
    "          righ @0x005c  size    16  payload     8\n"
    "          name @0x006c  size    16  payload     8  ← purchaser's iTunes Store username\n"
    "          priv @0x007c  size    24  payload    16  ← private blob — likely the wrapped key material\n"
    "          zzzz @0x0094  size     8  payload     0  ← UNDOCUMENTED atom\n"
    "        sign @0x009c  size    16  payload     8\n";

const std::string CIPHER_REPORT =
    "\n=== games/cipher.bin ===\n"
    "  size 256 bytes · entropy 8.00 bits/byte → ENCRYPTED (or compressed)\n"
    "  no `eapp` magic — not a plaintext eApp binary\n";

// The first pointer would lead to 0x300 from the usual base, past the 136 bytes, so the load base
// stays unresolved. The file ends after three thunks, hence 3 of 5. One block matches the header's
// count, so there is no layout warning, and the name lacks the four parts needed for the fields
// line.
const std::string PONG_REPORT =
    "\n=== games/extra/Pong.BIN ===\n"
    "  size 136 bytes · entropy 2.83 bits/byte → PLAINTEXT\n"
    "  header: version 0x00000001 · block_count 1 · entry_off 0x1c\n"
    "  header ptrs @+0x10: 0x18000300 0x00000000 0x00000000 0x00000000 0x00000000 0x00000000\n"
    "  load base: UNRESOLVED — pointers will not map to file offsets\n"
    "  framework blocks found by scan: 1\n"
    "    Graphics       count   5  thunks_seen   3 ⚠️  next 0x00000000  hash "
    "a0a1a2a3a4a5a6a7a8a9aaabacadaeaf  @0x40\n"
    "  TOTAL imported functions: 5\n"
    "  independent check: 3 `ldr pc,[pc,#imm]` thunks in 1 runs file-wide\n";

// Ends every aggregate, whether or not a count varied, even when no framework was found.
const std::string CLOSING_NOTE =
    "\n  ⚠️  A framework whose count VARIES across games means the ABI is versioned,\n"
    "      not fixed — that changes what a loader has to resolve against.\n";

TEST(Program, TextReportOverAFolder) {
  fixtures::TempDir dir;
  write_games(dir);
  // The folder is given relative to the working folder, so the printed paths do not contain the
  // name of the temporary one.
  const Outcome run = run_skellan(dir.path(), {"games"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  // The sections follow path order: "T" before "c" before "e". In the table Graphics spans 3 in
  // one game and 5 in the other, and Audio, with one count, shows a single number.
  EXPECT_EQ(run.out, TETRIS_REPORT + SINF_REPORT + CIPHER_REPORT + PONG_REPORT +
                         "\n\n=== AGGREGATE across 4 files ===\n"
                         "  2 plaintext eApp · 2 not eApp (encrypted or other)\n"
                         "\n  framework            games   count(min..max)\n"
                         "  Audio                    1   2\n"
                         "  Graphics                 2   3..5\n" +
                         CLOSING_NOTE);
}

TEST(Program, JsonOverAFolder) {
  fixtures::TempDir dir;
  write_games(dir);
  // An option may follow the input, and --hex leaves the JSON as it is.
  const Outcome run = run_skellan(dir.path(), {"--json", "games", "--hex"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  // The load base is in decimal, 402653184 being 0x18000000, and null when unresolved. Terminators
  // are left out of the frameworks, and each file takes one line, with no comma after the last.
  EXPECT_EQ(
      run.out,
      "[\n"
      R"(  {"file":"games/Tetris_5_12_700.bin","size":320,"entropy":3.3784,"is_eapp":true,)"
      R"("load_base":402653184,"frameworks":[)"
      R"({"name":"Graphics","count":3,"thunks_seen":3,"hash":"00112233445566778899aabbccddeeff"},)"
      R"({"name":"Audio","count":2,"thunks_seen":1,"hash":"0f1e2d3c4b5a69788796a5b4c3d2e1f0"}]},)"
      "\n"
      R"(  {"file":"games/Tetris_5_12_700.bin.sinf","size":172,"entropy":4.9381,"is_eapp":false,)"
      R"("load_base":null,"frameworks":[]},)"
      "\n"
      R"(  {"file":"games/cipher.bin","size":256,"entropy":8.0000,"is_eapp":false,"load_base":null,)"
      R"("frameworks":[]},)"
      "\n"
      R"(  {"file":"games/extra/Pong.BIN","size":136,"entropy":2.8251,"is_eapp":true,"load_base":null,)"
      R"("frameworks":[{"name":"Graphics","count":5,"thunks_seen":3,"hash":"a0a1a2a3a4a5a6a7a8a9aaabacadaeaf"}]})"
      "\n"
      "]\n");
}

TEST(Program, HexDumpOfABlockNearTheEnd) {
  fixtures::TempDir dir;
  write_games(dir);
  // A repeated option does no harm, and the unknown --verbose is passed over instead of being
  // taken for a file.
  const Outcome run = run_skellan(dir.path(), {"--hex", "games/extra/Pong.BIN", "--verbose", "--hex"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  // The file ends at 0x88, so 72 bytes are shown instead of 96, and the last row of 8 is padded.
  // The count 5 can be read at 0x74 and the first thunk at 0x7c.
  EXPECT_EQ(run.out, PONG_REPORT +
                         "\n  --- raw @0x40 (Graphics) ---\n"
                         "    00000040  29 06 19 68 47 72 61 70 68 69 63 73 00 00 00 00  |)..hGraphics....|\n"
                         "    00000050  00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00  |................|\n"
                         "    00000060  00 00 00 00 a0 a1 a2 a3 a4 a5 a6 a7 a8 a9 aa ab  |................|\n"
                         "    00000070  ac ad ae af 05 00 00 00 00 00 00 00 10 f0 9f e5  |................|\n"
                         "    00000080  14 f0 9f e5 18 f0 9f e5                          |........|\n");
}

TEST(Program, NoInputGivesTheUsage) {
  fixtures::TempDir dir;
  // Options alone are not an input, and "--" counts as an option as well; each list must give the
  // usage on stderr and nothing on stdout.
  for (const auto& args :
       std::vector<std::vector<std::string>>{{}, {"--hex"}, {"--json", "--verbose", "--"}}) {
    const Outcome run = run_skellan(dir.path(), args);
    EXPECT_EQ(run.status, EXIT_USAGE);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "usage: skellan <file.bin|dir> [--hex] [--json]\n");
  }
}

TEST(Program, ShortArgumentsAreInputs) {
  fixtures::TempDir dir;
  // A single "-" is a file name here, not standard input.
  const Outcome run = run_skellan(dir.path(), {"x", "-"});
  // Inputs that cannot be read do not make the run fail, even when none is left to report.
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "");
  // Given as x and then "-", but reported in path order.
  EXPECT_EQ(run.err, "-: No such file or directory\nx: No such file or directory\n");
}

TEST(Program, UnreadableInputIsReportedBeforeAnyReport) {
  fixtures::TempDir dir;
  write_games(dir);
  // Both streams are merged because the order between them is what is tested: the message must
  // come before the opening bracket of the JSON.
  const Outcome run =
      run_skellan(dir.path(), {"games/cipher.bin", "missing.bin", "games/./cipher.bin", "--json"}, true);
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(run.out.starts_with("missing.bin: No such file or directory\n[\n")) << run.out;

  const Outcome twice = run_skellan(dir.path(), {"games/cipher.bin", "missing.bin", "games/cipher.bin"});
  EXPECT_EQ(twice.err, "missing.bin: No such file or directory\n");
  // The same file named twice is reported twice and counts as two files. Without any eApp the
  // table has its heading but no rows.
  EXPECT_EQ(twice.out, CIPHER_REPORT + CIPHER_REPORT +
                           "\n\n=== AGGREGATE across 2 files ===\n"
                           "  0 plaintext eApp · 2 not eApp (encrypted or other)\n"
                           "\n  framework            games   count(min..max)\n" +
                           CLOSING_NOTE);
}

// Compared as plain text, "a.b" would come first, since '.' is 0x2E and '/' is 0x2F. By components
// "a" is a prefix of "a.b" and so comes first. The arguments are given the other way round, so
// keeping their order would fail.
TEST(Program, PathsSortComponentByComponent) {
  fixtures::TempDir dir;
  dir.write("a.b", Image{});
  dir.write("a/b", Image{});
  const Outcome run = run_skellan(dir.path(), {"a.b", "a/b"});
  const size_t slash = run.out.find("=== a/b ===");
  const size_t dot = run.out.find("=== a.b ===");
  // Needed before the comparison: npos is the largest value, so a missing "a.b" heading would
  // otherwise pass as coming later.
  ASSERT_NE(slash, std::string::npos);
  ASSERT_NE(dot, std::string::npos);
  EXPECT_LT(slash, dot);
}

// Pipes, devices, a huge file, files and names with terminal escapes: each
// input is reported or skipped at once with its reason, in little memory,
// and no control character is printed raw. A pipe or /dev/zero (also through
// a link in a folder) used to block the walk for ever or take all memory.
TEST(Program, BadInputIsReportedAtOnceAndNothingPrintsAControlCharacter) {
  fixtures::TempDir dir;
  const fs::path& d = dir.path();
  // Named .bin so that nothing about the name sets it apart; opening a pipe to read normally waits
  // for a writer, and there is none.
  ASSERT_EQ(::mkfifo((d / "pipe.bin").c_str(), 0600), 0);
  fs::create_directories(d / "games");
  ASSERT_EQ(::mkfifo((d / "games/pipe.bin").c_str(), 0600), 0);
  // Reading /dev/zero never reaches an end, so the kind of file behind the link has to be checked
  // before any read.
  fs::create_symlink("/dev/zero", d / "games/zero.bin");
  dir.write("big.bin", fixtures::text_bytes("eapp"));
  // Begins with a real magic, so only the size can rule it out. Growing the file leaves a hole on
  // file systems that support it, so it takes little disk space. The cast is needed because 10 <<
  // 30 does not fit a 32-bit int.
  fs::resize_file(d / "big.bin", uint64_t(10) << 30);
  const std::string escapes = "\x1b]0;pwned\x07\x1b[2J\xc2\x9b";
  const std::string shown = "\\x1b]0;pwned\\x07\\x1b[2J\\x9b";
  // The name has the four parts of a game file, so the escapes must be handled in the filename
  // fields as well as in the heading.
  dir.write("games/" + escapes + "_1_2_3.bin", fixtures::tetris_eapp());
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> says;  // each found in what the program printed
  } cases[] = {
      {{"pipe.bin", "/dev/zero"},
       {"pipe.bin: a named pipe (FIFO), not a file\n", "/dev/zero: a character device, not a file\n"}},
      {{"big.bin"}, {"big.bin: larger than any eApp can be (256 MiB), so it is not read\n"}},
      {{"games"},
       {"games/pipe.bin: a named pipe (FIFO), not a file\n", "games/zero.bin: a character device, not a file\n",
        "=== games/" + shown + "_1_2_3.bin ===\n", "  filename fields: name=" + shown + " platform_id=1"}},
      {{"games", "--json"}, {R"("file":"games/\u001b]0;pwned\u0007\u001b[2J\u009b_1_2_3.bin")"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv = {SKELLAN_PROGRAM};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const auto ran = programs::run(argv, std::nullopt, d);
    SCOPED_TRACE(c.args.front());
    EXPECT_FALSE(ran.timed_out);
    EXPECT_EQ(ran.status, 0);
    // Reasons and reports may go to different streams, so both are searched together.
    for (const std::string& said : c.says) EXPECT_NE((ran.out + ran.err).find(said), std::string::npos) << said << "\n" << ran.out << ran.err;
    // 200 MiB, far below the 10 GiB of big.bin, so a program that loaded that file would fail
    // here.
    EXPECT_LT(ran.peak_rss_kb, 200 * 1024);
    for (const std::string* stream : {&ran.out, &ran.err}) {
      const auto at = programs::raw_control(*stream);
      // The message is evaluated only when the check fails, that is when `at` holds a position, so
      // reading it is valid.
      EXPECT_FALSE(at) << "a raw control character at " << *at << " of:\n" << *stream;
    }
  }
}

}  // namespace
}  // namespace skellan
