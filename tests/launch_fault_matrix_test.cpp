// Fault injection across a whole launcher run: the extraction of the ten
// items, the decoding of the installer and its start.
//
// The launcher runs on the fake host (fake_host.h: payload in memory, its
// Windows paths mapped onto a temporary folder, real files) whose file
// routines, heap, payload lookup, folder creation and shell start all go
// through the counting and failing wrapper of host_calls.h. A clean run takes
// the census; then every call of every operation fails in turn. Each run must
// raise what that failure calls for, leave the eleven files as the failure
// says (older files untouched, items written before it complete, the failed
// item with what was written, the installer deleted after a failed decode),
// release every handle, payload item and heap block, start the installer
// only after a complete decode, and let the next run succeed.
//
// Every case runs on a launcher as kitpack build makes it (with the
// integrity record, whose checks add lookups of their own) and on one built
// with --no-record (a record that says to check nothing); and with the
// installer's decode on a thread of its own (a real one, or run whole before
// the first item or after the last, the two ends of what a real one may
// do), or on the launch sequence's thread when the host gives none. The
// calls of each thread fail in turn; a failure of the items leaves no
// Setup.exe of the run behind.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "compress.h"
#include "decompress_expectations.h"
#include "fake_host.h"
#include "host_calls.h"
#include "launch_sequence.h"
#include "lzh.h"
#include "payload.h"
#include "same_bytes.h"
#include "temp_dir.h"
#include "test_support.h"

using namespace host_calls;

namespace {

namespace fs = std::filesystem;

// What one of the eleven files holds after a run; every file holds "old"
// before it.
enum class State { Old, New, Partial, Gone, OldOrGone };

struct Expect {
  std::string className;  // empty: the run succeeds and starts the installer
  std::string message;
  std::vector<State> files;  // the ten items in table order, then Setup.exe
  std::size_t partialSize = 0;
};

const Bytes kOld = {'o', 'l', 'd'};

class LaunchFaultMatrix : public ::testing::TestWithParam<std::tuple<RecordKind, ThreadMode>> {
 protected:
  void SetUp() override {
    host_.AddKit(SampleText(70000, 3), 700, Record());
    host_.threads = Threads();
  }
  static RecordKind Record() { return std::get<0>(GetParam()); }
  static ThreadMode Threads() { return std::get<1>(GetParam()); }

  static constexpr std::size_t kFiles = PayloadTable.size() + 1;  // the items, Setup.exe

  // Every file of an earlier run in place, each holding "old".
  void Prepare() {
    fs::create_directories(Posix(host_.StagingFolder()));
    for (std::size_t f = 0; f < kFiles; ++f) WriteFile(Posix(host_.StagedFile(f)), kOld);
  }

  void Run(const std::vector<Injection>& injections, const Expect& expect) {
    Arm(injections);
    host_.ClearRecords();
    std::string className, message;
    try {
      RunLaunchSequence();
    } catch (const Exception& e) {
      className = e.ClassName();
      message = e.Message();
    }
    EXPECT_EQ(className, expect.className);
    EXPECT_EQ(message, expect.message);
    if (expect.className.empty()) {
      ASSERT_EQ(host_.shellCalls.size(), 1u);
      EXPECT_EQ(host_.shellCalls[0].first, host_.StagedFile(PayloadTable.size()));
    } else {
      EXPECT_TRUE(host_.shellCalls.empty()) << "an installer was started after an error";
    }
    for (std::size_t f = 0; f < expect.files.size(); ++f) {
      const std::string path = host_.StagedFile(f);
      const std::optional<Bytes> bytes = ReadFile(Posix(path));
      const Bytes& want = host_.StagedContent(f);
      switch (expect.files[f]) {
        case State::Old:
          EXPECT_TRUE(SameBytes(bytes, kOld)) << path << " was touched";
          break;
        case State::New:
          EXPECT_TRUE(SameBytes(bytes, want)) << path << " is not complete";
          break;
        case State::Partial:
          EXPECT_TRUE(SameBytes(bytes, Head(want, expect.partialSize)))
              << path << " does not hold what was written";
          break;
        case State::Gone:
          EXPECT_FALSE(bytes.has_value()) << path << " stays";
          break;
        case State::OldOrGone:
          EXPECT_TRUE(!bytes || SameBytes(bytes, kOld)) << path << " was written and stays";
          break;
      }
    }
    EXPECT_TRUE(g_journal.open.empty()) << g_journal.open.size() << " file(s) left open";
    EXPECT_EQ(host_.found, host_.freed) << "payload items not released";
    EXPECT_TRUE(g_journal.live.empty()) << g_journal.live.size() << " heap block(s) left";
    EXPECT_EQ(g_journal.strayFrees, 0);
    EXPECT_EQ(g_journal.strayCloses, 0);
  }

  static Expect Success() { return {"", "", std::vector<State>(kFiles, State::New)}; }

  // The files before `failed` complete, the one at `failed` in `state`, the
  // rest as they were.
  static std::vector<State> Files(std::size_t failed, State state) {
    std::vector<State> files(kFiles, State::Old);
    for (std::size_t f = 0; f < failed; ++f) files[f] = State::New;
    if (failed < files.size()) files[failed] = state;
    return files;
  }
  // The same after an item failed: the decode that ran beside the items
  // may have written Setup.exe, which then goes.
  static std::vector<State> ItemFailed(std::size_t failed, State state) {
    std::vector<State> files = Files(failed, state);
    const State setup[] = {State::OldOrGone, State::Gone, State::Old, State::Old};
    files.back() = setup[static_cast<int>(Threads())];
    return files;
  }

  FakeHost host_{TempDir::Where::PreferMemory};
};

TEST_P(LaunchFaultMatrix, EveryHostCallFailingInTurn) {
  Prepare();
  Run({}, Success());
  const Journal census = g_journal;
  const std::size_t items = PayloadTable.size();
  // The record's, then each item's for the size checks (unless the record
  // says to check nothing), then each item's for its extraction.
  // ... and the installer's once more, before its decode is started.
  EXPECT_EQ(census.Calls(Op::FindPayload),
            static_cast<int>(2 + (Record() == RecordKind::Checked ? 2 : 1) * items));

  // The stage of each call of the census (fake_host.h), by role, operation
  // and position.
  std::map<std::tuple<int, Op, int>, int> stageOf;
  {
    const std::vector<int> stages = LaunchStages(census.trace);
    std::array<std::array<int, kOps>, kRoles> seen{};
    for (std::size_t k = 0; k < census.trace.size(); ++k) {
      const Call& c = census.trace[k];
      const int n = ++seen[static_cast<std::size_t>(c.role)][static_cast<std::size_t>(c.op)];
      stageOf[{c.role, c.op, n}] = stages[k];
    }
  }
  const std::string in = host_.Staged("Setup.ex_"), out = host_.Staged("Setup.exe");

  auto expected = [&](const Injection& injection) -> Expect {
    const auto [op, call, fault, times, role] = injection;
    const int stage = stageOf.at({role, op, call});
    if (stage == kRecordStage) {
      // A record that cannot be looked up is taken for damaged, and so is
      // one whose item cannot be looked up for its size check: nothing is
      // written. The staging folder exists already.
      if (op == Op::FindPayload) {
        return {"EKitDamaged", "Die Datei Setup_Quarvel.exe des Installationspakets ist beschädigt",
                Files(0, State::Old)};
      }
      if (op == Op::ForceDirectories) return Success();
    } else if (stage == kEarlyDecodeStage) {
      // The decode then runs after the items, on the sequence's thread.
      return Success();
    } else if (stage == kCompareStage) {
      // A comparison that fails finds the file to be replaced, which it is.
      return Success();
    } else if (stage < kDecodeStage) {
      const auto item = static_cast<std::size_t>(stage);
      const std::string name = PayloadTable[item].ResourceName;
      switch (op) {
        case Op::FindPayload:
          return {"EResNotFound", "Ressource " + name + " nicht gefunden",
                  ItemFailed(item, State::Old)};
        case Op::CreateTruncate:
          return {"EFCreateError",
                  "Datei " + host_.StagedFile(item) + " kann nicht erstellt werden",
                  ItemFailed(item, State::Old)};
        case Op::Write:
          return {
              "EWriteError", "Stream-Write-Fehler", ItemFailed(item, State::Partial),
              fault == Fault::Short ? static_cast<std::size_t>(census.SizeOf(op, call) / 2) : 0};
        case Op::Close:
          // A file written and then not closed may have lost what was
          // written; the comparison's read handle is closed unchecked.
          if (census.SizeOf(op, call) == 1) {
            return {"EWriteError", "Stream-Write-Fehler", ItemFailed(item, State::New)};
          }
          return Success();
        case Op::ForceDirectories:
        case Op::OpenShared:
        case Op::Size:
          // The folder exists already; an old file that cannot be compared
          // is replaced.
          return Success();
        default:
          break;
      }
    } else if (stage == kDecodeStage) {
      // The decode's outcome, as for DecompressFile() alone: the installer
      // untouched, deleted or complete.
      if (const std::optional<DecodeOutcome> decode =
              ExpectedDecodeOutcome(census, injection, in, out)) {
        if (decode->Succeeds()) return Success();
        return {decode->className, decode->message,
                Files(items, decode->output == Output::Untouched ? State::Old : State::Gone)};
      }
    } else if (op == Op::ShellOpen) {
      return {"EOSError", "Das Programm " + out + " kann nicht gestartet werden (Fehler 2).",
              Files(items + 1, State::New)};
    }
    ADD_FAILURE() << "no expectation for " << OpName(op) << " call " << call;
    return Success();
  };

  if (Threads() != ThreadMode::NoThread) {
    EXPECT_GT(census.Calls(Op::CreateTruncate, kDecodeRole), 0) << "no decode on its own thread";
  }
  for (int role = 0; role < kRoles; ++role) {
    for (int o = 0; o < kOps; ++o) {
      const Op op = static_cast<Op>(o);
      for (int call = 1; call <= census.Calls(op, role); ++call) {
        for (Fault fault : {Fault::Fail, Fault::Short}) {
          if (fault == Fault::Short && !census.CanFallShort(op, call, role)) continue;
          const Injection injection = {op, call, fault, 1, role};
          SCOPED_TRACE(Describe(injection));
          Prepare();
          Run({injection}, expected(injection));
          SCOPED_TRACE("the next run");
          Run({}, Success());
        }
      }
    }
  }
}

// On a first run the staging folder does not exist yet: when it cannot be
// made, the first item's create error names the path, and nothing is made.
TEST_P(LaunchFaultMatrix, AStagingFolderThatCannotBeMadeStopsAtTheFirstItem) {
  Run({{Op::ForceDirectories, 1, Fault::Fail}},
      {"EFCreateError", "Datei " + host_.StagedFile(0) + " kann nicht erstellt werden",
       std::vector<State>(kFiles, State::Gone)});
  EXPECT_FALSE(fs::exists(Posix(host_.StagingFolder())));
  Run({}, Success());
}

INSTANTIATE_TEST_SUITE_P(
    Launchers, LaunchFaultMatrix,
    ::testing::Combine(::testing::Values(RecordKind::Checked, RecordKind::NoChecks),
                       ::testing::Values(ThreadMode::Real, ThreadMode::AtStart, ThreadMode::AtJoin,
                                         ThreadMode::NoThread)),
    [](const auto& param) {
      return std::string(RecordKindName(std::get<0>(param.param))) + "_" +
             ThreadModeName(std::get<1>(param.param));
    });

}  // namespace
