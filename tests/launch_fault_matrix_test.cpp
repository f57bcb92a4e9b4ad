// Fault injection across a whole launcher run: the extraction of the ten
// items, the decoding of the installer and its start.
//
// The launcher runs on the fake host (fake_host.h: payload in memory, its
// Windows paths mapped onto a temporary folder, real files) whose file
// routines, heap, payload lookup, folder creation and shell start all go
// through the counting and failing wrapper of host_calls.h. A clean run takes
// the census; then every call of every operation fails in turn. Each run must
// raise what that failure calls for, leave the eleven files as the failure
// says (older files untouched, items written before it complete, a failed
// item's file or the installer deleted after a failed write or decode),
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
#include <cstdio>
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
enum class State { Old, New, Gone, OldOrGone };

struct Expect {
  std::string className;  // empty: the run succeeds and starts the installer
  std::string message;
  std::vector<State> files;  // the ten items in table order, then Setup.exe
  // The run stages into a fresh folder beside the staging folder (whose
  // files are then as `files` says) and starts the installer there.
  bool fresh = false;
};

const Bytes kOld = {'o', 'l', 'd'};

// Eight upper-case hexadecimal digits, as a fresh folder's name ends.
std::string HexName(std::uint32_t value) {
  char digits[9];
  std::snprintf(digits, sizeof digits, "%08X", value);
  return digits;
}

class LaunchFaultMatrix : public ::testing::TestWithParam<LauncherRun> {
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
    ExpectWritesOnlyIntoTheHeldFolder();
    if (expect.className.empty()) {
      ASSERT_EQ(host_.shellCalls.size(), 1u);
      if (expect.fresh) {
        ASSERT_FALSE(host_.made.empty()) << "no fresh folder was made";
        ExpectKitIn(host_.made.back());
      } else {
        EXPECT_EQ(host_.shellCalls[0].first, host_.StagedFile(PayloadTable.size()));
      }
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

  // Every file was created in the folder held open at the time.
  void ExpectWritesOnlyIntoTheHeldFolder() {
    for (const auto& [file, folder] : host_.createdIn) {
      EXPECT_EQ(fs::path(file).parent_path().string(), folder) << file << " made outside";
    }
  }

  // The installer was started from `folder`, which holds the kit and
  // nothing else.
  void ExpectKitIn(const std::string& folder) {
    ASSERT_EQ(host_.shellCalls.size(), 1u);
    EXPECT_EQ(host_.shellCalls[0].first, folder + "\\Setup.exe");
    EXPECT_EQ(host_.shellCalls[0].second, folder);
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(Posix(folder))) ++count;
    EXPECT_EQ(count, kFiles) << folder << " holds more than the kit";
    for (std::size_t f = 0; f < kFiles; ++f) {
      const std::string name = fs::path(Posix(host_.StagedFile(f))).filename().string();
      EXPECT_TRUE(SameBytes(ReadFile(Posix(folder) + "/" + name), host_.StagedContent(f)))
          << folder << "\\" << name;
    }
  }

  static Expect Success() { return {"", "", std::vector<State>(kFiles, State::New)}; }
  // Staged into a fresh folder; the staging folder's files untouched.
  static Expect Fresh() { return {"", "", std::vector<State>(kFiles, State::Old), true}; }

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
        return {"EKitDamaged",
                "Die Datei Setup_Quarvel.exe des Installationspakets ist beschädigt. Bitte laden "
                "Sie Setup_Quarvel.exe erneut herunter.",
                Files(0, State::Old)};
      }
      if (op == Op::ForceDirectories) return Success();
      // A staging folder that cannot be looked at is not used: a fresh
      // one beside it is.
      if (op == Op::InspectFolder) return Fresh();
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
          // What was written of the item goes with it.
          return {"EWriteError", "Stream-Write-Fehler", ItemFailed(item, State::Gone)};
        case Op::Close:
          // A file written and then not closed may have lost what was
          // written, and goes; the comparison's read handle is closed
          // unchecked.
          if (census.SizeOf(op, call) == 1) {
            return {"EWriteError", "Stream-Write-Fehler", ItemFailed(item, State::Gone)};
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
  Run({{Op::MakeFolder, 1, Fault::Fail}},
      {"EFCreateError", "Datei " + host_.StagedFile(0) + " kann nicht erstellt werden",
       std::vector<State>(kFiles, State::Gone)});
  EXPECT_FALSE(fs::exists(Posix(host_.StagingFolder())));
  Run({}, Success());
  EXPECT_EQ(host_.made, std::vector<std::string>{host_.StagingFolder()});
}

// A staging folder that is not safe (another's, say, with a DLL planted
// beside the installer): whichever host call fails, the run ends in a
// report or in the installer started from a fresh folder that holds the
// kit alone, and nothing in the unsafe folder is written, deleted or added.
TEST_P(LaunchFaultMatrix, AnUnsafeFolderIsNeverWrittenWhateverFails) {
  Prepare();
  WriteFile(Posix(host_.Staged("version.dll")), kOld);
  FolderFacts foreign;
  foreign.kind = FolderFacts::Kind::Folder;
  foreign.owner = Trustee::Other;
  foreign.othersMayChange = true;
  host_.folderFacts[host_.StagingFolder()] = foreign;
  auto untouched = [&] {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry :
         fs::directory_iterator(Posix(host_.StagingFolder()))) {
      ++count;
    }
    EXPECT_EQ(count, kFiles + 1) << "something was added to or deleted from the unsafe folder";
    for (std::size_t f = 0; f < kFiles; ++f) {
      EXPECT_TRUE(SameBytes(ReadFile(Posix(host_.StagedFile(f))), kOld)) << host_.StagedFile(f);
    }
  };

  Run({}, Fresh());
  untouched();
  const Journal census = g_journal;
  for (int o = 0; o < kOps; ++o) {
    const Op op = static_cast<Op>(o);
    for (int call = 1; call <= census.Calls(op); ++call) {
      const Injection injection = {op, call, Fault::Fail};
      SCOPED_TRACE(Describe(injection));
      Arm({injection});
      host_.ClearRecords();
      bool raised = false;
      try {
        RunLaunchSequence();
      } catch (const Exception&) {
        raised = true;
      }
      ExpectWritesOnlyIntoTheHeldFolder();
      untouched();
      if (raised) {
        EXPECT_TRUE(host_.shellCalls.empty()) << "an installer was started after an error";
      } else {
        ASSERT_FALSE(host_.made.empty());
        ExpectKitIn(host_.made.back());
      }
      EXPECT_TRUE(g_journal.open.empty());
      EXPECT_EQ(host_.found, host_.freed);
      EXPECT_TRUE(g_journal.live.empty());
    }
  }
  // The two calls of the folder's choice: a fresh folder that cannot be
  // made is reported by its first file's path; a fresh folder that cannot
  // be looked at is passed over for the next name.
  Run({{Op::MakeFolder, 1, Fault::Fail}},
      {"EFCreateError",
       "Datei " + host_.StagingFolder() + "-" + HexName(host_.now) +
           "\\Quarvel.ex_ kann nicht erstellt werden",
       {}});
  EXPECT_TRUE(host_.held.empty()) << "the unsafe folder is still held after the report";
  Run({{Op::InspectFolder, 2, Fault::Fail}}, Fresh());
  EXPECT_EQ(host_.inspected.size(), 3u);
  untouched();
}

INSTANTIATE_TEST_SUITE_P(Launchers, LaunchFaultMatrix, EveryLauncherRun(), LauncherRunName);

}  // namespace
