#include "build.h"

#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "fail.h"
#include "file_clone.h"
#include "files.h"
#include "input_file.h"
#include "text.h"

namespace emu {

using dravenna::Machine;

namespace {

// The whole NOR dump, or the system's error text (or what the path is
// instead of a file).
[[nodiscard]] std::expected<std::vector<uint8_t>, std::string> read_dump(const std::filesystem::path& path) {
  auto fd = platform::open_input(path);
  if (!fd) return std::unexpected(fd.error());
  const auto length = platform::input_length(fd->get());
  if (!length) return std::unexpected(text::system_error_text(errno));
  if (*length > MAX_FLASH_BYTES) return std::unexpected(text::system_error_text(EFBIG));
  std::vector<uint8_t> bytes(static_cast<size_t>(*length));
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t got = ::read(fd->get(), bytes.data() + done, bytes.size() - done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::unexpected(text::system_error_text(errno));
    if (got == 0) break;
    done += size_t(got);
  }
  bytes.resize(done);
  return bytes;
}

}  // namespace

dravenna::EApp placeholder_app() { return {0x18000000, 0, {}}; }

std::expected<Built, std::string> build(const Config& config) {
  // The files come first, in the order of the assembly (the boot ROM, then
  // the drive): a build that fails on them sets no machine's memory aside.
  auto dump = read_dump(config.flash);
  if (!dump) return dravenna::fail("{}: {}", shown(config.flash), dump.error());
  if (auto cloned = clone_disk(config.flash, config.disk, config.workdisk); !cloned)
    return std::unexpected(cloned.error());
  auto lock = WorkdiskLock::take(config.workdisk, config.drive_claims);
  if (!lock) return std::unexpected(lock.error());
  auto drive = dravenna::Ata::open(config.workdisk.string(), true);
  if (!drive) return dravenna::fail("disk: {}", drive.error());

  auto machine = std::make_unique<Machine>(placeholder_app(), RAM_BASE, RAM_SIZE);
  Machine& m = *machine;
  dravenna::Memory& mem = m.mem;
  map_hardware(m);

  mem.write32(HW_REVISION, HW_REVISION_5G);
  if (config.charger) mem.write32(GPIO_L_INPUT, 0);

  const uint32_t size = uint32_t(dump.value().size());
  // The boot ROM answers at 0 (first in the lookup, for the reset vector)
  // and at 0x20000000; only the chip's own operations change either copy.
  mem.mark_readonly("flash-low");
  mem.insert_region(0, {"flash-low", 0, dump.value()});
  mem.mark_readonly("flash");
  mem.add_region({"flash", FLASH_BASE, std::move(dump.value())});
  mem.nor = dravenna::Nor::sst39wf800a({{FLASH_BASE, size}, {0, size}}, {"flash", "flash-low"});

  mem.bcm.emplace(BCM_BASE);
  mem.bcm->registry = true;
  mem.clickwheel.emplace(WHEEL_BASE);
  mem.clickwheel->irq_enabled = true;
  mem.ata.emplace(dravenna::AttachedAta{ATA_BASE, std::move(drive.value())});

  mem.i2c_base = I2C_BASE;
  mem.pmu.emplace();
  m.instr_per_usec = std::max<uint64_t>(config.clock, 1);
  for (const Watched& w : WATCHED) m.watch(w.address);
  if (config.headless) {
    m.stop_when_idle = HEADLESS_IDLE_WINDOW;
    m.novelty.emplace();
    m.arm_novelty();
  }
  mem.invalidate_fast();
  return Built{std::move(lock.value()), std::move(machine)};
}

std::expected<void, std::string> clone_disk(const std::filesystem::path& flash, const std::filesystem::path& disk,
                                            const std::filesystem::path& workdisk) {
  std::error_code ec;
  if (std::filesystem::symlink_status(workdisk, ec).type() != std::filesystem::file_type::not_found && !ec) {
    for (const auto& [input, what] : {std::pair{&disk, "the reference drive image"}, std::pair{&flash, "the NOR dump"}})
      if (platform::same_file(*input, workdisk))
        return dravenna::fail(
            "cloning {} -> {}: the working drive is {} itself, which is never written; choose "
            "another working drive",
            shown(disk), shown(workdisk), what);
    return {};
  }
  if (workdisk.has_parent_path()) std::filesystem::create_directories(workdisk.parent_path(), ec);
  auto copied = platform::clone_file(disk, workdisk);
  // Another machine that made the same copy first has made it for this one too.
  if (!copied && !std::filesystem::exists(std::filesystem::symlink_status(workdisk, ec)))
    return dravenna::fail("cloning {} -> {}: {}", shown(disk), shown(workdisk), copied.error());
  return {};
}

}  // namespace emu
