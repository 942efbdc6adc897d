// The emulator thread itself: its name, its stack, and a run that a real
// link ends.
#include "worker.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <chrono>
#include <thread>

#include "emu_files.h"

namespace emu {
namespace {

using testing::EmuFiles;

// Waits for the thread to publish a converted panel; a generous bound keeps
// a broken build from hanging the suite, and measures nothing.
bool wait_for_a_panel(Link& link) {
  for (int i = 0; i < 6000; ++i) {
    if (link.out.copy().fb_seq > 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST(Worker, RunsNamedIpodOnAnEightMebibyteStackUntilQuit) {
  EmuFiles files("worker");
  auto link = Link::create();
  auto worker = spawn_worker(files.config, link);
  ASSERT_TRUE(worker.has_value()) << worker.error();
  ASSERT_TRUE(wait_for_a_panel(*link));

  char name[16] = {};
  ASSERT_EQ(pthread_getname_np(worker->native_handle(), name, sizeof name), 0);
  EXPECT_STREQ(name, "ipod");
  pthread_attr_t attr;
  ASSERT_EQ(pthread_getattr_np(worker->native_handle(), &attr), 0);
  size_t stack = 0;
  pthread_attr_getstacksize(&attr, &stack);
  pthread_attr_destroy(&attr);
  EXPECT_EQ(stack, 0x800000u);

  link->request_quit();
  worker->join();
  EXPECT_FALSE(worker->joinable());
  const Out out = link->out.copy();
  EXPECT_EQ(out.phase, Phase::booting(DEFAULT_SNAP_AT)) << "the window's mode, cut short by quit";
  EXPECT_EQ(out.fb_nonzero, 2560u) << "the last published values outlive the thread";
}

TEST(Worker, AWindowLessRunEndsTheThreadByItself) {
  EmuFiles files("worker-headless");
  Config config = files.config;
  config.headless = 500'000;
  auto link = Link::create();
  ::testing::internal::CaptureStdout();
  {
    auto worker = spawn_worker(config, link);
    ASSERT_TRUE(worker.has_value()) << worker.error();
    worker->join();
  }
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.substr(0, out.find('\n')), "headless: BudgetExhausted after 500000 instructions");
  EXPECT_TRUE(link->quitting());
  EXPECT_EQ(link.use_count(), 1) << "the thread let go of its hold on the link";
}

}  // namespace
}  // namespace emu
