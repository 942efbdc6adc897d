// The release check: the answer's scan, the tag's version, the repository
// text, curl's argument vector, and the check against stand-in fetchers.
#include "update.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "capture.h"
#include "cell.h"
#include "sandbox.h"

namespace update {
namespace {

namespace fs = std::filesystem;

// The cases fit a reader that starts after the last v: "release v2" gives 2, while "v1.0-dev"
// leaves nothing after its last v and gives no version. The first number is required and must fit
// 32 bits, so 4294967295 passes and 4294967296 fails. A later part that is missing, empty or too
// large counts as 0: "1..7" is 1.0.7 and "v1.99999999999" is 1.0.0. A fourth part is ignored.
TEST(ParseVersion, Tags) {
  struct Case {
    const char* tag;
    std::optional<Version> version;
  };
  const Case cases[] = {
      {"v0.4.0", Version{0, 4, 0}},
      {"0.4", Version{0, 4, 0}},
      {"V0.4.0", Version{0, 4, 0}},
      {"0.4.0.9", Version{0, 4, 0}},
      {"  v0.4.1\n", Version{0, 4, 1}},
      {"v1.0.0-beta", Version{1, 0, 0}},
      {"release v2", Version{2, 0, 0}},
      {"v1.99999999999", Version{1, 0, 0}},
      {"v4294967295.1", Version{4294967295u, 1, 0}},
      {"v4294967296.1", std::nullopt},
      {"1..7", Version{1, 0, 7}},
      {"latest", std::nullopt},
      {"version-2", std::nullopt},
      {"v1.0-dev", std::nullopt},
      {"", std::nullopt},
      {".4", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_version(c.tag), c.version) << c.tag;
}

// The scan is not a full JSON parser. A quoted key counts when a colon follows it, so "tag_name"
// standing as a value is passed over. The first real key decides: with null or a number behind it
// the result is empty, even if a later key holds a string.
TEST(JsonString, Scan) {
  struct Case {
    const char* text;
    std::optional<std::string> value;
  };
  const Case cases[] = {
      {R"({"tag_name": "v1.2.3"})", "v1.2.3"},
      {"{\"tag_name\"\n\t:\r\n \"a\"}", "a"},
      {R"({"tag_name":"say \"hi\" \\ a\/b"})", "say \"hi\" \\ a/b"},
      {R"({"tag_name":"\n\r\t\b\f"})", "\n\r\tbf"},
      {R"({"tag_name":"\u0041"})", "u0041"},
      {R"({"tag_name":"héllo"})", "héllo"},
      {R"({"tag_name":""})", ""},
      {R"({"name":"tag_name", "tag_name":"v9"})", "v9"},
      {R"({"name":"x \"tag_name\", y", "tag_name":"v9"})", "v9"},
      {R"({"tag_name":null, "later":{"tag_name":"v9"}})", std::nullopt},
      {R"({"tag_name":7, "tag_name":"v9"})", std::nullopt},
      {R"({"tag_name":"unterminated)", std::nullopt},
      {R"({"tag_name":"ends in \)", std::nullopt},
      {R"({"tag_name")", std::nullopt},
      {R"({"html_url":"x"})", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(json_string(c.text, KEY_TAG), c.value) << c.text;
}

TEST(Repository, FromTheEnvironmentValue) {
  EXPECT_EQ(repo_from(std::nullopt), DEFAULT_REPO);
  EXPECT_EQ(repo_from("someone/fork"), "someone/fork");
  EXPECT_EQ(repo_from(""), "") << "an empty value is used, and then refused by the check";
  // The byte ff cannot occur in UTF-8, so the value falls back to the default, unlike the empty
  // value above, which is kept.
  EXPECT_EQ(repo_from("caf\xff/x"), DEFAULT_REPO) << "not UTF-8";
  EXPECT_TRUE(valid_repo(DEFAULT_REPO));
}

// A repository is placed in the address as it stands, so characters that would change the path or
// start a query or fragment are refused. Only a whole part of "." or ".." is refused, which is why
// "...x/y" passes.
TEST(Repository, OnlyOwnerSlashName) {
  for (const char* good : {"owner/name", "a-b_c.d/X.Y9", "a/b", "...x/y"}) EXPECT_TRUE(valid_repo(good)) << good;
  for (const char* bad : {"", "owner", "/name", "owner/", "a/b/c", "a b/c", "a/b?x=1", "a/b#c", "caf\xc3\xa9/x",
                          "../x", "./x", "a/..", "a/.", "a\\b/c", "a/b\n"}) {
    EXPECT_FALSE(valid_repo(bad)) << bad;
  }
}

TEST(Request, AddressesAndCurlArguments) {
  EXPECT_EQ(api_url("o/n"), "https://api.github.com/repos/o/n/releases/latest");
  EXPECT_EQ(release_page("o/n"), "https://github.com/o/n/releases/latest");
  // With -f curl exits with an error status on an HTTP error instead of printing the error page,
  // and --max-time ends the whole transfer after 5 seconds. The agent string carries the version
  // number, so this expectation changes with each release.
  EXPECT_EQ(curl_command("curl", "https://x/y"),
            (std::vector<std::string>{"curl", "-fsSL", "--max-time", "5", "-H", "Accept: application/vnd.github+json",
                                      "-A", "velmora/0.4.0", "https://x/y"}));
}

// The bodies are compared with 0.4.0. An older release counts as Current, the same as an equal
// one, and the tag is kept as written. A newer tag without html_url falls back to the release page
// built from the repository, and the order of the two fields does not matter.
TEST(Judge, AgainstThisVersion) {
  struct Case {
    const char* body;
    std::optional<Found> found;
  };
  const Case cases[] = {
      {R"({"tag_name":"v0.4.0","html_url":"https://h/r"})", Current{"v0.4.0"}},
      {R"({"tag_name":"v0.3.9"})", Current{"v0.3.9"}},
      {R"({"tag_name":"v0.4.1","html_url":"https://h/r"})", Newer{"v0.4.1", "https://h/r"}},
      {R"({"tag_name":"1.0"})", Newer{"1.0", "https://github.com/o/n/releases/latest"}},
      {R"({"html_url":"https://h/r","tag_name":"v0.5"})", Newer{"v0.5", "https://h/r"}},
      {R"({"tag_name":"nightly"})", std::nullopt},
      {R"({"message":"Not Found"})", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(judge(c.body, "o/n"), c.found) << c.body;
}

// A stand-in for curl: writes its arguments one a line to "args", then prints
// "body" and exits with the given status.
struct FakeCurl : sandbox::Sandbox {
  fs::path dir;
  fs::path program;

  void SetUp() override {
    Sandbox::SetUp();
    dir = root();
    program = dir / "curl";
  }

  void install(const std::string& body, int status) {
    // The body goes through a file of its own, so quotes and odd bytes in it need no shell
    // quoting.
    sandbox::put(dir / "body", body);
    // The stream is a temporary that closes at the end of this statement. The script is then
    // complete and no longer open for writing, which would make Linux refuse to execute it. The
    // line on stderr is there to show that noise does not get into the answer.
    std::ofstream(program) << "#!/bin/sh\n"
                           << "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << (dir / "args").string() << "'\n"
                           << "echo 'curl: (22) noise' >&2\n"
                           << "cat '" << (dir / "body").string() << "'\n"
                           << "exit " << status << "\n";
    fs::permissions(program, fs::perms::owner_all);
  }
  std::vector<std::string> args() const {
    std::istringstream in(sandbox::contents(dir / "args"));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
};

TEST_F(FakeCurl, AnswerIsJudged) {
  set_env(REPO_ENV, "someone/fork");
  install(R"({"tag_name": "v0.9.0", "html_url": "https://h/someone/fork/v0.9.0"})", 0);
  EXPECT_EQ(check(program.string()), (std::optional<Found>{Newer{"v0.9.0", "https://h/someone/fork/v0.9.0"}}));
  const auto sent = args();
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.back(), "https://api.github.com/repos/someone/fork/releases/latest");
  // The script lists "$@", which leaves out the program name: the nine entries of curl_command
  // become eight lines.
  EXPECT_EQ(sent.size(), 8u);
}

TEST_F(FakeCurl, BodyIsReadLossily) {
  set_env(REPO_ENV, std::nullopt);
  install("{\"tag_name\": \"v0.4.0\xff\"}", 0);
  // The stray byte ff becomes U+FFFD, written here as ef bf bd. The tag still reads as 0.4.0,
  // because text after the third number is ignored.
  EXPECT_EQ(check(program.string()), (std::optional<Found>{Current{"v0.4.0\xef\xbf\xbd"}}));
}

TEST_F(FakeCurl, FailuresGiveNoResult) {
  set_env(REPO_ENV, std::nullopt);
  // This body alone would be a newer release, so only the exit status 22 can make the result
  // empty.
  install(R"({"tag_name": "v9"})", 22);
  EXPECT_EQ(check(program.string()), std::nullopt) << "HTTP error status";
  install("", 0);
  EXPECT_EQ(check(program.string()), std::nullopt) << "empty answer";
  EXPECT_EQ(check((dir / "absent").string()), std::nullopt) << "no fetcher";
}

// The installed answer would count as a newer release, so an empty result shows the refusal. The
// missing "args" file shows that it came before the fetcher was started.
TEST_F(FakeCurl, UnusableRepositoryMakesNoRequest) {
  install(R"({"tag_name": "v9"})", 0);
  for (const char* value : {"", "no-slash", "a/b c", "../../x"}) {
    set_env(REPO_ENV, value);
    EXPECT_EQ(check(program.string()), std::nullopt) << value;
    EXPECT_FALSE(fs::exists(dir / "args")) << value;
  }
}

TEST(RunCaptured, OutputStatusAndLimit) {
  // Only standard output is captured: "err" goes to stderr and must not appear. A nonzero exit
  // still gives a result, with the status in it.
  auto done = run_captured({"sh", "-c", "printf 0123456789; echo err >&2; exit 3"});
  ASSERT_TRUE(done);
  EXPECT_EQ(done->output, "0123456789");
  EXPECT_TRUE(done->exited);
  EXPECT_EQ(done->status, 3);
  EXPECT_FALSE(done->succeeded());

  // The limit is inclusive: ten bytes fit a limit of 10, while a limit of 9 gives no result at all
  // rather than a shortened one.
  EXPECT_TRUE(run_captured({"sh", "-c", "printf 0123456789"}, 10));
  EXPECT_FALSE(run_captured({"sh", "-c", "printf 0123456789"}, 9)) << "past the limit";

  // The shell kills itself, $$ being its own process id. A death by signal gives a result with
  // exited false, unlike a program that cannot be started, which gives none.
  auto killed = run_captured({"sh", "-c", "kill -9 $$"});
  ASSERT_TRUE(killed);
  EXPECT_FALSE(killed->exited);
  EXPECT_FALSE(killed->succeeded());

  EXPECT_FALSE(run_captured({"/nonexistent/curl"}));
  EXPECT_FALSE(run_captured({}));
}

// Two levels of optional are at work: an empty take() means nothing was delivered, while a
// Delivery that is itself empty means the check ran and found no answer.
TEST(ResultCell, OneSlotLastWins) {
  Cell cell;
  EXPECT_EQ(cell.take(), std::nullopt);
  cell.deliver(std::nullopt);
  cell.deliver(Found{Current{"v0.4.0"}});
  EXPECT_EQ(cell.take(), (std::optional<Delivery>{Delivery{Current{"v0.4.0"}}}));
  EXPECT_EQ(cell.take(), std::nullopt) << "taking empties the slot";
  cell.deliver(std::nullopt);
  EXPECT_EQ(cell.take(), (std::optional<Delivery>{Delivery{}})) << "a failed check is delivered too";
}

TEST(ResultCell, SpawnedCheckDeliversFromItsOwnThread) {
  auto cell = std::make_shared<Cell>();
  std::string name;
  // Starts as true so that the last expectation fails unless the spawned function really ran and
  // stored false.
  std::atomic<bool> same_thread{true};
  const auto caller = std::this_thread::get_id();
  // The function writes these locals by reference. That works because the test does not go on
  // until a delivery is taken, and the function has returned its value by then.
  spawn(cell, [&] {
    // Linux limits a thread name to 16 bytes with its terminating null, so this buffer holds the
    // longest one.
    char buffer[16] = {};
    pthread_getname_np(pthread_self(), buffer, sizeof buffer);
    name = buffer;
    same_thread = std::this_thread::get_id() == caller;
    return std::optional<Found>{Newer{"v1", "u"}};
  });
  std::optional<Delivery> delivered;
  while (!(delivered = cell->take())) std::this_thread::yield();
  EXPECT_EQ(delivered, (std::optional<Delivery>{Delivery{Newer{"v1", "u"}}}));
  EXPECT_EQ(name, CHECK_THREAD_NAME);
  EXPECT_FALSE(same_thread);
}

}  // namespace
}  // namespace update
