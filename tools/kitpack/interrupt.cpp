#include "interrupt.h"

#include <atomic>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "host_fs.h"
#else
#include <signal.h>
#include <unistd.h>
#endif

namespace {

// The path in the form the handler hands to the system, ready before the
// handler can see it: a handler may only read it, not convert or allocate.
#ifdef _WIN32
using NativeString = std::wstring;
using NativeChar = wchar_t;
#else
using NativeString = std::string;
using NativeChar = char;
#endif
NativeString guarded;
std::atomic<const NativeChar*> current{nullptr};

#ifdef _WIN32
BOOL WINAPI OnConsoleControl(DWORD) {
  if (const wchar_t* path = current.exchange(nullptr)) DeleteFileW(path);
  return FALSE;  // the next handler, in the end the default one, ends the process
}
#else
void OnSignal(int signal) {
  if (const char* path = current.exchange(nullptr)) unlink(path);
  // Ended by the signal itself, so that the caller sees why.
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signal, &action, nullptr);
  raise(signal);
}
#endif

}  // namespace

void InstallInterruptHandlers() {
#ifdef _WIN32
  SetConsoleCtrlHandler(OnConsoleControl, TRUE);
#else
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction old {};
    sigaction(signal, nullptr, &old);
    // A hangup the caller ignores (nohup) stays ignored. SIGINT does not:
    // a shell without job control starts background commands with it
    // ignored, and `kill -INT` of such a kitpack is meant to stop it.
    if (signal == SIGHUP && old.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
  }
#endif
}

RemovedOnInterrupt::RemovedOnInterrupt(const std::string& path) {
#ifdef _WIN32
  guarded = NativePath(path);
#else
  guarded = path;
#endif
  current.store(guarded.c_str());
}

RemovedOnInterrupt::~RemovedOnInterrupt() {
  current.store(nullptr);
}
