/*
 * Keeps two machines from writing one working drive, with a claim among the machines of this
 * process and a file lock against other processes. take identifies the drive, waits for its claim,
 * then tries the lock; let_go undoes both in reverse.
 */
#include "workdisk_lock.h"

#include <sys/stat.h>

#include "fail.h"
#include "files.h"
#include "input_file.h"
#include "text.h"

namespace emu {

void DriveClaims::acquire(FileId drive) {
  std::unique_lock<std::mutex> guard(mutex_);
  // The wait has no time limit: it ends when the holder calls release.
  released_.wait(guard, [&] { return !held_.contains(drive); });
  held_.insert(drive);
}

void DriveClaims::release(FileId drive) {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    held_.erase(drive);
  }
  // Waiters share one condition but may want different drives, so waking a single one could pick a
  // thread that still cannot proceed.
  released_.notify_all();
}

// Moving empties the other's claims_, so its destructor does not release a claim that now belongs
// here.
WorkdiskLock::WorkdiskLock(WorkdiskLock&& other) noexcept
    : lock_(std::move(other.lock_)), claims_(std::move(other.claims_)), drive_(other.drive_) {}

WorkdiskLock& WorkdiskLock::operator=(WorkdiskLock&& other) noexcept {
  if (this != &other) {
    let_go();
    lock_ = std::move(other.lock_);
    claims_ = std::move(other.claims_);
    drive_ = other.drive_;
  }
  return *this;
}

WorkdiskLock::~WorkdiskLock() { let_go(); }

// The lock goes before the claim, so that the machine the claim wakes finds
// the drive free.
void WorkdiskLock::let_go() {
  lock_ = platform::FileLock();
  if (claims_) claims_->release(drive_);
  claims_.reset();
}

std::expected<WorkdiskLock, std::string> WorkdiskLock::take(const std::filesystem::path& workdisk,
                                                            std::shared_ptr<DriveClaims> claims) {
  auto fd = platform::open_input(workdisk, platform::Accept::FileOrBlockDevice);
  if (!fd) return dravenna::fail("disk: {}", fd.error());
  struct stat st {};
  // Taken from the open descriptor, so the identity is that of the file being locked even if the
  // path changes meanwhile.
  if (::fstat(fd->get(), &st) != 0) return dravenna::fail("disk: {}", text::system_error_text(errno));

  WorkdiskLock held;
  held.drive_ = {st.st_dev, st.st_ino};
  if (claims) {
    // Claimed before the lock is tried, so an older machine of this process is waited for instead
    // of being reported as Busy. From here on, a failing return destroys held, which releases the
    // claim.
    claims->acquire(held.drive_);
    held.claims_ = std::move(claims);
  }
  auto attempt = platform::FileLock::try_exclusive(std::move(fd.value()));
  switch (attempt.outcome) {
    case platform::FileLock::Outcome::Held:
      held.lock_ = std::move(attempt.lock);
      return held;
    case platform::FileLock::Outcome::Busy:
      return dravenna::fail(
          "{} is in use: another running velmora (or another program) holds this working drive, and two machines "
          "writing one drive would corrupt it, so this machine does not start. Close the other one first.",
          shown(workdisk));
    case platform::FileLock::Outcome::Failed: break;
  }
  return dravenna::fail("disk: {}", text::system_error_text(attempt.error));
}

}  // namespace emu
