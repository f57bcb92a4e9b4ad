// The host's file routines and the heap, wrapped for tests: every call
// recorded, any one call made to fail, and the paths the code under test
// names mapped onto the test machine.
//
// A Wrapped object installs tables in HostFiles and Heap that pass each call
// on to a backend (the platform's files and the system heap, unless a test
// names others, such as the fuzz checks' in-memory files) and keep
// g_journal: every call in order with its size and result, the handles open
// and the blocks held. An Injection makes the n-th call of one operation fail
// or move fewer bytes than asked, so that a test can take the census of a
// clean run and then make each call fail in turn. The fake launcher host
// (fake_host.h) counts its own services into the same journal.
//
// The bookkeeping allocates; it runs inside a Bookkeeping scope, so that a
// test that counts operator new can leave it out.
//
// The launcher may call from two threads at once: the journal is kept under
// one lock, and each call is counted by the role of its thread (the launch
// sequence's, or the decode's on the thread the fake host started), so that
// "the n-th write of the decode" is the same call in every run, however the
// two threads interleave.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "heap.h"
#include "host_files.h"

namespace host_calls {

enum class Op {
  OpenRead,
  CreateTruncate,
  Read,
  Write,
  Flush,
  Close,
  Delete,
  GetMem,
  FreeMem,
  // The launcher's host services, as the fake host counts them.
  FindPayload,
  ForceDirectories,
  ShellOpen,
  // Reading a staged file to compare it, and its size.
  OpenShared,
  Size,
  // The staging folder looked at on a handle, and made private.
  InspectFolder,
  MakeFolder
};
inline constexpr int kOps = 16;
inline constexpr const char* kOpNames[kOps] = {"OpenRead",
                                               "CreateTruncate",
                                               "Read",
                                               "Write",
                                               "Flush",
                                               "Close",
                                               "Delete",
                                               "GetMem",
                                               "FreeMem",
                                               "FindPayload",
                                               "ForceDirectories",
                                               "ShellOpen",
                                               "OpenShared",
                                               "Size",
                                               "InspectFolder",
                                               "MakeFolder"};
inline const char* OpName(Op op) {
  return kOpNames[static_cast<int>(op)];
}

enum class Fault {
  Fail,      // the call reports failure (and does nothing)
  Short,     // a read or write moves half the bytes asked for
  OneShort,  // a read or write moves one byte fewer than asked
  Held,      // an open, create, delete or shell start fails because another holds the file
};

// The thread a call is made on: the launch sequence's (the test's own), or
// the decode's, which the fake host runs its thread jobs as.
inline constexpr int kSequenceRole = 0;
inline constexpr int kDecodeRole = 1;
inline constexpr int kRoles = 2;
inline thread_local int t_role = kSequenceRole;

struct Injection {
  Op op;
  int call;  // 1-based position among the calls of `op` of its role in one run
  Fault fault;
  int times = 1;  // the calls `call` to `call + times - 1` all meet the fault
  int role = kSequenceRole;
};

inline std::string Describe(const Injection& i) {
  static const char* const kFaults[] = {" fails", " moves half", " moves one byte less",
                                        " finds the file held"};
  return std::string(i.role == kDecodeRole ? "the decode's " : "") + OpName(i.op) + " call " +
         std::to_string(i.call) +
         (i.times > 1 ? " and the " + std::to_string(i.times - 1) + " after it" : "") +
         kFaults[static_cast<int>(i.fault)];
}

// One call as the journal keeps it.
struct Call {
  Op op;
  std::int64_t size = 0;    // bytes asked of a read or write; the block's size for the heap
  std::int64_t result = 0;  // bytes a read or write moved, or -1
  int role = kSequenceRole;
  bool operator==(const Call&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const Call& c) {
  return out << OpName(c.op) << " " << c.size << " -> " << c.result;
}

inline thread_local int g_bookkeeping = 0;

// The lock of the journal, the fake host's records and its clock.
inline std::recursive_mutex g_mutex;
using Locked = std::lock_guard<std::recursive_mutex>;

// Marks the test's own bookkeeping while it lasts.
class Bookkeeping {
 public:
  Bookkeeping() { ++g_bookkeeping; }
  ~Bookkeeping() { --g_bookkeeping; }
  Bookkeeping(const Bookkeeping&) = delete;
  Bookkeeping& operator=(const Bookkeeping&) = delete;
};

inline bool InBookkeeping() {
  return g_bookkeeping > 0;
}

// One run's record of the calls made, the handles open and the blocks held.
struct Journal {
  std::array<int, kOps> calls{};  // of both roles
  std::array<std::array<int, kOps>, kRoles> roleCalls{};
  std::vector<Injection> injections;
  std::vector<Call> trace;               // every call, in order
  std::map<HostFile, std::string> open;  // handle -> the path it was opened by
  std::map<HostFile, bool> writable;     // handle -> opened by CreateTruncate
  std::array<bool, kRoles> lastHeld{};   // per role: its last open, create or delete failed as held
  std::map<void*, std::size_t> live;     // block -> size
  std::size_t liveBytes = 0, peakBytes = 0;
  int strayFrees = 0;   // frees of blocks not handed out (or twice)
  int strayCloses = 0;  // closes of handles not open (or twice)

  int Calls(Op op) const { return calls[static_cast<std::size_t>(op)]; }
  int Calls(Op op, int role) const {
    return roleCalls[static_cast<std::size_t>(role)][static_cast<std::size_t>(op)];
  }

  // The sizes of the calls of `op`, in order.
  std::vector<std::int64_t> Sizes(Op op) const {
    std::vector<std::int64_t> sizes;
    for (const Call& c : trace) {
      if (c.op == op) sizes.push_back(c.size);
    }
    return sizes;
  }
  // The size of call `call` (1-based) of `op` of `role`.
  std::int64_t SizeOf(Op op, int call, int role = kSequenceRole) const {
    for (const Call& c : trace) {
      if (c.op == op && c.role == role && --call == 0) return c.size;
    }
    return -1;
  }

  // Whether `call` of `op` moved enough bytes that moving fewer means
  // something: only reads and writes of two bytes or more can fall short.
  bool CanFallShort(Op op, int call, int role = kSequenceRole) const {
    return (op == Op::Read || op == Op::Write) && SizeOf(op, call, role) >= 2;
  }

  // Records a call of `op` and tells the fault injected into it, if any.
  std::optional<Fault> Hit(Op op, std::int64_t size = 0) {
    const Locked lock(g_mutex);
    const Bookkeeping quiet;
    trace.push_back({op, size, 0, t_role});
    ++calls[static_cast<std::size_t>(op)];
    const int n = ++roleCalls[static_cast<std::size_t>(t_role)][static_cast<std::size_t>(op)];
    for (const Injection& i : injections) {
      if (i.op == op && i.role == t_role && i.call <= n && n < i.call + i.times) return i.fault;
    }
    return std::nullopt;
  }
};

inline Journal g_journal;

// Starts a fresh journal whose run meets the faults of `injections`.
inline void Arm(std::vector<Injection> injections = {}) {
  const Locked lock(g_mutex);
  const Bookkeeping quiet;
  g_journal = Journal{};
  g_journal.injections = std::move(injections);
}

// What the wrapped tables pass the calls on to.
struct Backends {
  HostFileOps files = PlatformFiles;
  HeapOps heap = SystemHeap;
  // Turns the paths the code under test names into the backend's (the
  // launcher names Windows paths); the identity when null.
  std::string (*mapPath)(const std::string&) = nullptr;
};

inline Backends g_backends;

namespace detail {

inline std::string Mapped(const std::string& path) {
  return g_backends.mapPath ? g_backends.mapPath(path) : path;
}

// Records the outcome of an open or create of `path`, whose fault, if any,
// was `fault`; a backend's failure counts as held when the backend says so.
inline HostFile Opened(std::optional<Fault> fault, HostFile (*open)(const std::string&),
                       const std::string& path, bool writable) {
  g_journal.lastHeld[t_role] = fault == Fault::Held;
  if (fault) return kNoFile;
  const HostFile file = open(Mapped(path));
  if (file == kNoFile) {
    g_journal.lastHeld[t_role] = g_backends.files.LastFailureHeld(Mapped(path));
    return kNoFile;
  }
  g_journal.open[file] = path;
  g_journal.writable[file] = writable;
  return file;
}

inline std::int32_t Asked(std::int32_t count, std::optional<Fault> fault) {
  if (fault == Fault::Short) return count / 2;
  if (fault == Fault::OneShort) return count - 1;
  return count;
}

template <class Buffer>
std::int32_t Move(Op op, std::int32_t (*move)(HostFile, Buffer, std::int32_t), HostFile file,
                  Buffer buffer, std::int32_t count) {
  const Locked lock(g_mutex);
  const std::optional<Fault> fault = g_journal.Hit(op, count);
  const std::size_t at = g_journal.trace.size() - 1;
  const std::int32_t moved = fault == Fault::Fail ? -1 : move(file, buffer, Asked(count, fault));
  g_journal.trace[at].result = moved;
  return moved;
}

}  // namespace detail

inline constexpr HostFileOps kWrappedFiles = {
    [](const std::string& path) -> HostFile {
      const Locked lock(g_mutex);
      const Bookkeeping quiet;
      return detail::Opened(g_journal.Hit(Op::OpenRead), g_backends.files.OpenRead, path, false);
    },
    [](const std::string& path) -> HostFile {
      const Locked lock(g_mutex);
      const Bookkeeping quiet;
      return detail::Opened(g_journal.Hit(Op::CreateTruncate), g_backends.files.CreateTruncate,
                            path, true);
    },
    [](HostFile file, void* buffer, std::int32_t count) {
      return detail::Move(Op::Read, g_backends.files.Read, file, buffer, count);
    },
    [](HostFile file, const void* buffer, std::int32_t count) {
      return detail::Move(Op::Write, g_backends.files.Write, file, buffer, count);
    },
    [](HostFile file) {
      const Locked lock(g_mutex);
      if (g_journal.Hit(Op::Flush)) return false;
      return g_backends.files.Flush(file);
    },
    // A failing close still gives the handle back: what is checked is that
    // the code under test neither stumbles over the report nor closes twice.
    // Its size is 1 for a file opened for writing, 0 for one read.
    [](HostFile file) {
      const Locked lock(g_mutex);
      const Bookkeeping quiet;
      const auto writable = g_journal.writable.find(file);
      const bool wrote = writable != g_journal.writable.end() && writable->second;
      const bool failed = g_journal.Hit(Op::Close, wrote ? 1 : 0).has_value();
      if (writable != g_journal.writable.end()) g_journal.writable.erase(writable);
      if (g_journal.open.erase(file) != 1) {
        ++g_journal.strayCloses;
        return false;
      }
      return g_backends.files.Close(file) && !failed;
    },
    [](const std::string& path) {
      const Locked lock(g_mutex);
      const Bookkeeping quiet;
      const std::optional<Fault> fault = g_journal.Hit(Op::Delete);
      g_journal.lastHeld[t_role] = fault == Fault::Held;
      if (fault) return false;
      if (g_backends.files.Delete(detail::Mapped(path))) return true;
      g_journal.lastHeld[t_role] = g_backends.files.LastFailureHeld(detail::Mapped(path));
      return false;
    },
    [](const std::string& path) -> HostFile {
      const Locked lock(g_mutex);
      const Bookkeeping quiet;
      return detail::Opened(g_journal.Hit(Op::OpenShared), g_backends.files.OpenShared, path,
                            false);
    },
    [](HostFile file) -> std::int64_t {
      const Locked lock(g_mutex);
      if (g_journal.Hit(Op::Size)) return -1;
      return g_backends.files.Size(file);
    },
    [](const std::string&) {
      const Locked lock(g_mutex);
      return g_journal.lastHeld[t_role];
    },
};

// A failing release still releases (so that the sanitizers stay quiet about
// the test itself) but reports the failure.
inline constexpr HeapOps kWrappedHeap = {
    [](std::size_t size) -> void* {
      const Locked lock(g_mutex);
      const Bookkeeping quiet;
      if (g_journal.Hit(Op::GetMem, static_cast<std::int64_t>(size))) return nullptr;
      void* block = g_backends.heap.GetMem(size);
      if (block) {
        g_journal.live[block] = size;
        g_journal.liveBytes += size;
        g_journal.peakBytes = std::max(g_journal.peakBytes, g_journal.liveBytes);
      }
      return block;
    },
    [](void* block) {
      if (!block) return true;
      const Locked lock(g_mutex);
      const Bookkeeping quiet;
      const auto it = g_journal.live.find(block);
      const std::size_t size = it == g_journal.live.end() ? 0 : it->second;
      const bool failed = g_journal.Hit(Op::FreeMem, static_cast<std::int64_t>(size)).has_value();
      if (it == g_journal.live.end()) {
        ++g_journal.strayFrees;
        return false;
      }
      g_journal.live.erase(it);
      g_journal.liveBytes -= size;
      return g_backends.heap.FreeMem(block) && !failed;
    },
};

// Installs the wrapped tables over `backends`, with a fresh journal, for its
// lifetime.
class Wrapped {
 public:
  explicit Wrapped(const Backends& backends = {})
      : savedFiles_(HostFiles), savedHeap_(Heap), savedBackends_(g_backends) {
    g_backends = backends;
    HostFiles = kWrappedFiles;
    Heap = kWrappedHeap;
    Arm();
  }
  ~Wrapped() {
    HostFiles = savedFiles_;
    Heap = savedHeap_;
    g_backends = savedBackends_;
  }
  Wrapped(const Wrapped&) = delete;
  Wrapped& operator=(const Wrapped&) = delete;

 private:
  HostFileOps savedFiles_;
  HeapOps savedHeap_;
  Backends savedBackends_;
};

}  // namespace host_calls
