// A launcher run, from its entry to its exit code, with its operator new
// calls failing: each one in turn, and every one from the n-th on (memory
// that has run out for good), for every n of a run.
//
// The extraction takes nothing from the decoder's heap (launch_fault_matrix_
// test fails that heap); what it allocates are its strings: the paths, the
// messages, the texts of the host. Whichever allocation fails, the run must
// end with exit code 1 and exactly one report, the out-of-memory one: the
// report is made without allocating, so that memory that is still short
// when it is made does not turn it into std::terminate. The items before the
// one in work are complete and those after it as they were, no file is left
// open, no payload item held and no heap block, nothing is started, and the
// next run succeeds. Each on a launcher with the integrity record and on
// one built with --no-record, and with the installer's decode on a thread
// of its own (fake_host.h's ways of running it) or without one: a failure
// of the items leaves no Setup.exe of the run behind.
//
// The fake host's own bookkeeping (host_calls::Bookkeeping) is kept out of
// the count, so that every failure counted is one the launcher's code meets.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "counted_new.h"
#include "fake_host.h"
#include "host_calls.h"
#include "launcher_main.h"
#include "payload.h"
#include "same_bytes.h"
#include "temp_dir.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using host_calls::g_journal;

constexpr int kMaxCalls = 1024;
const std::string kOutOfMemoryReport =
    "Exception Exception in Modul Setup_Quarvel.exe bei 00000000.\nZu wenig Arbeitsspeicher.";

// The census: the stage (fake_host.h) of each counted call, from the host
// calls made before it.
std::array<int, kMaxCalls> g_stageOf{};
const FakeHost* g_host = nullptr;

void NoteStage(int call) {
  if (call > kMaxCalls) return;
  const host_calls::Locked lock(host_calls::g_mutex);
  const host_calls::Bookkeeping quiet;  // its own allocations are not the launcher's
  // Once the decode's thread is joined, the sequence is at the decode.
  const int stage = SequenceStage(g_journal.trace);
  g_stageOf[static_cast<std::size_t>(call - 1)] =
      g_host->threadsJoined > 0 && stage < kDecodeStage ? kDecodeStage : stage;
}

// What a file of the staging folder may hold after a run; each held older
// bytes before it.
enum class State {
  Old,
  Complete,
  Prefix,    // old, or any beginning of its content up to all of it
  NotBegun,  // Setup.exe: old, gone or complete, but never a part
  OldOrGone,
};

class LaunchAllocFaults : public ::testing::TestWithParam<LauncherRun> {
 protected:
  static constexpr std::size_t kFiles = PayloadTable.size() + 1;  // the items, Setup.exe

  void SetUp() override {
    host_.AddKit(SampleRecords(70000), 100, std::get<0>(GetParam()));
    host_.threads = std::get<1>(GetParam());
    g_host = &host_;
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

  // One run with call `failAt` of operator new failing (0: none), and with
  // `onward` every call after it; answers the number of calls counted.
  int Run(int failAt, bool onward, const std::array<State, kFiles>& files) {
    fs::create_directories(Posix(host_.StagingFolder()));
    for (std::size_t f = 0; f < kFiles; ++f) WriteFile(Path(f), Old(f));
    host_calls::Arm();
    host_.ClearRecords();
    int exitCode = -1;
    counted_new::Start(failAt, onward);
    try {
      exitCode = LauncherMain();
    } catch (...) {
      counted_new::Stop();
      ADD_FAILURE() << "an exception left the launcher's entry";
    }
    counted_new::Stop();

    if (failAt == 0) {
      EXPECT_EQ(exitCode, 0);
      EXPECT_TRUE(host_.reports.empty()) << host_.reports.front();
    } else {
      EXPECT_EQ(exitCode, 1);
      EXPECT_EQ(host_.reports, std::vector<std::string>{kOutOfMemoryReport});
    }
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
        case State::OldOrGone:
          EXPECT_TRUE(!now || now == Old(f)) << Path(f) << " was written and stays";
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

  // In memory where there is a /dev/shm: hundreds of runs rewrite the same
  // files.
  FakeHost host_{TempDir::Where::PreferMemory};
};

TEST_P(LaunchAllocFaults, EveryAllocationOfARunFailingInTurnAndFromItOn) {
  const int calls = Run(0, false, AllComplete());
  const std::array<int, kMaxCalls> census = g_stageOf;
  ASSERT_GT(calls, 10);
  ASSERT_LE(calls, kMaxCalls);

  for (const bool onward : {false, true}) {
    for (int call = 1; call <= calls; ++call) {
      // A failure before the first item is one of the first item's.
      const int stage = census[static_cast<std::size_t>(call - 1)] == kEarlyDecodeStage
                            ? 0
                            : census[static_cast<std::size_t>(call - 1)];
      SCOPED_TRACE("allocation " + std::to_string(call) + (onward ? " and all after it" : "") +
                   " fail, stage " + std::to_string(stage));
      // The items before the one in work complete, it a part, the rest old.
      std::array<State, kFiles> files{};
      for (std::size_t f = 0; f < kFiles; ++f) {
        const int item = static_cast<int>(f);
        files[f] = item < stage ? State::Complete : item == stage ? State::Prefix : State::Old;
      }
      files[kFiles - 1] = stage >= kDecodeStage ? State::NotBegun : State::OldOrGone;
      Run(call, onward, files);
      SCOPED_TRACE("the next run");
      Run(0, false, AllComplete());
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Launchers, LaunchAllocFaults, EveryLauncherRun(), LauncherRunName);

}  // namespace
