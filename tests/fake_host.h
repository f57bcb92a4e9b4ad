// The fake launcher host of the native tests.
//
// fake_host.cpp defines the launcher's HostServices over the FakeHost alive
// at the time (one at a time): the payload in memory by upper-case name, a
// temporary folder "<TempDir>/Temp\" written Windows-style, folder creation
// and the shell start recorded, the string table's texts. A FakeHost also
// wraps the file routines and the heap (host_calls.h), mapping the
// launcher's Windows paths onto the TempDir; the files are real.
//
// Its payload lookup, folder creation and shell start are counted in
// host_calls::g_journal like the file routines, so an injection can make
// any of them fail; and their bookkeeping runs in a host_calls::Bookkeeping
// scope, so that a test counting operator new sees only the launcher's own
// allocations (the temporary folder and the texts, which the real host
// hands out as new strings, count as the launcher's).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "host.h"
#include "host_calls.h"
#include "temp_dir.h"
#include "test_support.h"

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
  // is `installer` packed.
  void AddKit(const Bytes& installer, std::size_t unit);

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
  std::vector<std::pair<std::string, std::string>> shellCalls;  // file, folder
  ShellOutcome shellOutcome{true, false, 42};

  // The clock: pauses are recorded and move it on, nobody sleeps.
  std::uint32_t now = 0;
  std::vector<std::uint32_t> pauses;

  // The right to stage: free, held by another launcher (the run waits for
  // it), or left behind by one that crashed (free, nothing waited for).
  enum class Turn { Free, TakenByAnother, Abandoned };
  Turn turn = Turn::Free;
  std::vector<std::string> entered;  // EnterStaging calls
  int left = 0;                      // LeaveStaging calls

 private:
  std::string root_;  // the temporary folder as first reported
  host_calls::Wrapped wrapped_;
};
