// A launcher run on a busy desktop, on the fake host: files held for a
// while by a scanner or another program, a second launcher of the same
// kit, a kit already staged (perhaps read by a running installer).
//
// The fake host's clock only moves by the pauses asked of it, which it
// records: the waits are checked to the millisecond, and nobody sleeps.
#include <gtest/gtest.h>

#include <filesystem>
#include <numeric>
#include <string>
#include <vector>

#include "compress.h"
#include "extract_item.h"
#include "fake_host.h"
#include "hold_wait.h"
#include "host_calls.h"
#include "launch_sequence.h"
#include "payload.h"
#include "same_bytes.h"
#include "temp_dir.h"
#include "test_support.h"

using namespace host_calls;

namespace {

namespace fs = std::filesystem;

struct RunResult {
  bool raised = false;
  LaunchOutcome outcome = LaunchOutcome::Started;
  std::string className, message;
  int leftWhenRaised = -1;  // LeaveStaging calls made before the error arrived
};

class LaunchDesktop : public ::testing::Test {
 protected:
  static constexpr std::size_t kFiles = PayloadTable.size() + 1;  // the items, Setup.exe
  static constexpr std::size_t kSetupExe = PayloadTable.size();

  void SetUp() override { host_.AddKit(SampleText(70000, 3), 700); }

  RunResult Run(std::vector<Injection> injections = {}) {
    Arm(std::move(injections));
    host_.ClearRecords();
    RunResult result;
    try {
      result.outcome = RunLaunchSequence();
    } catch (const Exception& e) {
      result.raised = true;
      result.className = e.ClassName();
      result.message = e.Message();
      result.leftWhenRaised = host_.left;
    }
    EXPECT_TRUE(g_journal.open.empty()) << g_journal.open.size() << " file(s) left open";
    EXPECT_TRUE(g_journal.live.empty()) << g_journal.live.size() << " heap block(s) left";
    EXPECT_EQ(host_.found, host_.freed) << "payload items not released";
    EXPECT_EQ(host_.entered.size(), 1u);
    EXPECT_EQ(host_.left, 1) << "the staging folder was not given back";
    return result;
  }

  std::string Path(std::size_t f) const { return Posix(host_.StagedFile(f)); }

  // Every file holds what a run of this kit writes.
  void ExpectKitStaged() {
    for (std::size_t f = 0; f < kFiles; ++f) {
      EXPECT_TRUE(SameBytes(ReadFile(Path(f)), host_.StagedContent(f))) << host_.StagedFile(f);
    }
  }

  // The pauses of the waits for holds: all but the settle pause after a start.
  std::vector<std::uint32_t> HoldPauses(bool started) const {
    std::vector<std::uint32_t> pauses = host_.pauses;
    if (started) {
      EXPECT_FALSE(pauses.empty());
      if (!pauses.empty()) {
        EXPECT_EQ(pauses.back(), DoubleStartSettleMs);
        pauses.pop_back();
      }
    }
    return pauses;
  }

  FakeHost host_{TempDir::Where::PreferMemory};
};

// The pauses before the try that comes `tries` tries after the first one:
// growing from 10 ms by doubling to 320 ms.
std::vector<std::uint32_t> PausesFor(int tries) {
  std::vector<std::uint32_t> pauses;
  std::uint32_t pause = FirstHoldPauseMs;
  for (int i = 0; i < tries; ++i) {
    pauses.push_back(pause);
    if (pause < LongestHoldPauseMs) pause *= 2;
  }
  return pauses;
}

std::uint32_t Sum(const std::vector<std::uint32_t>& pauses) {
  return std::accumulate(pauses.begin(), pauses.end(), std::uint32_t{0});
}

// Each operation that a passing hold can fail, on a first run (nothing
// staged yet): held for 1 and 30 tries it gets through after the pauses of
// that many tries; held for good it ends, at the bound, in the very report
// it gives today, and nothing is started.
TEST_F(LaunchDesktop, HoldsArePausedOutUpToTheBoundThenReported) {
  const std::string out = host_.Staged("Setup.exe");
  // The decode takes its input from the program, so Setup.ex_ is not
  // opened; its create of Setup.exe is the decode's thread's, or the
  // sequence's when the host gives no thread.
  const struct {
    const char* what;
    Op op;
    int call;
    std::string className, message;
    int role = kSequenceRole;
    ThreadMode threads = ThreadMode::Real;
  } operations[] = {
      {"an item's create", Op::CreateTruncate, 3, "EFCreateError",
       "Datei " + host_.StagedFile(2) + " kann nicht erstellt werden"},
      {"the create of Setup.exe", Op::CreateTruncate, 1, "ELzrw1Exception",
       "Lzrw1 : Outputfile " + out + " can not be opened !", kDecodeRole},
      {"the create of Setup.exe without a thread", Op::CreateTruncate, 11, "ELzrw1Exception",
       "Lzrw1 : Outputfile " + out + " can not be opened !", kSequenceRole, ThreadMode::NoThread},
      {"the shell's start", Op::ShellOpen, 1, "EOSError",
       "Das Programm " + out + " kann nicht gestartet werden (Fehler 11)."},
  };
  for (const auto& operation : operations) {
    host_.threads = operation.threads;
    fs::remove_all(Posix(host_.StagingFolder()));
    Run();
    const Journal clean = g_journal;
    for (int held : {1, 30, 100000}) {
      SCOPED_TRACE(std::string(operation.what) + " held for " + std::to_string(held) + " tries");
      fs::remove_all(Posix(host_.StagingFolder()));
      const RunResult run =
          Run({{operation.op, operation.call, Fault::Held, held, operation.role}});
      const bool passes = held < 1000;
      const std::vector<std::uint32_t> pauses = HoldPauses(passes);
      if (passes) {
        EXPECT_FALSE(run.raised) << run.className << ": " << run.message;
        EXPECT_EQ(pauses, PausesFor(held));
        EXPECT_EQ(g_journal.Calls(operation.op, operation.role),
                  clean.Calls(operation.op, operation.role) + held);
        EXPECT_EQ(host_.shellCalls.size(), 1u);
        ExpectKitStaged();
      } else {
        EXPECT_EQ(run.className, operation.className);
        EXPECT_EQ(run.message, operation.message);
        // Tried again until the bound, which the last pause reaches exactly;
        // the report is the last try's.
        EXPECT_EQ(Sum(pauses), HoldBoundMs);
        EXPECT_EQ(pauses.back(), HoldBoundMs - Sum(PausesFor(static_cast<int>(pauses.size()) - 1)));
        EXPECT_EQ(g_journal.Calls(operation.op, operation.role),
                  operation.call + static_cast<int>(pauses.size()));
        EXPECT_TRUE(host_.shellCalls.empty() || operation.op == Op::ShellOpen);
        EXPECT_EQ(run.leftWhenRaised, 1) << "the staging folder was still taken at the report";
      }
    }
  }
}

// The host tells a file held by another handle from a path that fails for
// another reason: only the first is worth trying again.
TEST(HostFilesHeld, AHoldIsToldFromAMissingFolder) {
  const TempDir dir(TempDir::Where::PreferMemory);
  const std::string file = dir / "held.bin";
  WriteFile(file, Bytes{1, 2, 3});
  const HostFile holder = PlatformFiles.OpenRead(file);
  ASSERT_NE(holder, kNoFile);
  EXPECT_EQ(PlatformFiles.CreateTruncate(file), kNoFile);
  EXPECT_TRUE(PlatformFiles.LastFailureHeld(file));
  EXPECT_EQ(PlatformFiles.OpenShared(file), kNoFile);
  EXPECT_TRUE(PlatformFiles.LastFailureHeld(file));
  PlatformFiles.Close(holder);

  const std::string missing = dir / "no-folder/file.bin";
  EXPECT_EQ(PlatformFiles.CreateTruncate(missing), kNoFile);
  EXPECT_FALSE(PlatformFiles.LastFailureHeld(missing));
  EXPECT_EQ(PlatformFiles.OpenShared(missing), kNoFile);
  EXPECT_FALSE(PlatformFiles.LastFailureHeld(missing));

  // Readers that share reading do not hold each other.
  const HostFile reader = PlatformFiles.OpenShared(file);
  const HostFile second = PlatformFiles.OpenShared(file);
  EXPECT_NE(reader, kNoFile);
  EXPECT_NE(second, kNoFile);
  EXPECT_EQ(PlatformFiles.Size(reader), 3);
  PlatformFiles.Close(reader);
  PlatformFiles.Close(second);
}

// Any other failure is reported at once, as before: no pause.
TEST_F(LaunchDesktop, FailuresOtherThanHoldsAreReportedAtOnce) {
  for (const Injection& injection :
       std::vector<Injection>{{Op::CreateTruncate, 3, Fault::Fail},
                              {Op::CreateTruncate, 1, Fault::Fail, 1, kDecodeRole}}) {
    SCOPED_TRACE(Describe(injection));
    fs::remove_all(Posix(host_.StagingFolder()));
    EXPECT_TRUE(Run({injection}).raised);
    EXPECT_TRUE(host_.pauses.empty());
  }
}

// A different Setup.exe held for good: its comparison and its create share
// one bound, so the report comes after the bound once, not twice.
TEST_F(LaunchDesktop, AFileHeldForGoodCostsTheBoundOnce) {
  Run();
  Bytes other = host_.installer;
  other.back() ^= 1;
  WriteFile(Path(kSetupExe), other);
  const RunResult run = Run({{Op::OpenShared, 1, Fault::Held, 100000, kDecodeRole},
                             {Op::CreateTruncate, 1, Fault::Held, 100000, kDecodeRole}});
  EXPECT_EQ(run.message,
            "Lzrw1 : Outputfile " + host_.Staged("Setup.exe") + " can not be opened !");
  EXPECT_EQ(Sum(host_.pauses), HoldBoundMs);
  EXPECT_TRUE(SameBytes(ReadFile(Path(kSetupExe)), other)) << "the held Setup.exe was changed";
  EXPECT_TRUE(host_.shellCalls.empty());
}

// A second run of an unchanged kit writes nothing and starts the installer.
// A changed item is written again, alone; so is a Setup.exe whose bytes
// differ from the decode, also when its size is the same.
TEST_F(LaunchDesktop, OnlyFilesThatDifferAreWritten) {
  Run();
  ExpectKitStaged();

  Run();
  EXPECT_EQ(g_journal.Calls(Op::CreateTruncate), 0);
  EXPECT_EQ(g_journal.Calls(Op::Write), 0);
  EXPECT_EQ(host_.shellCalls.size(), 1u);

  const struct {
    const char* what;
    std::size_t file;
    Bytes (*change)(Bytes);
  } changes[] = {
      {"one byte of an item", 4,
       [](Bytes b) {
         b[b.size() / 2] ^= 0x80;
         return b;
       }},
      {"an item cut short", 0,
       [](Bytes b) {
         b.pop_back();
         return b;
       }},
      {"an empty item's file not empty", 3, [](Bytes) { return Bytes{'x'}; }},
      {"the last byte of Setup.exe", kSetupExe,
       [](Bytes b) {
         b.back() ^= 1;
         return b;
       }},
      {"the first block of Setup.exe", kSetupExe,
       [](Bytes b) {
         b[100] ^= 1;
         return b;
       }},
      {"Setup.exe longer", kSetupExe,
       [](Bytes b) {
         b.push_back(0);
         return b;
       }},
  };
  for (const auto& change : changes) {
    SCOPED_TRACE(change.what);
    WriteFile(Path(change.file), change.change(host_.StagedContent(change.file)));
    const RunResult run = Run();
    EXPECT_FALSE(run.raised) << run.message;
    EXPECT_EQ(g_journal.Calls(Op::CreateTruncate), 1);
    ASSERT_EQ(g_journal.open.size(), 0u);
    ExpectKitStaged();
    EXPECT_EQ(host_.shellCalls.size(), 1u);
  }
}

// A running installer holds its kit and itself open for reading, shared for
// reading: the launcher started again compares them, writes nothing, and
// asks the shell to start the installer.
TEST_F(LaunchDesktop, ARunningInstallerIsComparedNotRewritten) {
  Run();
  std::vector<HostFile> held;
  for (std::size_t f = 0; f < kFiles; ++f) held.push_back(PlatformFiles.OpenShared(Path(f)));
  for (HostFile file : held) ASSERT_NE(file, kNoFile);
  const RunResult run = Run();
  for (HostFile file : held) PlatformFiles.Close(file);
  EXPECT_FALSE(run.raised) << run.message;
  EXPECT_EQ(run.outcome, LaunchOutcome::Started);
  EXPECT_EQ(g_journal.Calls(Op::CreateTruncate), 0);
  EXPECT_EQ(host_.shellCalls.size(), 1u);
  EXPECT_EQ(HoldPauses(true), std::vector<std::uint32_t>{});
}

// One launcher at a time: one that had to wait for another and then finds
// its kit staged ends without starting anything; one that finds another
// kit (or any file changed) stages and starts as usual; an object left by
// a launcher that crashed blocks nothing and is no reason not to start.
TEST_F(LaunchDesktop, ALauncherThatWaitedForAnotherStartsOnlyWhatIsNotStaged) {
  Run();
  EXPECT_EQ(host_.entered, std::vector<std::string>{host_.StagingFolder()});

  host_.turn = FakeHost::Turn::TakenByAnother;
  RunResult run = Run();
  EXPECT_FALSE(run.raised);
  EXPECT_EQ(run.outcome, LaunchOutcome::StartedByAnother);
  EXPECT_EQ(g_journal.Calls(Op::CreateTruncate), 0);
  EXPECT_EQ(g_journal.Calls(Op::Write), 0);
  EXPECT_TRUE(host_.shellCalls.empty());
  ExpectKitStaged();

  WriteFile(Path(9), Bytes{'o', 't', 'h', 'e', 'r'});
  run = Run();
  EXPECT_EQ(run.outcome, LaunchOutcome::Started);
  EXPECT_EQ(g_journal.Calls(Op::CreateTruncate), 1);
  EXPECT_EQ(host_.shellCalls.size(), 1u);
  ExpectKitStaged();

  host_.turn = FakeHost::Turn::Abandoned;
  run = Run();
  EXPECT_EQ(run.outcome, LaunchOutcome::Started);
  EXPECT_EQ(host_.shellCalls.size(), 1u);
}

// The right to stage is given back before the report: a failing run has
// left it when the error reaches the program's report.
TEST_F(LaunchDesktop, TheStagingFolderIsGivenBackBeforeAReport) {
  host_.payload.erase("TEST4");
  host_.Seal(RecordKind::Checked);  // a record that says the item is absent
  const RunResult run = Run();
  EXPECT_EQ(run.className, "EResNotFound");
  EXPECT_EQ(run.leftWhenRaised, 1);
}

// Nothing unwritten is kept or started: a failed flush or close of
// Setup.exe after its decode is the decompressor's write error (the file
// goes), a failed close of an item's file the extraction's.
TEST_F(LaunchDesktop, AFailedFlushOrCloseIsAWriteError) {
  const std::string out = host_.Staged("Setup.exe");
  const struct {
    Injection fault;
    std::string className, message;
  } cases[] = {
      {{Op::Flush, 1, Fault::Fail, 1, kDecodeRole},
       "ELzrw1Exception",
       "Lzrw1 : ERROR WRITING TO " + out + " !"},
      // The decode's first close is Setup.exe's; the third of the sequence an
      // item's.
      {{Op::Close, 1, Fault::Fail, 1, kDecodeRole},
       "ELzrw1Exception",
       "Lzrw1 : ERROR WRITING TO " + out + " !"},
      {{Op::Close, 3, Fault::Fail}, "EWriteError", "Stream-Write-Fehler"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Describe(c.fault));
    fs::remove_all(Posix(host_.StagingFolder()));
    const RunResult run = Run({c.fault});
    EXPECT_EQ(run.className, c.className);
    EXPECT_EQ(run.message, c.message);
    EXPECT_FALSE(fs::exists(Path(kSetupExe)));
    EXPECT_TRUE(host_.shellCalls.empty());
  }
}

// A partial Setup.exe goes even when a scanner holds it the moment its
// writer lets go of it: the delete waits the hold out, so nothing unwritten
// stays behind for the user to start by hand.
TEST_F(LaunchDesktop, APartialInstallerHeldAtItsDeleteStillGoes) {
  const RunResult run = Run(
      {{Op::Flush, 1, Fault::Fail, 1, kDecodeRole}, {Op::Delete, 1, Fault::Held, 5, kDecodeRole}});
  EXPECT_EQ(run.className, "ELzrw1Exception");
  EXPECT_EQ(run.message, "Lzrw1 : ERROR WRITING TO " + host_.Staged("Setup.exe") + " !");
  EXPECT_FALSE(fs::exists(Path(kSetupExe)));
  EXPECT_EQ(host_.pauses, PausesFor(5));
  EXPECT_EQ(g_journal.Calls(Op::Delete), 6);
  EXPECT_TRUE(host_.shellCalls.empty());
}

// Items are written in pieces of at most 8 MiB; a short piece is the write
// error, and the item's file, which holds only the pieces before it and
// what the short one moved, goes.
TEST_F(LaunchDesktop, ItemsAreWrittenInPiecesOfAtMostEightMiB) {
  const std::uint32_t piece = ItemWritePieceSize;
  host_.payload["TEST4"] = RandomBytes(2 * piece + 40000, 44);
  host_.Seal(RecordKind::Checked);
  Run();
  ExpectKitStaged();
  std::vector<std::int64_t> writes;
  for (const Call& call : g_journal.trace) {
    if (call.op == Op::Write && call.size > IoBufferSize) writes.push_back(call.size);
  }
  EXPECT_EQ(writes, (std::vector<std::int64_t>{piece, piece, 40000}));
  for (std::int64_t size : g_journal.Sizes(Op::Write)) EXPECT_LE(size, piece);

  fs::remove_all(Posix(host_.StagingFolder()));
  // The writes of items 1 to 3 come first; the fourth item's second piece
  // moves half.
  const RunResult run = Run({{Op::Write, 5, Fault::Short}});
  EXPECT_EQ(run.className, "EWriteError");
  EXPECT_EQ(g_journal.SizeOf(Op::Write, 5), piece);
  EXPECT_FALSE(fs::exists(Path(3)));
  for (std::size_t f = 0; f < 3; ++f) {
    EXPECT_TRUE(SameBytes(ReadFile(Path(f)), host_.StagedContent(f))) << Path(f);
  }
}

}  // namespace
