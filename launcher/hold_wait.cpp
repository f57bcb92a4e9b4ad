#include "hold_wait.h"

#include "crc32.h"

namespace {

// The routines HostFiles had before WaitingForHolds, which do the work.
HostFileOps g_direct;

// The file held at the moment (by the CRC-32 of its path), since when, and
// the next pause.
struct Hold {
  bool active = false;
  std::uint32_t file = 0;
  std::uint32_t since = 0;
  std::uint32_t pause = 0;
};
Hold g_hold;

std::uint32_t FileKey(const std::string& path) {
  return Crc32(path.data(), path.size());
}

// After a failure that `path` is held: pauses and answers true while the
// bound of its hold lasts, false once it is over.
bool MayTryAgain(const std::string& path) {
  const std::uint32_t key = FileKey(path);
  const std::uint32_t now = HostServices.Ticks();
  if (!g_hold.active || g_hold.file != key) g_hold = {true, key, now, FirstHoldPauseMs};
  const std::uint32_t waited = now - g_hold.since;
  if (waited >= HoldBoundMs) return false;
  const std::uint32_t left = HoldBoundMs - waited;
  HostServices.Pause(g_hold.pause < left ? g_hold.pause : left);
  if (g_hold.pause < LongestHoldPauseMs) g_hold.pause *= 2;
  return true;
}

// A success on the held file ends its hold; one on another file does not.
void GotThrough(const std::string& path) {
  if (g_hold.active && g_hold.file == FileKey(path)) g_hold.active = false;
}

// A partial or damaged output is deleted the moment its writer closed it,
// when a scanner is most likely to hold it: the delete waits the hold out
// too, so that nothing unwritten stays behind to be started by hand.
bool DeleteWaiting(const std::string& path) {
  for (;;) {
    if (g_direct.Delete(path)) {
      GotThrough(path);
      return true;
    }
    if (!g_direct.LastFailureHeld(path) || !MayTryAgain(path)) return false;
  }
}

HostFile OpenWaiting(HostFile (*open)(const std::string&), const std::string& path) {
  for (;;) {
    const HostFile file = open(path);
    if (file != kNoFile) {
      GotThrough(path);
      return file;
    }
    if (!g_direct.LastFailureHeld(path) || !MayTryAgain(path)) return kNoFile;
  }
}

}  // namespace

WaitingForHolds::WaitingForHolds() {
  g_direct = HostFiles;
  g_hold = Hold{};
  HostFiles.OpenRead = [](const std::string& path) { return OpenWaiting(g_direct.OpenRead, path); };
  HostFiles.OpenShared = [](const std::string& path) {
    return OpenWaiting(g_direct.OpenShared, path);
  };
  HostFiles.CreateTruncate = [](const std::string& path) {
    return OpenWaiting(g_direct.CreateTruncate, path);
  };
  HostFiles.Delete = DeleteWaiting;
}

WaitingForHolds::~WaitingForHolds() {
  HostFiles = g_direct;
}

ShellOutcome ShellOpenWaitingForHolds(const std::string& file, const std::string& folder) {
  for (;;) {
    const ShellOutcome outcome = HostServices.ShellOpen(file, folder);
    if (!outcome.Held || !MayTryAgain(file)) return outcome;
  }
}
