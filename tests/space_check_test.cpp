// The checks before the first write, on the fake host: a volume without room
// for what the run writes, and a staging folder whose paths the file calls
// cannot take, are reported before anything is made or written; and the
// report of a damaged kit says what to do about it.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "fake_host.h"
#include "host_calls.h"
#include "kit_check.h"
#include "launch_sequence.h"
#include "launcher_main.h"
#include "payload.h"
#include "same_bytes.h"
#include "space_check.h"
#include "temp_dir.h"
#include "test_support.h"

using namespace host_calls;

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kFiles = PayloadTable.size() + 1;  // the items, Setup.exe
constexpr std::uint64_t kMiB = 1 << 20;

struct Outcome {
  std::string className, message;  // empty: the run started the installer
};

class StagingChecks : public ::testing::Test {
 protected:
  // Items of 100,000 to 1,000,000 bytes (5.4 MB) and an installer of 300,000.
  void SetUp() override { host_.AddKit(SampleRecords(300000), 100000); }

  Outcome Run() {
    Arm();
    host_.ClearRecords();
    Outcome outcome;
    try {
      EXPECT_EQ(RunLaunchSequence(), LaunchOutcome::Started);
    } catch (const Exception& e) {
      outcome = {e.ClassName(), e.Message()};
    }
    EXPECT_TRUE(g_journal.open.empty());
    EXPECT_EQ(host_.found, host_.freed) << "payload items not released";
    EXPECT_EQ(host_.left, 1) << "the staging folder was not given back";
    return outcome;
  }

  // Nothing was written, and nothing started; a staging folder that was not
  // there is not there after (made only to see that it can be, and gone).
  void ExpectNothingWritten(bool folderWasThere) {
    for (Op op : {Op::CreateTruncate, Op::Write, Op::Delete}) {
      EXPECT_EQ(g_journal.Calls(op), 0) << OpName(op);
    }
    EXPECT_TRUE(host_.shellCalls.empty());
    EXPECT_EQ(fs::exists(Posix(host_.StagingFolder())), folderWasThere);
    EXPECT_EQ(host_.removed, host_.forced);
  }

  std::string Path(std::size_t f) const { return Posix(host_.StagedFile(f)); }
  void ExpectKitStaged() {
    for (std::size_t f = 0; f < kFiles; ++f) {
      EXPECT_TRUE(SameBytes(ReadFile(Path(f)), host_.StagedContent(f))) << Path(f);
    }
  }

  // What a run into the staging folder as it stands needs.
  std::uint64_t Needed() { return StagingBytesNeeded(host_.StagingFolder(), KitCheck::Load()); }

  FakeHost host_{TempDir::Where::PreferMemory};
};

// ---------------------------------------------------------------- room ----

// What the run needs is never less than the kit's bytes in whole units:
// less would let a run start that the disk cannot take; and not much more.
TEST_F(StagingChecks, WhatIsNeededCoversEveryFileInWholeUnits) {
  std::uint64_t bytes = 0;
  for (std::size_t f = 0; f < kFiles; ++f) {
    const std::uint64_t size = host_.StagedContent(f).size();
    bytes += (size + AllocationUnit - 1) / AllocationUnit * AllocationUnit;
  }
  EXPECT_GE(Needed(), bytes);
  EXPECT_LE(Needed(), bytes + 2 * (kFiles + 1) * AllocationUnit);
}

// The free space against what the run writes, at the byte.
TEST_F(StagingChecks, TheRunStopsBeforeItsFirstWriteWhenTheVolumeLacksRoom) {
  const std::uint64_t needed = Needed();
  const std::uint64_t installer = FileFootprint(static_cast<std::uint32_t>(host_.installer.size()));
  const std::string temp = host_.tempFolder.substr(0, host_.tempFolder.size() - 1);
  const struct {
    const char* what;
    std::uint64_t free;
    bool fits;
  } cases[] = {
      {"exactly enough", needed, true},
      {"one byte short", needed - 1, false},
      {"room for the items, not for the decoded installer", needed - installer + 4 * 4096, false},
      {"no room at all", 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(Posix(host_.StagingFolder()));
    host_.freeBytes = c.free;
    const Outcome outcome = Run();
    if (c.fits) {
      EXPECT_EQ(outcome.message, "");
      ExpectKitStaged();
      continue;
    }
    EXPECT_EQ(outcome.className, "Exception");
    EXPECT_EQ(outcome.message,
              "Auf dem Laufwerk von " + temp + " ist nicht genug Platz frei: benötigt " +
                  std::to_string((needed + kMiB - 1) / kMiB) + " MB, frei " +
                  std::to_string(c.free / kMiB) +
                  " MB. Bitte schaffen Sie dort Platz und versuchen Sie es erneut.");
    ExpectNothingWritten(false);
    EXPECT_EQ(host_.forced, std::vector<std::string>{host_.StagingFolder()});
    // The staging folder did not exist: its volume is the temporary folder's.
    EXPECT_EQ(host_.spaceQueries, (std::vector<std::string>{host_.StagingFolder(), temp}));
  }
}

// Files that hold their size already need no room: a second run of a kit
// staged before goes on a volume with nothing but the folder's unit free,
// and rewrites nothing. A file of another size counts in full.
TEST_F(StagingChecks, FilesAlreadyStagedNeedNoRoom) {
  EXPECT_EQ(Run().message, "");
  host_.freeBytes = 4096;
  EXPECT_EQ(Run().message, "");
  EXPECT_EQ(g_journal.Calls(Op::CreateTruncate), 0);
  EXPECT_EQ(host_.spaceQueries, std::vector<std::string>{host_.StagingFolder()});

  // Vertrag.txt (600,000 bytes) cut short: it needs its room again, which
  // the staging folder's own volume, now measured, does not have.
  fs::resize_file(Path(5), 1000);
  host_.freeBytes = 500000;
  const Outcome outcome = Run();
  EXPECT_EQ(outcome.className, "Exception");
  EXPECT_EQ(outcome.message, "Auf dem Laufwerk von " + host_.StagingFolder() +
                                 " ist nicht genug Platz frei: benötigt 1 MB, frei 0 MB. Bitte "
                                 "schaffen Sie dort Platz und versuchen Sie es erneut.");
  ExpectNothingWritten(true);
  EXPECT_EQ(ReadFile(Path(5))->size(), 1000u) << "the short file was touched";
}

// A staging folder that cannot be made at all (a read-only volume, a file
// in its way) is no matter of room, whatever the volume has free: the first
// item's create error reports it, as it always did.
TEST_F(StagingChecks, AFolderThatCannotBeMadeIsReportedAsBefore) {
  host_.freeBytes = 65536;
  // The check's try at making it, the temporary folder's, the folder's own.
  Arm({{Op::ForceDirectories, 1, Fault::Fail, 2}, {Op::MakeFolder, 1, Fault::Fail}});
  host_.ClearRecords();
  try {
    RunLaunchSequence();
    ADD_FAILURE() << "no error";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Datei " + host_.StagedFile(0) + " kann nicht erstellt werden");
  }
  EXPECT_EQ(g_journal.Calls(Op::ForceDirectories), 2);
  EXPECT_TRUE(host_.removed.empty());
  EXPECT_FALSE(fs::exists(Posix(host_.StagingFolder())));
}

// A volume whose free space cannot be told is not checked: the run goes on
// as it always did.
TEST_F(StagingChecks, AQueryThatFailsStopsNothing) {
  host_.spaceQueryFails = true;
  host_.freeBytes = 0;
  EXPECT_EQ(Run().message, "");
  ExpectKitStaged();
  EXPECT_EQ(host_.shellCalls.size(), 1u);
}

// A launcher built without checks has no figures to go by, and checks no
// room either.
TEST_F(StagingChecks, ALauncherWithoutChecksIsNotStoppedForRoom) {
  host_.Seal(RecordKind::NoChecks);
  host_.freeBytes = 0;
  EXPECT_EQ(Run().message, "");
  ExpectKitStaged();
}

// The user sees one report, exit code 1.
TEST_F(StagingChecks, TheReportOfAVolumeWithoutRoom) {
  const std::uint64_t needed = Needed();
  host_.freeBytes = needed - kMiB;
  host_calls::Arm();
  EXPECT_EQ(LauncherMain(), 1);
  ASSERT_EQ(host_.reports.size(), 1u);
  const std::string& text = host_.reports[0];
  EXPECT_TRUE(text.starts_with("Exception Exception in Modul Setup_Quarvel.exe bei ")) << text;
  EXPECT_TRUE(text.ends_with("ist nicht genug Platz frei: benötigt " +
                             std::to_string((needed + kMiB - 1) / kMiB) + " MB, frei " +
                             std::to_string(needed / kMiB - 1) +
                             " MB. Bitte schaffen Sie dort Platz und versuchen Sie es "
                             "erneut."))
      << text;
  EXPECT_FALSE(fs::exists(Posix(host_.StagingFolder())));
}

// --------------------------------------------------------------- paths ----

// A temporary folder `units` UTF-16 units long with its trailing backslash:
// the fake host's own, and folders of `fill` (one character) below it.
std::string LongTempFolder(const std::string& base, std::size_t units, const std::string& fill) {
  std::string folder = base;  // ends with a backslash
  std::size_t length = base.size();
  while (length < units) {
    const std::size_t part = std::min<std::size_t>(units - length - 1, 100);
    for (std::size_t k = 0; k < part; ++k) folder += fill;
    folder += '\\';
    length += part + 1;
  }
  return folder;
}

// The staging folder at the limit stages and starts; one unit longer is
// reported, naming the temporary folder, and nothing is made. Units count,
// not bytes: a folder of umlauts at the limit has more bytes than that.
TEST_F(StagingChecks, AStagingFolderTooLongForTheFileCallsIsReportedBeforeAnything) {
  const std::string base = host_.tempFolder;
  const std::size_t name = std::string("Inst-Setup_Quarvel").size();
  for (const std::string fill : {"a", "ü"}) {
    for (std::size_t extra : {0, 1}) {
      const std::size_t staging = StagingFolderLimit + extra;
      SCOPED_TRACE(fill + ", staging folder of " + std::to_string(staging) + " units");
      host_.tempFolder = LongTempFolder(base, staging - name, fill);
      fs::create_directories(Posix(host_.tempFolder));
      const Outcome outcome = Run();
      if (extra == 0) {
        EXPECT_EQ(outcome.message, "");
        EXPECT_EQ(host_.shellCalls.size(), 1u);
        continue;
      }
      EXPECT_EQ(outcome.className, "Exception");
      EXPECT_EQ(outcome.message, "Der Pfad des temporären Ordners ist zu lang: " +
                                     host_.tempFolder.substr(0, host_.tempFolder.size() - 1));
      ExpectNothingWritten(false);
      EXPECT_TRUE(host_.forced.empty());
      EXPECT_TRUE(host_.spaceQueries.empty());
    }
  }
}

// The limit leaves room for the longest staged name and a temporary name
// beside it, within MAX_PATH.
TEST(StagingFolderLimit, LeavesRoomForTheLongestNameAndSome) {
  EXPECT_EQ(LongestStagedName, std::string("Beispiel.dbqrv").size());
  EXPECT_LE(StagingFolderLimit + 1 + LongestStagedName + StagedNameSlack, 259u);
  EXPECT_LE(StagingFolderLimit, 247u);
}

// ------------------------------------------------------- damaged kit ----

// The report of a damaged kit tells the user to download the program again,
// by the name it has on this computer.
TEST_F(StagingChecks, ADamagedKitsReportSaysToDownloadTheProgramAgain) {
  host_.programName = "Setup_Quarvel (2).exe";
  host_.payload.at("TEST3")[500] ^= 0x04;
  const Outcome outcome = Run();
  EXPECT_EQ(outcome.className, "EKitDamaged");
  EXPECT_EQ(outcome.message,
            "Die Datei Liesmich.txt des Installationspakets ist beschädigt. Bitte laden Sie "
            "Setup_Quarvel (2).exe erneut herunter.");
}

}  // namespace
