// The staging folder's safety: which ACEs and folders are trusted, and the
// launcher's choice of folder on the fake host (fake_host.h), where folders
// are real and their facts come from the disk (owner, mode, symbolic links)
// or from a table of the test.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "exception.h"
#include "fake_host.h"
#include "host_calls.h"
#include "launch_sequence.h"
#include "payload.h"
#include "same_bytes.h"
#include "staging_folder.h"
#include "temp_dir.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kReadAndExecute = 0x001200A9;  // FILE_GENERIC_READ | FILE_GENERIC_EXECUTE
// By the cases below, this one right alone, given to another trustee, is enough to make a folder
// unsafe.
constexpr std::uint32_t kAddFile = 0x0002;
constexpr std::uint32_t kGenericAll = 0x10000000;

// By the cases, only an Allow ACE for Trustee::Other that carries a right to change counts,
// inherit-only or not. Deny ACEs, read-and-list rights, and the user, SYSTEM, Administrators and
// Creator Owner count for nothing. An ACE of a kind that is not read counts whoever it names.
TEST(StagingFolderAces, OnlyRightsToChangeGivenToAnotherCount) {
  using Kind = FolderAce::Kind;
  const struct {
    const char* what;
    FolderAce ace;
    bool letsOthersChange;
  } cases[] = {
      {"Users may add files", {Kind::Allow, Trustee::Other, kAddFile, false}, true},
      {"Everyone may add files, inherit-only", {Kind::Allow, Trustee::Other, kAddFile, true}, true},
      {"Authenticated Users: generic write, inherit-only",
       {Kind::Allow, Trustee::Other, 0x40000000, true},
       true},
      {"Everyone: full control", {Kind::Allow, Trustee::Other, 0x001F01FF, false}, true},
      {"Everyone may read and list", {Kind::Allow, Trustee::Other, kReadAndExecute, false}, false},
      {"the user: full control", {Kind::Allow, Trustee::CurrentUser, kGenericAll, false}, false},
      {"SYSTEM: full control", {Kind::Allow, Trustee::System, 0x001F01FF, false}, false},
      {"Administrators: full control",
       {Kind::Allow, Trustee::Administrators, 0x001F01FF, false},
       false},
      {"Creator Owner: generic all, inherit-only",
       {Kind::Allow, Trustee::CreatorOwner, kGenericAll, true},
       false},
      {"Everyone denied everything", {Kind::Deny, Trustee::Other, 0x001F01FF, false}, false},
      {"an ACE of a kind not read, for the user",
       {Kind::Other, Trustee::CurrentUser, 0, false},
       true},
  };
  for (const auto& c : cases) EXPECT_EQ(AceLetsOthersChange(c.ace), c.letsOthersChange) << c.what;
  // Each right of the list alone is enough; each other right is not.
  for (int bit = 0; bit < 32; ++bit) {
    const std::uint32_t right = std::uint32_t{1} << bit;
    EXPECT_EQ(AceLetsOthersChange({Kind::Allow, Trustee::Other, right, false}),
              (FolderChangeRights & right) != 0)
        << "right " << std::hex << right;
  }
}

// By the case labels, the facts are kind, reparse point, owner, whether others may change it, and
// elevated. Only a real, non-reparse Folder that others cannot change is safe. It must be owned by
// the user, or by SYSTEM or Administrators only when elevated. Creator Owner, a file, an
// unreadable folder or an absent one are never safe.
TEST(StagingFolderFacts, AFolderIsSafeWhenItIsRealPrivateAndOwnedByWhoMayOwnIt) {
  using K = FolderFacts::Kind;
  const struct {
    const char* what;
    FolderFacts facts;
    bool safe;
  } cases[] = {
      {"own and private", {K::Folder, false, Trustee::CurrentUser, false, false}, true},
      {"own and private, elevated", {K::Folder, false, Trustee::CurrentUser, false, true}, true},
      {"a reparse point", {K::Folder, true, Trustee::CurrentUser, false, false}, false},
      {"another's", {K::Folder, false, Trustee::Other, false, true}, false},
      {"own, others may change it", {K::Folder, false, Trustee::CurrentUser, true, false}, false},
      {"SYSTEM's, not elevated", {K::Folder, false, Trustee::System, false, false}, false},
      {"SYSTEM's, elevated", {K::Folder, false, Trustee::System, false, true}, true},
      {"Administrators', not elevated",
       {K::Folder, false, Trustee::Administrators, false, false},
       false},
      {"Administrators', elevated", {K::Folder, false, Trustee::Administrators, false, true}, true},
      {"owned by Creator Owner", {K::Folder, false, Trustee::CreatorOwner, false, true}, false},
      {"a file", {K::NotFolder, false, Trustee::CurrentUser, false, false}, false},
      {"not readable", {K::Unknown, false, Trustee::CurrentUser, false, false}, false},
      {"absent", {K::Absent, false, Trustee::CurrentUser, false, false}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(FolderIsSafe(c.facts), c.safe) << c.what;
}

// ------------------------------------------------------- the choice ----

class StagingChoice : public ::testing::Test {
 protected:
  // Seeded text, so every run of these tests stages the same bytes.
  void SetUp() override { host_.AddKit(SampleText(20000, 4), 300); }

  // The folder the launcher tries first; every fresh folder is named after it.
  std::string Fixed() const { return host_.StagingFolder(); }
  // Appends "-" and eight uppercase hex digits, so n = 0x1A2B gives Fixed() + "-00001A2B". digits
  // holds the eight digits and the terminating NUL.
  std::string FreshName(std::uint32_t n) const {
    char digits[9];
    std::snprintf(digits, sizeof digits, "%08X", n);
    return Fixed() + "-" + digits;
  }

  // Runs the launcher; the folder it started the installer from, which must
  // hold the kit and nothing else, and be the one it held while writing.
  std::string RunAndStartedFrom() {
    // No faults armed, and records cleared, so made, createdIn and shellCalls describe this run
    // alone.
    host_calls::Arm();
    host_.ClearRecords();
    EXPECT_EQ(RunLaunchSequence(), LaunchOutcome::Started);
    EXPECT_TRUE(host_.held.empty()) << "the folder is still held";
    // An empty result makes the caller's comparison with any folder fail rather than index a
    // missing start.
    if (host_.shellCalls.size() != 1) {
      ADD_FAILURE() << host_.shellCalls.size() << " starts";
      return {};
    }
    // Each start is the program path and its working folder; the program must be Setup.exe in that
    // folder.
    const std::string folder = host_.shellCalls[0].second;
    EXPECT_EQ(host_.shellCalls[0].first, folder + "\\Setup.exe");
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(Posix(folder))) {
      names.push_back(entry.path().filename().string());
    }
    // The kit's items plus Setup.exe, so any file planted earlier that survived shows up here.
    EXPECT_EQ(names.size(), PayloadTable.size() + 1) << folder << " holds more than the kit";
    for (std::size_t f = 0; f <= PayloadTable.size(); ++f) {
      // StagedFile names paths under Fixed(), and the chosen folder may be a fresh one, so only
      // the file name is kept.
      const std::string name = fs::path(Posix(host_.StagedFile(f))).filename().string();
      EXPECT_TRUE(SameBytes(ReadFile(Posix(folder) + "/" + name), host_.StagedContent(f))) << name;
    }
    // Each created file is paired with the folder held at its creation; both must be the started
    // folder.
    for (const auto& [file, held] : host_.createdIn) {
      EXPECT_EQ(fs::path(file).parent_path().string(), held) << file << " written unheld";
      EXPECT_EQ(held, Posix(folder)) << file << " written elsewhere";
    }
    return folder;
  }

  // A folder of planted files: each path and its bytes.
  struct Planted {
    std::string path;
    Bytes bytes;
  };
  std::vector<Planted> Plant(const std::string& folder) {
    // Setup.exe and Setup.ex_ are names the kit stages itself, so a run that wrote into this
    // folder would overwrite them; the seeds give each file its own bytes.
    std::vector<Planted> planted = {{Posix(folder) + "/version.dll", SampleText(300, 7)},
                                    {Posix(folder) + "/Setup.exe", SampleText(900, 8)},
                                    {Posix(folder) + "/Setup.ex_", SampleText(90, 9)}};
    fs::create_directories(Posix(folder));
    for (const Planted& p : planted) WriteFile(p.path, p.bytes);
    return planted;
  }
  void ExpectUnchanged(const std::string& folder, const std::vector<Planted>& planted) {
    std::size_t count = 0;
    // Counting entries catches files added or removed; the byte checks below catch files
    // rewritten.
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(Posix(folder))) ++count;
    EXPECT_EQ(count, planted.size()) << "files added to or taken from " << folder;
    for (const Planted& p : planted) EXPECT_TRUE(SameBytes(ReadFile(p.path), p.bytes)) << p.path;
  }

  FakeHost host_{TempDir::Where::PreferMemory};
};

TEST_F(StagingChoice, AMissingFolderIsMadePrivateAndUsedOnTheNextRunToo) {
  EXPECT_EQ(RunAndStartedFrom(), Fixed());
  EXPECT_EQ(host_.made, std::vector<std::string>{Fixed()});
  // A folder the launcher makes is owner-only, 0700 on this host.
  EXPECT_EQ(fs::status(Posix(Fixed())).permissions(), fs::perms::owner_all);
  EXPECT_EQ(RunAndStartedFrom(), Fixed());
  // ClearRecords emptied made, so anything in it comes from the second run.
  EXPECT_TRUE(host_.made.empty()) << "a second folder was made";
}

TEST_F(StagingChoice, AnOwnPrivateFolderIsUsedAsItIs) {
  fs::create_directories(Posix(Fixed()));
  // Read and list rights for others leave the folder safe; only rights to change would not.
  fs::permissions(Posix(Fixed()), fs::perms::owner_all | fs::perms::group_read |
                                      fs::perms::others_read | fs::perms::others_exec);
  EXPECT_EQ(RunAndStartedFrom(), Fixed());
  EXPECT_TRUE(host_.made.empty());
}

// Each unsafe folder is left exactly as it is; the kit goes into a fresh
// folder beside it, whose name comes from the clock.
TEST_F(StagingChoice, AnUnsafeFolderIsLeftAsItIsForAFreshOne) {
  const struct {
    const char* what;
    void (*make)(FakeHost& host, const std::string& folder);
  } cases[] = {
      {"open to everyone",
       [](FakeHost&, const std::string& folder) {
         // All permissions give others write access, so the folder is judged from the disk, not
         // the table.
         fs::permissions(Posix(folder), fs::perms::all);
       }},
      {"another's",
       [](FakeHost& host, const std::string& folder) {
         host.folderFacts[folder] = {FolderFacts::Kind::Folder, false, Trustee::Other, false};
       }},
      {"SYSTEM's, for a launcher that is not elevated",
       [](FakeHost& host, const std::string& folder) {
         host.folderFacts[folder] = {FolderFacts::Kind::Folder, false, Trustee::System, false};
       }},
      {"a junction",
       [](FakeHost& host, const std::string& folder) {
         host.folderFacts[folder] = {FolderFacts::Kind::Folder, true, Trustee::CurrentUser, false};
       }},
      {"not readable",
       [](FakeHost& host, const std::string& folder) {
         host.folderFacts[folder] = {FolderFacts::Kind::Unknown};
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh temporary folder and an empty fact table per case, so neither a folder made nor a
    // fact set in an earlier case reaches this one.
    fs::remove_all(Posix(host_.tempFolder));
    fs::create_directories(Posix(host_.tempFolder));
    host_.folderFacts.clear();
    const auto planted = Plant(Fixed());
    c.make(host_, Fixed());
    // The temporary folder was just emptied, so the clock's first name is free and must be the one
    // chosen.
    const std::string fresh = FreshName(host_.now);
    EXPECT_EQ(RunAndStartedFrom(), fresh);
    EXPECT_EQ(host_.made, std::vector<std::string>{fresh});
    ExpectUnchanged(Fixed(), planted);
  }
}

// The same folder facts serve only the elevated run. The unelevated run must go elsewhere; which
// fresh name it takes is not checked here.
TEST_F(StagingChoice, SystemsOrAdministratorsFolderServesAnElevatedLauncher) {
  for (const Trustee owner : {Trustee::System, Trustee::Administrators}) {
    fs::create_directories(Posix(Fixed()));
    host_.folderFacts[Fixed()] = {FolderFacts::Kind::Folder, false, owner, false};
    host_.elevated = true;
    EXPECT_EQ(RunAndStartedFrom(), Fixed());
    host_.elevated = false;
    EXPECT_NE(RunAndStartedFrom(), Fixed());
  }
}

// The staging folder as a symbolic link to a folder of the user's own: the
// link is not followed, and its target keeps what it holds.
TEST_F(StagingChoice, ALinkInPlaceOfTheFolderIsNotFollowed) {
  const std::string target = host_.dir / "elsewhere";
  fs::create_directories(target);
  const auto planted = Plant(target);
  // The link stands where the folder should be, so the launcher sees it as a reparse point and
  // passes it over.
  fs::create_directory_symlink(target, Posix(Fixed()));
  const std::string fresh = FreshName(host_.now);
  EXPECT_EQ(RunAndStartedFrom(), fresh);
  ExpectUnchanged(target, planted);
  EXPECT_TRUE(fs::is_symlink(Posix(Fixed())));
}

// A fresh name somebody took beforehand is never reused, whatever it is.
TEST_F(StagingChoice, AFreshNameThatIsTakenIsPassedOver) {
  // Fixed() is opened to everyone so the launcher looks for a fresh name. The clock's name is a
  // planted folder and the next one a plain file, so both are skipped: now, now + 1, then now + 2.
  const auto planted = Plant(Fixed());
  fs::permissions(Posix(Fixed()), fs::perms::all);
  const std::uint32_t now = host_.now;
  const auto takenFolder = Plant(FreshName(now));
  WriteFile(Posix(FreshName(now + 1)), {'x'});
  EXPECT_EQ(RunAndStartedFrom(), FreshName(now + 2));
  ExpectUnchanged(FreshName(now), takenFolder);
  EXPECT_TRUE(SameBytes(ReadFile(Posix(FreshName(now + 1))), Bytes{'x'}));
  ExpectUnchanged(Fixed(), planted);
}

// Nothing is made beside a file that stands where the folder should be:
// the first item's create error names the path, as it always did.
TEST_F(StagingChoice, AFileInPlaceOfTheFolderIsReportedAsBefore) {
  WriteFile(Posix(Fixed()), {'f'});
  host_calls::Arm();
  try {
    RunLaunchSequence();
    ADD_FAILURE() << "no error";
  } catch (const EFCreateError& error) {
    EXPECT_EQ(error.Message(), "Datei " + host_.StagedFile(0) + " kann nicht erstellt werden");
  }
  EXPECT_TRUE(host_.made.empty());
  EXPECT_TRUE(host_.shellCalls.empty());
  EXPECT_TRUE(SameBytes(ReadFile(Posix(Fixed())), Bytes{'f'}));
}

// Staged names planted as links to files elsewhere, of other bytes: each
// link is replaced by a file of the kit's, and the files it named keep
// theirs.
TEST_F(StagingChoice, ALinkInPlaceOfAStagedFileIsReplacedNotWrittenThrough) {
  // The folder exists and is private, so the launcher keeps it and meets the planted links inside
  // it.
  fs::create_directories(Posix(Fixed()));
  const std::string outside = host_.dir / "outside";
  fs::create_directories(outside);
  const std::vector<std::string> names = {"Quarvel.ex_", "Setup.lst", "Setup.exe", "Setup.ex_"};
  std::vector<Planted> targets;
  for (std::size_t i = 0; i < names.size(); ++i) {
    // Sizes 500 + i and seeds 20 + i give each target distinct bytes.
    targets.push_back(
        {outside + "/" + names[i], SampleText(500 + i, static_cast<std::uint32_t>(20 + i))});
    WriteFile(targets.back().path, targets.back().bytes);
    const std::string staged = Posix(host_.Staged(names[i]));
    // Even indexes (Quarvel.ex_, Setup.exe) are hard links; odd ones (Setup.lst, Setup.ex_) are
    // symbolic links.
    if (i % 2 == 0) {
      fs::create_hard_link(targets.back().path, staged);
    } else {
      fs::create_symlink(targets.back().path, staged);
    }
  }
  EXPECT_EQ(RunAndStartedFrom(), Fixed());
  ExpectUnchanged(outside, targets);
  for (const std::string& name : names) {
    const std::string staged = Posix(host_.Staged(name));
    EXPECT_FALSE(fs::is_symlink(staged)) << name;
    // A count of one shows the staged file is a new file, not one sharing the outside file's data.
    EXPECT_EQ(fs::hard_link_count(staged), 1u) << name;
  }
}

}  // namespace
