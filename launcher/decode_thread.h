// The installer's decode on a second thread, while the launch sequence
// writes the items.
//
// The decode needs only the installer item's bytes, which the program image
// holds: once they are checked against the integrity record, a thread of
// its own decodes them into Setup.exe (or finds Setup.exe current), while
// the launch sequence checks and writes the ten items as before. The
// sequence waits for it after the last item, so that the installer starts
// only when every item is staged and the decode is done.
//
// What a run reports stays what the sequence on one thread reported: the
// first failure in the order items, decode, start. An item that fails stops
// the decode at its next block and waits for it; a Setup.exe it wrote goes.
// The decode's own failure is raised only after the last item is written.
//
// Errors do not cross the threads as C++ exceptions. The decode catches
// what it raises on its own thread and keeps it as a value (class, message,
// address); Finish() raises it again on the waiting thread as the same
// class with the same message and address, so the report reads as it did.
// Both threads may raise at the same time: the launcher's exception runtime
// (cxx_runtime.cpp) keeps the exception globals per thread and really locks
// the unwinder's and the allocator's mutexes.
#pragma once

#include <cstdint>
#include <string>

#include "host.h"
#include "host_files.h"
#include "payload.h"

// The host's threads: a table of plain functions, like HostServices. The
// product's are Win32 threads (host_threads_win32.cpp); the native tests
// define their own. A thread's routine has Win32's own form, so that the
// product's threads start it as it is.
#ifdef _WIN32
#define QUARVEL_THREAD_ROUTINE __stdcall
#else
#define QUARVEL_THREAD_ROUTINE
#endif
using HostThreadRoutine = unsigned long(QUARVEL_THREAD_ROUTINE*)(void* arg);
struct HostThreadOps {
  // Runs routine(arg) on a new thread and answers a handle of it, or null
  // when the host gives no thread (the caller then does the work itself).
  void* (*Start)(HostThreadRoutine routine, void* arg);
  // Waits for the thread to end and releases its handle.
  void (*Join)(void* thread);
};
extern const HostThreadOps HostThreads;

// One decode of the installer on its own thread. The caller sets the
// compress module's InFileName, OutFileName and DecompressWantsCrc before
// Start and reads DecompressedSize and DecompressedCrc after Finish; in
// between, the module belongs to the decode.
class InstallerDecode {
 public:
  InstallerDecode() = default;
  // Stops a decode that still runs and waits for it; a Setup.exe it wrote
  // is deleted: the way out of a failure of the items. Raises nothing.
  ~InstallerDecode();
  InstallerDecode(const InstallerDecode&) = delete;
  InstallerDecode& operator=(const InstallerDecode&) = delete;

  // Looks the installer item up and checks it against `expected` (null:
  // nothing to check) and, when it is sound, starts its decode on a thread
  // through `files`. Raises nothing: when the item is missing or damaged
  // the sequence meets that in its turn; when no thread could be had, the
  // decode runs in Finish().
  void Start(const KitRecordItem* expected, const HostFileOps& files);
  // Whether the installer item was found sound: the decode takes it from
  // the program.
  bool Checked() const { return checked_; }

  // Waits for the decode (or runs it, without a thread) and raises its
  // failure, if it had one; answers whether it wrote Setup.exe (false: the
  // file held the decode already).
  bool Finish();

 private:
  // What the decode ended in.
  enum class Outcome { Unknown, Decoded, Raised, OutOfMemory };

  static unsigned long QUARVEL_THREAD_ROUTINE RunOnThread(void* self);
  void Decode();
  void Join();

  void* thread_ = nullptr;
  bool checked_ = false;  // item_ is held, checked, and the decode's input
  PayloadBlock item_;
  HostFileOps files_{};
  bool wrote_ = false;
  Outcome outcome_ = Outcome::Unknown;
  // The error raised on the decode's thread, with Outcome::Raised.
  const char* className_ = nullptr;
  std::string message_;
  const void* address_ = nullptr;
};
