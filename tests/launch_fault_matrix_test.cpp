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
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <map>
#include <string>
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
enum class State { Old, New, Partial, Gone };

struct Expect {
  std::string className;  // empty: the run succeeds and starts the installer
  std::string message;
  std::vector<State> files;  // the ten items in table order, then Setup.exe
  std::size_t partialSize = 0;
};

const Bytes kOld = {'o', 'l', 'd'};

class LaunchFaultMatrix : public ::testing::Test {
 protected:
  void SetUp() override { host_.AddKit(SampleText(70000, 3), 700); }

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

  FakeHost host_{TempDir::Where::PreferMemory};
};

TEST_F(LaunchFaultMatrix, EveryHostCallFailingInTurn) {
  Prepare();
  Run({}, Success());
  const Journal census = g_journal;
  const std::size_t items = PayloadTable.size();

  // The stage of each call of the census: the lookup of the integrity record
  // (this kit has none) and the folder's creation (12), the item being
  // extracted (0-9), the comparison of the old Setup.exe with the decode
  // (13), the decode (10), the start (11).
  const std::size_t recordStage = items + 2;
  const std::size_t compareStage = items + 3;
  std::map<std::pair<Op, int>, std::size_t> stageOf;
  {
    std::array<int, kOps> seen{};
    std::size_t stage = recordStage;
    int lookups = 0, sharedOpens = 0;
    for (const Call& call : census.trace) {
      const Op op = call.op;
      if (op == Op::FindPayload) {
        stage = lookups == 0 ? recordStage : static_cast<std::size_t>(lookups - 1);
        ++lookups;
      }
      const bool afterItems = lookups == static_cast<int>(items) + 1;
      // Each item's file is opened once to be compared, then the old
      // Setup.exe is; the decode starts with its buffers, then opens its
      // input.
      if (op == Op::OpenShared && ++sharedOpens == static_cast<int>(items) + 1) {
        stage = compareStage;
      }
      if ((afterItems && op == Op::GetMem) || (op == Op::OpenRead && stage != compareStage)) {
        stage = items;
      }
      if (op == Op::ShellOpen) stage = items + 1;
      stageOf[{op, ++seen[static_cast<std::size_t>(op)]}] = stage;
    }
  }
  const std::string in = host_.Staged("Setup.ex_"), out = host_.Staged("Setup.exe");

  auto expected = [&](const Injection& injection) -> Expect {
    const auto [op, call, fault, times] = injection;
    const std::size_t stage = stageOf.at({op, call});
    // A record lookup that fails finds no record, as for a launcher made
    // without one; the staging folder exists already.
    if (stage == recordStage && (op == Op::FindPayload || op == Op::ForceDirectories)) {
      return Success();
    }
    // A comparison that fails finds the file to be replaced, which it is.
    if (stage == compareStage) return Success();
    if (stage < items) {
      const std::string name = PayloadTable[stage].ResourceName;
      switch (op) {
        case Op::FindPayload:
          return {"EResNotFound", "Ressource " + name + " nicht gefunden",
                  Files(stage, State::Old)};
        case Op::CreateTruncate:
          return {"EFCreateError",
                  "Datei " + host_.StagedFile(stage) + " kann nicht erstellt werden",
                  Files(stage, State::Old)};
        case Op::Write:
          return {
              "EWriteError", "Stream-Write-Fehler", Files(stage, State::Partial),
              fault == Fault::Short ? static_cast<std::size_t>(census.SizeOf(op, call) / 2) : 0};
        case Op::Close:
          // A file written and then not closed may have lost what was
          // written; the comparison's read handle is closed unchecked.
          if (census.SizeOf(op, call) == 1) {
            return {"EWriteError", "Stream-Write-Fehler", Files(stage, State::New)};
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
    } else if (stage == items) {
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

  for (int o = 0; o < kOps; ++o) {
    const Op op = static_cast<Op>(o);
    for (int call = 1; call <= census.Calls(op); ++call) {
      for (Fault fault : {Fault::Fail, Fault::Short}) {
        if (fault == Fault::Short && !census.CanFallShort(op, call)) continue;
        const Injection injection = {op, call, fault};
        SCOPED_TRACE(Describe(injection));
        Prepare();
        Run({injection}, expected(injection));
        SCOPED_TRACE("the next run");
        Run({}, Success());
      }
    }
  }
}

// On a first run the staging folder does not exist yet: when it cannot be
// made, the first item's create error names the path, and nothing is made.
TEST_F(LaunchFaultMatrix, AStagingFolderThatCannotBeMadeStopsAtTheFirstItem) {
  Run({{Op::ForceDirectories, 1, Fault::Fail}},
      {"EFCreateError", "Datei " + host_.StagedFile(0) + " kann nicht erstellt werden",
       std::vector<State>(kFiles, State::Gone)});
  EXPECT_FALSE(fs::exists(Posix(host_.StagingFolder())));
  Run({}, Success());
}

}  // namespace
