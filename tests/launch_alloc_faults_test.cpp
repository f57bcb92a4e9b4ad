// A launcher run with each of its operator new calls failing in turn.
//
// The extraction takes nothing from the decoder's heap (launch_fault_matrix_
// test fails that heap); what it allocates are its strings: the paths, the
// messages, the texts of the host. Any of those allocations may fail, and the
// product then shows the out-of-memory report. Whichever fails, the run must
// end with std::bad_alloc, leave the items before the one in work complete
// and those after as they were, keep no file open, no payload item held and
// no heap block, start nothing, and the next run must succeed.
//
// The fake host's own bookkeeping (host_calls::Bookkeeping) is kept out of
// the count, so that every failure counted is one the launcher's code meets.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "counted_new.h"
#include "fake_host.h"
#include "host_calls.h"
#include "launch_sequence.h"
#include "payload.h"
#include "same_bytes.h"
#include "temp_dir.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using host_calls::g_journal;
using host_calls::Op;

// The item a call belongs to: 1 to 10 while that item is extracted (the
// first lookup is the one of the integrity record, which this kit lacks),
// 11 from the decode on (only the decoder opens a file for reading).
constexpr int kDecodeStage = 11;
constexpr int kMaxCalls = 1024;

int Stage() {
  if (g_journal.Calls(Op::OpenRead) > 0) return kDecodeStage;
  return std::max(0, g_journal.Calls(Op::FindPayload) - 1);
}

// The census: the stage of each counted call.
std::array<int, kMaxCalls> g_stageOf{};

void NoteStage(int call) {
  if (call <= kMaxCalls) g_stageOf[static_cast<std::size_t>(call - 1)] = Stage();
}

// What a file of the staging folder may hold after a run; each held older
// bytes before it.
enum class State {
  Old,
  Complete,
  Prefix,    // old, or any beginning of its content up to all of it
  NotBegun,  // Setup.exe: old, gone or complete, but never a part
};

class LaunchAllocFaults : public ::testing::Test {
 protected:
  static constexpr std::size_t kFiles = PayloadTable.size() + 1;  // the items, Setup.exe

  void SetUp() override {
    host_.AddKit(SampleRecords(70000), 100);
    counted_new::g_counter.onCall = NoteStage;
    counted_new::g_counter.exempt = host_calls::InBookkeeping;
  }
  void TearDown() override {
    counted_new::g_counter.onCall = nullptr;
    counted_new::g_counter.exempt = nullptr;
  }

  std::string Path(std::size_t f) const { return Posix(host_.StagedFile(f)); }
  static Bytes Old(std::size_t f) {
    const std::string text = "left from an earlier run, file " + std::to_string(f);
    return Bytes(text.begin(), text.end());
  }

  // One run with call `failAt` of operator new failing (0: none); answers
  // the number of calls counted.
  int Run(int failAt, const std::array<State, kFiles>& files) {
    fs::create_directories(Posix(host_.StagingFolder()));
    for (std::size_t f = 0; f < kFiles; ++f) WriteFile(Path(f), Old(f));
    host_calls::Arm();
    host_.ClearRecords();
    bool outOfMemory = false;
    counted_new::Start(failAt);
    try {
      RunLaunchSequence();
    } catch (const std::bad_alloc&) {
      outOfMemory = true;
    }
    counted_new::Stop();

    EXPECT_EQ(outOfMemory, failAt != 0);
    for (std::size_t f = 0; f < kFiles; ++f) {
      const std::optional<Bytes> now = ReadFile(Path(f));
      const Bytes& full = host_.StagedContent(f);
      switch (files[f]) {
        case State::Old:
          EXPECT_TRUE(SameBytes(now, Old(f))) << Path(f) << " is not old";
          break;
        case State::Complete:
          EXPECT_TRUE(SameBytes(now, full)) << Path(f) << " is not complete";
          break;
        case State::Prefix:
          EXPECT_TRUE(now == Old(f) || (now && SameBytes(*now, Head(full, now->size()))))
              << Path(f) << " is neither old nor a beginning of its content ("
              << (now ? ByteDifference(*now, Head(full, now->size())) : "gone") << ")";
          break;
        case State::NotBegun:
          EXPECT_TRUE(!now || now == Old(f) || now == full)
              << Path(f) << " is not old, gone or complete ("
              << (now ? ByteDifference(*now, full) : "gone") << ")";
          break;
      }
    }
    EXPECT_TRUE(g_journal.open.empty())
        << g_journal.open.size() << " file(s) left open, "
        << (g_journal.open.empty() ? "" : g_journal.open.begin()->second);
    EXPECT_EQ(host_.found, host_.freed) << "payload items not released";
    EXPECT_TRUE(g_journal.live.empty()) << g_journal.live.size() << " heap block(s) left";
    if (failAt == 0) {
      EXPECT_EQ(host_.shellCalls.size(), 1u);
    } else {
      EXPECT_TRUE(host_.shellCalls.empty())
          << "started after a failure: " << host_.shellCalls.front().first;
    }
    return counted_new::g_counter.calls;
  }

  static std::array<State, kFiles> AllComplete() {
    std::array<State, kFiles> files;
    files.fill(State::Complete);
    return files;
  }

  // In memory where there is a /dev/shm: over a hundred runs rewrite the
  // same files.
  FakeHost host_{TempDir::Where::PreferMemory};
};

TEST_F(LaunchAllocFaults, EveryAllocationOfARunFailingInTurn) {
  const int calls = Run(0, AllComplete());
  const std::array<int, kMaxCalls> census = g_stageOf;
  ASSERT_GT(calls, 10);
  ASSERT_LE(calls, kMaxCalls);

  for (int call = 1; call <= calls; ++call) {
    const int stage = census[static_cast<std::size_t>(call - 1)];
    SCOPED_TRACE("allocation " + std::to_string(call) + " fails, item " + std::to_string(stage));
    std::array<State, kFiles> files{};
    for (std::size_t f = 0; f < kFiles; ++f) {
      const int item = static_cast<int>(f) + 1;
      files[f] = item < stage ? State::Complete : item == stage ? State::Prefix : State::Old;
    }
    if (stage == kDecodeStage) files[kFiles - 1] = State::NotBegun;
    Run(call, files);
    SCOPED_TRACE("the next run");
    Run(0, AllComplete());
  }
}

}  // namespace
