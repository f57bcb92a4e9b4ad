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
// Zero until a table is made: kept out of the program file, as .bss.
[[gnu::section(".bss")]] Waiter g_waiters[HoldWaiterCount];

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

[[gnu::noinline]] HostFile OpenWaiting(Waiter& waiter, HostFile (*open)(const std::string&),
                                       const std::string& path) {
  for (;;) {
    const HostFile file = open(path);
    if (file != kNoFile) {
      GotThrough(waiter.hold, path);
      return file;
    }
    if (!waiter.direct.LastFailureHeld(path) || !MayTryAgain(waiter.hold, path)) return kNoFile;
  }
}

// A partial or damaged output is deleted the moment its writer closed it,
// when a scanner is most likely to hold it: the delete waits the hold out
// too, so that nothing unwritten stays behind to be started by hand.
[[gnu::noinline]] bool DeleteWaiting(Waiter& waiter, const std::string& path) {
  for (;;) {
    if (waiter.direct.Delete(path)) {
      GotThrough(waiter.hold, path);
      return true;
    }
    if (!waiter.direct.LastFailureHeld(path) || !MayTryAgain(waiter.hold, path)) return false;
  }
}

// The routines of waiter W: plain functions, as the table holds them, each
// passing on with the state of its own waiter.
template <int W>
struct WaitingRoutines {
  static HostFile OpenShared(const std::string& path) {
    return OpenWaiting(g_waiters[W], g_waiters[W].direct.OpenShared, path);
  }
  static HostFile CreateTruncate(const std::string& path) {
    return OpenWaiting(g_waiters[W], g_waiters[W].direct.CreateTruncate, path);
  }
  static bool Delete(const std::string& path) { return DeleteWaiting(g_waiters[W], path); }
};

template <int W>
HostFileOps TableOf(HostFileOps files) {
  files.OpenShared = WaitingRoutines<W>::OpenShared;
  files.CreateTruncate = WaitingRoutines<W>::CreateTruncate;
  files.Delete = WaitingRoutines<W>::Delete;
  return files;
}

static_assert(HoldWaiterCount == 2, "one set of routines per waiter");

}  // namespace

HostFileOps HoldWaitingFiles(HoldWaiter waiter, const HostFileOps& direct) {
  const int w = static_cast<int>(waiter);
  g_waiters[w] = Waiter{direct, Hold{}};
  return w == 0 ? TableOf<0>(direct) : TableOf<1>(direct);
}

ShellOutcome ShellOpenWaitingForHolds(const std::string& file, const std::string& folder) {
  for (;;) {
    const ShellOutcome outcome = HostServices.ShellOpen(file, folder);
    if (!outcome.Held || !MayTryAgain(g_waiters[0].hold, file)) return outcome;
  }
}
