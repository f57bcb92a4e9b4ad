// The fake launcher host of the native tests.
//
// fake_host.cpp defines the launcher's HostServices over the FakeHost alive
// at the time (one at a time): the payload in memory by upper-case name, a
// temporary folder "<TempDir>/Temp\" written Windows-style, folder creation
// and the shell start recorded, the string table's texts, the volume's free
// space as the test sets it. A FakeHost also
// wraps the file routines and the heap (host_calls.h), mapping the
// launcher's Windows paths onto the TempDir; the files are real.
//
// Its fatal-error report is kept as the text the user would read.
//
// Its payload lookup, folder creation and shell start are counted in
// host_calls::g_journal like the file routines, so an injection can make
// any of them fail; and their bookkeeping runs in a host_calls::Bookkeeping
// scope, so that a test counting operator new sees only the launcher's own
// allocations (the temporary folder and the texts, which the real host
// hands out as new strings, count as the launcher's).
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "host.h"
#include "host_calls.h"
#include "payload.h"
#include "temp_dir.h"
#include "test_support.h"

// A launcher as kitpack build makes it (with the integrity record), or as
// kitpack build --no-record makes it (a record that says to check nothing).
enum class RecordKind { Checked, NoChecks };
// As a test's name shows it.
inline const char* RecordKindName(RecordKind kind) {
  return kind == RecordKind::Checked ? "WithRecord" : "NoChecks";
}
inline void PrintTo(RecordKind kind, std::ostream* out) {
  *out << RecordKindName(kind);
}

// The part of a launcher run each call of `trace` (a run's host_calls
// journal) belongs to: the integrity record (its lookup, the items' size
// checks and the staging folder's creation after them), the extraction of
// the item at a table position (with the comparison of its old file), the
// comparison of an old Setup.exe with the decode, the installer's decode
// (from its buffers on), the start; and the lookup and check of the
// installer item before its decode is started on a thread of its own. The
// decode's thread's calls are the comparison's and the decode's.
inline constexpr int kRecordStage = -1;
inline constexpr int kDecodeStage = static_cast<int>(PayloadTable.size());
inline constexpr int kStartStage = kDecodeStage + 1;
inline constexpr int kCompareStage = kStartStage + 1;
inline constexpr int kEarlyDecodeStage = kCompareStage + 1;
std::vector<int> LaunchStages(const std::vector<host_calls::Call>& trace);
// The stage of the last call of the launch sequence's thread in `trace`.
int SequenceStage(const std::vector<host_calls::Call>& trace);

// How the fake host runs a thread job: on a real thread; at once, inside
// the start (the decode is over before the first item is written); not
// until the join (after the last item); or not at all (the host gives no
// thread, and the launcher decodes on its own thread). Whichever: the job's
// calls are counted as the decode's.
enum class ThreadMode { Real, AtStart, AtJoin, NoThread };
inline const char* ThreadModeName(ThreadMode mode) {
  static const char* const kNames[] = {"RealThread", "DecodeFirst", "DecodeLast", "NoThread"};
  return kNames[static_cast<int>(mode)];
}

// The runs a launcher test covers: each kind of launcher with each way the
// decode may run, named for the test's output ("WithRecord_RealThread").
using LauncherRun = std::tuple<RecordKind, ThreadMode>;
inline auto EveryLauncherRun() {
  return ::testing::Combine(::testing::Values(RecordKind::Checked, RecordKind::NoChecks),
                            ::testing::Values(ThreadMode::Real, ThreadMode::AtStart,
                                              ThreadMode::AtJoin, ThreadMode::NoThread));
}
inline std::string LauncherRunName(const ::testing::TestParamInfo<LauncherRun>& info) {
  return std::string(RecordKindName(std::get<0>(info.param))) + "_" +
         ThreadModeName(std::get<1>(info.param));
}

// C:\x\y as C:/x/y: the tests give the launcher a temporary folder that is a
// POSIX path written with backslashes.
std::string Posix(std::string path);
// Resource names are stored in capitals and looked up without regard to case.
std::string Upper(std::string text);

class FakeHost {
 public:
  explicit FakeHost(TempDir::Where where = TempDir::Where::TempFolder);
  ~FakeHost();
  FakeHost(const FakeHost&) = delete;
  FakeHost& operator=(const FakeHost&) = delete;

  // A kit: the item at table position i holds (i + 1) * unit random bytes,
  // except Test4, which is empty (created, never written), and Test9, which
  // is `installer` packed; with the integrity record kitpack build writes
  // for it, or the one of kitpack build --no-record.
  void AddKit(const Bytes& installer, std::size_t unit, RecordKind record = RecordKind::Checked);

  // The record kitpack build writes for the kit as it stands: every item's
  // size and CRC-32, an item not there as absent, and the installer's
  // figures from `installer`.
  KitRecord RecordOf() const;
  // Stores `record` as the launcher's record; a no-checks one for
  // RecordKind::NoChecks.
  void Seal(const KitRecord& record);
  void Seal(RecordKind kind) { Seal(kind == RecordKind::Checked ? RecordOf() : NoChecksRecord()); }
  static KitRecord NoChecksRecord() {
    KitRecord record;
    record.NoChecks = true;
    return record;
  }

  // The staging folder (no backslash at the end) and a file in it, as the
  // launcher names them; Posix() gives the test machine's path.
  std::string StagingFolder() const { return root_ + "Inst-Setup_Quarvel"; }
  std::string Staged(const std::string& name) const { return StagingFolder() + "\\" + name; }
  // The file of the staging folder at table position `file`, the installer
  // after the ten items; and what it holds after a run that succeeded.
  std::string StagedFile(std::size_t file) const;
  const Bytes& StagedContent(std::size_t file) const;

  // Forgets the calls seen so far (the counts, folders and shell calls).
  void ClearRecords();

  TempDir dir;
  std::string tempFolder;                // as the host reports it (Windows style)
  std::map<std::string, Bytes> payload;  // by stored (upper-case) name
  Bytes installer;                       // what Test9 decodes to, as AddKit made it
  int found = 0, freed = 0;              // payload items handed out and released
  std::vector<std::string> forced;       // ForceDirectories calls
  std::vector<std::string> removed;      // RemoveFolder calls
  std::vector<std::pair<std::string, std::string>> shellCalls;  // file, folder
  ShellOutcome shellOutcome{true, false, 42};
  std::vector<std::string> reports;               // the fatal-error reports' texts, as shown
  std::string programName = "Setup_Quarvel.exe";  // the program's own file name

  ThreadMode threads = ThreadMode::Real;
  int threadsStarted = 0, threadsJoined = 0;

  // The clock: pauses are recorded and move it on, nobody sleeps.
  std::uint32_t now = 0;
  std::vector<std::uint32_t> pauses;

  // The right to stage: free, held by another launcher (the run waits for
  // it), or left behind by one that crashed (free, nothing waited for).
  enum class Turn { Free, TakenByAnother, Abandoned };
  Turn turn = Turn::Free;
  std::vector<std::string> entered;  // EnterStaging calls
  int left = 0;                      // LeaveStaging calls

  // The volume of the temporary folder: its free bytes, or a query that
  // fails; and the folders asked about.
  std::uint64_t freeBytes = std::uint64_t{1} << 40;
  bool spaceQueryFails = false;
  std::vector<std::string> spaceQueries;

  // What InspectFolder reports, by the launcher's path; a path not listed
  // is looked at on the disk: nothing, a file, a folder (owned by the
  // user and private unless its owner is another uid or its mode lets
  // others write), a symbolic link as a reparse point. Folders it makes
  // get the mode 0700.
  std::map<std::string, FolderFacts> folderFacts;
  bool elevated = false;
  std::vector<std::string> inspected;  // InspectFolder calls
  std::vector<std::string> made;       // folders MakePrivateFolder made
  std::string held;                    // the folder held now, empty when none
  // The folder that was held when each file was created for writing, by
  // the file's path on the test machine (the last create of each), both
  // as Posix() gives them.
  std::map<std::string, std::string> createdIn;

 private:
  std::string root_;  // the temporary folder as first reported
  host_calls::Wrapped wrapped_;
};
