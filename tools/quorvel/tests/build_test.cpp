// The assembled machine: the boot ROM, the devices, the working drive, and a
// whole machine through a snapshot and back.
#include "build.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <fstream>

#include "arm_fixture.h"
#include "emu_files.h"

namespace emu {
namespace {

namespace fs = std::filesystem;
using dravenna::Machine;

// These tests assemble a machine with build() from a fresh temporary folder that holds a boot ROM
// and a sparse reference drive, then look at the result from outside: its memory map and devices,
// the error text of a refused build, the bytes on disk and the snapshot image. build_ok hands out
// the machine and keeps its drive lock in drive_locks, so a test that builds twice on one working
// drive has to reset the machine and clear that vector in between. Members are destroyed in
// reverse order, so the locks go before the folder is removed.
struct Assembly : ::testing::Test {
  testing::EmuFiles files{std::string("build-") + ::testing::UnitTest::GetInstance()->current_test_info()->name()};
  const fs::path& dir = files.dir;
  // A copy, taken after files is constructed; a test may change it without touching files.config.
  Config config = files.config;

  void SetUp() override {
    // A sparse 64 MiB drive with a signature in its first sector.
    const int fd = ::open(config.disk.c_str(), O_WRONLY | O_TRUNC);
    // O_TRUNC has emptied the file, so extending it leaves one large hole. Only the five bytes
    // written next need storage, and the test of kept holes relies on that.
    EXPECT_EQ(::ftruncate(fd, 64 << 20), 0);
    EXPECT_EQ(::pwrite(fd, "DRIVE", 5, 0), 5);
    ::close(fd);
    // Comes back as instr_per_usec 5 in the tests below, also out of a snapshot.
    config.clock = 5;
  }

  // The machine; its hold on the working drive is kept until the test ends.
  std::unique_ptr<Machine> build_ok(const Config& with) {
    auto built = build(with);
    EXPECT_TRUE(built.has_value()) << (built.has_value() ? "" : built.error());
    if (!built.has_value()) return nullptr;
    // The lock is moved out first, as built, and whatever is left in it, ends with this function.
    drive_locks.push_back(std::move(built.value().drive_lock));
    return std::move(built.value().machine);
  }
  std::unique_ptr<Machine> build_ok() { return build_ok(config); }
  std::vector<WorkdiskLock> drive_locks;
  static std::string file(const fs::path& p) {
    // A file that cannot be opened reads as an empty string, not as an error.
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
};

TEST_F(Assembly, RegionsDevicesAndClock) {
  config.headless = 1000;
  auto m = build_ok();
  ASSERT_TRUE(m);
  std::vector<std::string> names;
  for (const auto& r : m->mem.regions()) names.push_back(r.name);
  // The vectors are compared whole, so the order of the regions is checked along with their names.
  EXPECT_EQ(names, (std::vector<std::string>{"flash-low", "image", "stack", "heap", "sdram", "iram", "mmio-7", "mmio-6",
                                             "mmio-c", "ide", "cache", "lcd", "flash"}));
  EXPECT_EQ(m->mem.readonly(), (std::vector<std::string>{"flash-low", "flash"}));
  const auto rom = arm_fixture::image("quorvel_boot_rom");
  uint32_t first;
  // Copied as four raw bytes and compared with what the machine reads at both addresses, since the
  // ROM is visible at 0 and at 0x20000000.
  std::memcpy(&first, rom.data(), 4);
  EXPECT_EQ(m->mem.read32(0x00000000), first);
  EXPECT_EQ(m->mem.read32(0x20000000), first);
  EXPECT_EQ(m->mem.read32(0x70000000), 0x00360000u);
  EXPECT_EQ(m->mem.read32(0x6000D13C), 0x08u) << "no charger";
  ASSERT_TRUE(m->mem.nor);
  EXPECT_EQ(m->mem.nor->windows, (std::vector<std::pair<uint32_t, uint32_t>>{{0x20000000, 1 << 20}, {0, 1 << 20}}));
  ASSERT_TRUE(m->mem.bcm);
  EXPECT_TRUE(m->mem.bcm->registry);
  ASSERT_TRUE(m->mem.clickwheel);
  EXPECT_TRUE(m->mem.clickwheel->irq_enabled);
  ASSERT_TRUE(m->mem.ata);
  EXPECT_EQ(m->mem.ata->base, 0xC3000000u);
  EXPECT_TRUE(m->mem.ata->drive.writable);
  EXPECT_TRUE(m->mem.pmu);
  EXPECT_EQ(m->mem.i2c_base, 0x7000C000u);
  EXPECT_EQ(m->instr_per_usec, 5u);
  EXPECT_EQ(m->enter_pcs, (std::vector<uint32_t>{0x00281350, 0x000C953C, 0x000DD018, 0x000ADA4C, 0x000CD6A0}));
  EXPECT_EQ(m->stop_when_idle, 400'000'000u);
  EXPECT_TRUE(m->novelty);
  EXPECT_EQ(file(config.workdisk).substr(0, 5), "DRIVE");

  // The next build uses the same config.workdisk, so the machine and the lock on its drive both
  // have to go first.
  m.reset();
  drive_locks.clear();  // the machine lets go of its drive
  config.charger = true;
  // With headless unset novelty is expected to be off, where the value 1000 above turned it on.
  config.headless.reset();
  config.clock = 0;
  auto charging = build_ok();
  EXPECT_EQ(charging->mem.read32(0x6000D13C), 0u);
  EXPECT_EQ(charging->instr_per_usec, 1u) << "a clock of 0 counts as 1";
  EXPECT_FALSE(charging->novelty);
}

TEST_F(Assembly, FailuresSayWhy) {
  // Each failing case changes its own copy, so config stays usable for the next one.
  Config missing = config;
  missing.flash = dir / "absent.bin";
  auto built = build(missing);
  ASSERT_FALSE(built.has_value());
  EXPECT_EQ(built.error(), (dir / "absent.bin").string() + ": No such file or directory");
  EXPECT_FALSE(fs::exists(config.workdisk)) << "no working drive is made before the dump is read";

  Config folder = config;
  fs::create_directories(dir / "a-folder");
  folder.workdisk = dir / "a-folder";
  built = build(folder);
  ASSERT_FALSE(built.has_value());
  EXPECT_EQ(built.error(), "disk: a folder, not a file");

  // The NOR dump as the working drive used to be accepted, and its bytes
  // overwritten by the firmware's drive writes.
  fs::create_symlink(config.flash, dir / "link-to-nor");
  // Links give the same files other names, so a plain comparison of paths would let them through.
  fs::create_symlink(config.disk, dir / "link-to-reference");
  const std::string nor = file(config.flash), reference = file(config.disk);
  for (const auto& [workdisk, what] : {std::pair{config.disk, "the reference drive image"},
                                       std::pair{dir / "link-to-reference", "the reference drive image"},
                                       std::pair{config.flash, "the NOR dump"},
                                       std::pair{dir / "link-to-nor", "the NOR dump"}}) {
    Config same = config;
    same.workdisk = workdisk;
    built = build(same);
    ASSERT_FALSE(built.has_value()) << workdisk;
    EXPECT_EQ(built.error(), fmt::format("cloning {} -> {}: the working drive is {} itself, which is never written; "
                                         "choose another working drive",
                                         config.disk.string(), workdisk.string(), what));
  }
  // Compared after all four refusals: being refused is not enough, both files must still hold
  // their old bytes.
  EXPECT_EQ(file(config.flash), nor);
  EXPECT_EQ(file(config.disk), reference);

  Config no_reference = config;
  no_reference.disk = dir / "none.img";
  built = build(no_reference);
  ASSERT_FALSE(built.has_value());
  EXPECT_EQ(built.error(), "cloning " + (dir / "none.img").string() + " -> " + config.workdisk.string() +
                               ": No such file or directory");
  // A failed clone must leave nothing behind. An existing working drive is reused as it stands, so
  // a leftover file would be taken for a real drive at the next start.
  EXPECT_FALSE(fs::exists(config.workdisk));
}

TEST_F(Assembly, WorkingDriveIsACopyMadeOnceAndReused) {
  const std::string reference = file(config.disk);
  ASSERT_TRUE(clone_disk(config.flash, config.disk, config.workdisk).has_value());
  struct stat st;
  ASSERT_EQ(::stat(config.workdisk.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 64 << 20);
  // st_blocks counts units of 512 bytes. A fully written copy would take 131,072 of them, 64 MiB;
  // the limit here is 1 MiB, or 2,048.
  EXPECT_LT(st.st_blocks * 512, 1 << 20) << "holes are kept";
  // The firmware writes the working drive; a second start keeps what it wrote.
  {
    // Opening for both in and out does not truncate, so only the first seven bytes change. The
    // stream closes at the end of the block, which puts them in the file before the next
    // clone_disk.
    std::fstream work(config.workdisk, std::ios::in | std::ios::out | std::ios::binary);
    work.write("WRITTEN", 7);
  }
  // The second call must succeed as well and leave the existing file alone; a fresh copy would
  // start with DRIVE again.
  ASSERT_TRUE(clone_disk(config.flash, config.disk, config.workdisk).has_value());
  EXPECT_EQ(file(config.workdisk).substr(0, 7), "WRITTEN");
  EXPECT_EQ(file(config.disk), reference) << "the reference is never written";
  auto m = build_ok();
  EXPECT_EQ(file(config.disk), reference);
}

// What must come back from a snapshot: everything `snapshot` writes.
TEST_F(Assembly, AWholeMachineRoundTripsThroughASnapshot) {
  auto m = build_ok();
  ASSERT_TRUE(m);
  // The boot ROM ends in a spin, so running out of budget is the expected way to stop.
  EXPECT_EQ(m->call_with(0, std::vector<uint32_t>{0, 0, 0, 0}, 200'000), dravenna::Stop::budget_exhausted());
  // The program got where it was meant to.
  EXPECT_GT(m->cpu.regs[4], 1000u);
  EXPECT_EQ(m->mem.read32(0x10000000), 0x00BFu) << "the chip's identity, stored through the MMAP window";
  EXPECT_EQ(m->mem.nor->mode, dravenna::NorMode::Array);
  EXPECT_EQ(m->mem.ata->drive.pos, 100u) << "a half-read IDENTIFY";
  EXPECT_TRUE(m->mem.clickwheel->reporting) << "the gate is open";
  EXPECT_EQ(m->mem.bcm->mem.get(0x000E0000), 0xFFFF);
  // One cell for each pixel of the white band, 320 x 8 = 2,560.
  EXPECT_EQ(m->mem.bcm->mem.count(), 2560u);
  EXPECT_EQ(m->cpu.irq_bank[0], 0x10800000u);

  const auto image = m->snapshot();
  Config again = config;
  again.clock = 75;
  again.workdisk = dir / "work" / "second.img";  // a machine of its own holds a drive of its own
  auto restored = build_ok(again);
  // Set by hand to a value that differs from the image's 5, so the 5 seen after restore can only
  // have come from the image.
  restored->instr_per_usec = 75;
  ASSERT_TRUE(restored->restore(image));
  EXPECT_EQ(restored->instr_per_usec, 5u) << "the divisor comes from the image";
  // Taking a snapshot again shows that what was written is also read back. State that snapshot
  // left out would not show here.
  EXPECT_EQ(restored->snapshot(), image);
  EXPECT_EQ(restored->mem.ata->drive.pos, 100u);
  EXPECT_EQ(restored->mem.translate(0x08000010), 0x10000010u) << "the MMAP window is restored";

  // Both go on alike.
  m->run(100'000);
  // Equal images after both have run on can reveal such left-out state, as soon as it changes what
  // the program does.
  restored->run(100'000);
  EXPECT_EQ(restored->snapshot(), m->snapshot());
}

}  // namespace
}  // namespace emu
