#include "hold_wait.h"

#include "crc32.h"

namespace {

// The file held at the moment (by the CRC-32 of its path), since when, and
// the next pause.
struct Hold {
  bool active = false;
  std::uint32_t file = 0;
  std::uint32_t since = 0;
  std::uint32_t pause = 0;
};

// What one waiter keeps: the routines that do the work, and its hold.
struct Waiter {
  HostFileOps direct;
  Hold hold;
};
Waiter g_waiters[HoldWaiterCount];

std::uint32_t FileKey(const std::string& path) {
  return Crc32(path.data(), path.size());
}

// After a failure that `path` is held: pauses and answers true while the
// bound of its hold lasts, false once it is over.
bool MayTryAgain(Hold& hold, const std::string& path) {
  const std::uint32_t key = FileKey(path);
  const std::uint32_t now = HostServices.Ticks();
  if (!hold.active || hold.file != key) hold = {true, key, now, FirstHoldPauseMs};
  const std::uint32_t waited = now - hold.since;
  if (waited >= HoldBoundMs) return false;
  const std::uint32_t left = HoldBoundMs - waited;
  HostServices.Pause(hold.pause < left ? hold.pause : left);
  if (hold.pause < LongestHoldPauseMs) hold.pause *= 2;
  return true;
}

// A success on the held file ends its hold; one on another file does not.
void GotThrough(Hold& hold, const std::string& path) {
  if (hold.active && hold.file == FileKey(path)) hold.active = false;
}

// The routines of waiter W: plain functions, as the table holds them, each
// with the state of its own waiter.
template <int W>
struct WaitingRoutines {
  static Waiter& Self() { return g_waiters[W]; }

  static HostFile OpenWaiting(HostFile (*open)(const std::string&), const std::string& path) {
    for (;;) {
      const HostFile file = open(path);
      if (file != kNoFile) {
        GotThrough(Self().hold, path);
        return file;
      }
      if (!Self().direct.LastFailureHeld(path) || !MayTryAgain(Self().hold, path)) return kNoFile;
    }
  }
  static HostFile OpenRead(const std::string& path) {
    return OpenWaiting(Self().direct.OpenRead, path);
  }
  static HostFile OpenShared(const std::string& path) {
    return OpenWaiting(Self().direct.OpenShared, path);
  }
  static HostFile CreateTruncate(const std::string& path) {
    return OpenWaiting(Self().direct.CreateTruncate, path);
  }
  // A partial or damaged output is deleted the moment its writer closed it,
  // when a scanner is most likely to hold it: the delete waits the hold out
  // too, so that nothing unwritten stays behind to be started by hand.
  static bool Delete(const std::string& path) {
    for (;;) {
      if (Self().direct.Delete(path)) {
        GotThrough(Self().hold, path);
        return true;
      }
      if (!Self().direct.LastFailureHeld(path) || !MayTryAgain(Self().hold, path)) return false;
    }
  }
  static HostFileOps Table(const HostFileOps& direct) {
    Self() = Waiter{direct, Hold{}};
    HostFileOps files = direct;
    files.OpenRead = OpenRead;
    files.OpenShared = OpenShared;
    files.CreateTruncate = CreateTruncate;
    files.Delete = Delete;
    return files;
  }
};

static_assert(HoldWaiterCount == 2, "one set of routines per waiter");

}  // namespace

HostFileOps HoldWaitingFiles(HoldWaiter waiter, const HostFileOps& direct) {
  return waiter == HoldWaiter::Staging ? WaitingRoutines<0>::Table(direct)
                                       : WaitingRoutines<1>::Table(direct);
}

ShellOutcome ShellOpenWaitingForHolds(const std::string& file, const std::string& folder) {
  for (;;) {
    const ShellOutcome outcome = HostServices.ShellOpen(file, folder);
    if (!outcome.Held || !MayTryAgain(g_waiters[0].hold, file)) return outcome;
  }
}
