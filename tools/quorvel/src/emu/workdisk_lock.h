// A machine's hold on its working drive, for as long as the machine exists:
// an exclusive lock that other processes see (flock), so that a second
// process on the same files is refused rather than writing the drive too,
// and a claim inside this process, for which a newer machine waits until the
// older one has let go.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "file_lock.h"

namespace emu {

// A file's identity: its device and inode.
struct FileId {
  dev_t device = 0;
  ino_t inode = 0;
  auto operator<=>(const FileId&) const = default;
};

// The working drives the machines of one process hold.
class DriveClaims {
 public:
  // Waits while another machine of this process holds the drive, then holds it.
  void acquire(FileId drive);
  void release(FileId drive);

 private:
  std::mutex mutex_;
  std::condition_variable released_;
  std::set<FileId> held_;
};

class WorkdiskLock {
 public:
  WorkdiskLock() = default;
  WorkdiskLock(WorkdiskLock&& other) noexcept;
  WorkdiskLock& operator=(WorkdiskLock&& other) noexcept;
  WorkdiskLock(const WorkdiskLock&) = delete;
  WorkdiskLock& operator=(const WorkdiskLock&) = delete;
  ~WorkdiskLock();

  // Holds the existing working drive, first waiting for an older machine of
  // this process (when `claims` is given). A drive that another process
  // holds is refused with a message that names it; a path that is not a
  // file or block device, or cannot be opened, with what it is.
  [[nodiscard]] static std::expected<WorkdiskLock, std::string> take(const std::filesystem::path& workdisk,
                                                                     std::shared_ptr<DriveClaims> claims);

 private:
  void let_go();

  platform::FileLock lock_;
  std::shared_ptr<DriveClaims> claims_;
  FileId drive_;
};

}  // namespace emu
