// The host's threads on Win32: plain CreateThread threads. Nothing of the C
// or C++ runtime's thread support is used: the launcher's threads keep no
// thread-local data, and its exception runtime (cxx_runtime.cpp) tells the
// threads apart by their ids.
#include <windows.h>

#include "decode_thread.h"

namespace {

DWORD WINAPI RunThreadJob(LPVOID job) {
  HostThreadJob& work = *static_cast<HostThreadJob*>(job);
  work.Run(work);
  return 0;
}

void* Win32StartThread(HostThreadJob& job) {
  return CreateThread(nullptr, 0, RunThreadJob, &job, 0, nullptr);
}

void Win32JoinThread(void* thread) {
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
}

}  // namespace

HostThreadOps HostThreads = {Win32StartThread, Win32JoinThread};
