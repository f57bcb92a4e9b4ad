// File routines for POSIX hosts (the native build and its tests).
//
// Windows refuses to open a file that another handle holds without sharing;
// here the same exclusion comes from flock(): every handle we open takes an
// exclusive, non-blocking lock on its open file description, so a second
// open of the same file fails even within this process.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "host_files.h"

namespace {

// Whether the last open or create failed for a lock another handle holds.
thread_local bool t_lastFailureHeld = false;

HostFile LockOrClose(int fd, int lock = LOCK_EX) {
  t_lastFailureHeld = false;
  if (fd < 0) {
    t_lastFailureHeld = errno == EACCES || errno == EPERM;
    return kNoFile;
  }
  if (flock(fd, lock | LOCK_NB) != 0) {
    t_lastFailureHeld = errno == EWOULDBLOCK;
    close(fd);
    return kNoFile;
  }
  return fd;
}

// Shared readers take a shared lock, which excludes the exclusive ones.
HostFile OpenForReading(const std::string& path, int lock) {
  t_lastFailureHeld = false;
  if (path.empty()) return kNoFile;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  // A folder opens for reading here, but it is no file (Windows refuses to
  // open one): taking it would let the caller go on and replace its output.
  struct stat info;
  if (fd >= 0 && (fstat(fd, &info) != 0 || S_ISDIR(info.st_mode))) {
    close(fd);
    return kNoFile;
  }
  return LockOrClose(fd, lock);
}

HostFile PosixOpenRead(const std::string& path) {
  return OpenForReading(path, LOCK_EX);
}
HostFile PosixOpenShared(const std::string& path) {
  return OpenForReading(path, LOCK_SH);
}

// The old file is taken exclusively first, so that one held elsewhere is
// left untouched; then its name goes and a new file is made in its place
// alone: a hard link or symbolic link there is removed, not written through.
HostFile PosixCreateTruncate(const std::string& path) {
  t_lastFailureHeld = false;
  if (path.empty()) return kNoFile;
  const int old = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  const bool link = old < 0 && errno == ELOOP;
  if (old < 0 && !link && errno != ENOENT) return LockOrClose(old);
  if (old >= 0 && LockOrClose(old) == kNoFile) return kNoFile;
  // A file no one may write is kept, as Windows keeps a read-only one (and
  // says access denied, which counts as a hold).
  struct stat info;
  if (old >= 0 && fstat(old, &info) == 0 && S_ISREG(info.st_mode) && !(info.st_mode & 0222)) {
    close(old);
    t_lastFailureHeld = true;
    return kNoFile;
  }
  const bool gone = (old < 0 && !link) || unlink(path.c_str()) == 0 || errno == ENOENT;
  const HostFile fd =
      gone ? LockOrClose(
                 open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666))
           : kNoFile;
  if (old >= 0) close(old);
  return fd;
}

// Regular files deliver all asked-for bytes unless the end comes first;
// loop anyway so that pipes and interrupted calls behave the same.
std::int32_t PosixRead(HostFile file, void* buffer, std::int32_t count) {
  if (count < 0) return -1;
  auto* p = static_cast<char*>(buffer);
  std::int32_t done = 0;
  while (done < count) {
    ssize_t n = read(static_cast<int>(file), p + done, static_cast<size_t>(count - done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return done > 0 ? done : -1;
    if (n == 0) break;
    done += static_cast<std::int32_t>(n);
  }
  return done;
}

std::int32_t PosixWrite(HostFile file, const void* buffer, std::int32_t count) {
  if (count < 0) return -1;
  auto* p = static_cast<const char*>(buffer);
  std::int32_t done = 0;
  while (done < count) {
    ssize_t n = write(static_cast<int>(file), p + done, static_cast<size_t>(count - done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return done > 0 ? done : -1;
    done += static_cast<std::int32_t>(n);
  }
  return done;
}

bool PosixFlush(HostFile file) {
  return fsync(static_cast<int>(file)) == 0;
}
bool PosixClose(HostFile file) {
  return close(static_cast<int>(file)) == 0;
}
bool PosixDelete(const std::string& path) {
  return unlink(path.c_str()) == 0;
}
std::int64_t PosixSize(HostFile file) {
  struct stat info;
  return fstat(static_cast<int>(file), &info) == 0 ? info.st_size : -1;
}
bool PosixLastFailureHeld(const std::string& path) {
  struct stat info;
  return t_lastFailureHeld && stat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

}  // namespace

const HostFileOps PlatformFiles = {PosixOpenRead, PosixCreateTruncate, PosixRead,   PosixWrite,
                                   PosixFlush,    PosixClose,          PosixDelete, PosixOpenShared,
                                   PosixSize,     PosixLastFailureHeld};
HostFileOps HostFiles = PlatformFiles;
