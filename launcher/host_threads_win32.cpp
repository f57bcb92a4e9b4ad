// The host's threads on Win32: plain CreateThread threads. Nothing of the C
// or C++ runtime's thread support is used: the launcher's threads keep no
// thread-local data, and its exception runtime (cxx_runtime.cpp) tells the
// threads apart by their ids.
#include <windows.h>

#include "decode_thread.h"

namespace {

void* Win32StartThread(HostThreadRoutine routine, void* arg) {
  return CreateThread(nullptr, 0, routine, arg, 0, nullptr);
}

void Win32JoinThread(void* thread) {
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
}

}  // namespace

const HostThreadOps HostThreads = {Win32StartThread, Win32JoinThread};
