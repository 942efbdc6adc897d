// A machine's hold on its working drive: refused to a second process,
// waited for by a newer machine of the same process.
#include "workdisk_lock.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "emu_files.h"

namespace emu {
namespace {

namespace fs = std::filesystem;
using testing::EmuFiles;

std::string in_use(const fs::path& drive) {
  return drive.string() +
         " is in use: another running velmora (or another program) holds this working drive, and two machines "
         "writing one drive would corrupt it, so this machine does not start. Close the other one first.";
}

struct Drive : ::testing::Test {
  // The running test's name goes into the label, so each test of this fixture passes a different
  // one.
  EmuFiles files{std::string("lock-") + ::testing::UnitTest::GetInstance()->current_test_info()->name()};
  fs::path drive = files.dir / "drive.img";
  // The drive has to exist as a regular file before it is taken: a missing path is an error of its
  // own, checked in the last test.
  void SetUp() override { EmuFiles::write(drive, std::vector<uint8_t>(4096, 7)); }
};

TEST_F(Drive, ANewMachineOfTheSameProcessWaitsForTheOldOne) {
  // Both takes share this one object. With null claims, as in the next test, the second take is
  // refused instead of waiting.
  const auto claims = std::make_shared<DriveClaims>();
  auto taken = WorkdiskLock::take(drive, claims);
  ASSERT_TRUE(taken.has_value()) << taken.error();
  // Holding the lock in an optional lets the test end the first hold with reset() while the thread
  // is still waiting.
  std::optional<WorkdiskLock> old_machine(std::move(taken.value()));
  std::atomic<bool> held{false};
  std::thread newer([&] {
    auto lock = WorkdiskLock::take(drive, claims);
    EXPECT_TRUE(lock.has_value()) << (lock.has_value() ? "" : lock.error());
    // Set once take returns, whatever the outcome; the expectation above tells success from
    // refusal.
    held = true;
  });
  // Gives the thread time to reach take. A thread that starts later still leaves `held` false, so
  // a slow machine does not fail the check.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(held) << "the new machine went ahead while the old one held the drive";
  // Must come before the join: the thread returns from take only after this hold ends, so joining
  // first would never finish.
  old_machine.reset();
  newer.join();
  EXPECT_TRUE(held);
}

TEST_F(Drive, WithoutClaimsASecondHoldIsRefused) {
  auto first = WorkdiskLock::take(drive, nullptr);
  ASSERT_TRUE(first.has_value());
  // `first` is still in scope here, so its hold is in force.
  const auto second = WorkdiskLock::take(drive, nullptr);
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error(), in_use(drive));
}

// Two processes on the same files used to write one working drive at once.
TEST_F(Drive, AnotherProcessHoldingTheDriveIsRefused) {
  // The child sends one byte after its attempt, so the parent's take cannot run ahead of it.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t holder = ::fork();
  ASSERT_GE(holder, 0);
  // The child stays in this block, keeping `lock` alive until it is killed, and does not go on to
  // run the parent's remaining tests.
  if (holder == 0) {
    auto lock = WorkdiskLock::take(drive, nullptr);
    const char mark = lock.has_value() ? 'y' : 'n';
    (void)!::write(ready[1], &mark, 1);
    ::pause();
    ::_exit(0);
  }
  ::close(ready[1]);
  char mark = 0;
  // The parent has closed its own write end, so a child that dies early gives a read of 0 here
  // instead of blocking for good.
  ASSERT_EQ(::read(ready[0], &mark, 1), 1);
  ::close(ready[0]);
  EXPECT_EQ(mark, 'y');
  // The result is kept and checked only after the child is killed and reaped, so a failed check on
  // it leaves no paused process behind.
  const auto refused = WorkdiskLock::take(drive, std::make_shared<DriveClaims>());
  ::kill(holder, SIGKILL);
  ::waitpid(holder, nullptr, 0);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), in_use(drive));
  EXPECT_TRUE(WorkdiskLock::take(drive, nullptr).has_value()) << "the lock ends with its process";
}

TEST_F(Drive, OnlyAFileOrADiskIsADrive) {
  // Nothing opens the other end of this pipe, so a take that waited for a peer would hang the
  // test.
  ASSERT_EQ(::mkfifo((files.dir / "pipe").c_str(), 0600), 0);
  struct Case {
    fs::path path;
    std::string error;
  } cases[] = {
      {files.dir / "pipe", "disk: a named pipe (FIFO), not a file"},
      {files.dir, "disk: a folder, not a file"},
      {files.dir / "missing.img", "disk: No such file or directory"},
      {"/dev/null", "disk: a character device, not a file"},
  };
  for (const Case& c : cases) {
    const auto lock = WorkdiskLock::take(c.path, nullptr);
    ASSERT_FALSE(lock.has_value()) << c.path;
    EXPECT_EQ(lock.error(), c.error);
  }
}

}  // namespace
}  // namespace emu
