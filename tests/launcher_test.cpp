// The launcher's platform-neutral part on a fake host: paths, the report
// text, the extraction of one item and the whole launch sequence.
//
// The fake host (fake_host.h) keeps the payload in memory and maps the
// launcher's Windows paths (backslashes) onto a temporary folder; the files
// are real.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "compress.h"
#include "crc32.h"
#include "extract_item.h"
#include "fake_host.h"
#include "host.h"
#include "host_calls.h"
#include "kit_check.h"
#include "launch_sequence.h"
#include "launcher_main.h"
#include "lzh.h"
#include "payload.h"
#include "report_text.h"
#include "same_bytes.h"
#include "temp_dir.h"
#include "test_support.h"

namespace {

class LauncherTest : public ::testing::Test {
 protected:
  // A kit of ten items whose installer decodes to `installer`, with its
  // integrity record.
  void AddKit(const Bytes& installer) { host.AddKit(installer, 1000); }
  // The record kitpack build --force writes for a kit whose installer does
  // not decode: the items' figures, none of the installer's.
  void SealAsForced() {
    KitRecord record = host.RecordOf();
    record.HasInstaller = false;
    record.InstallerSize = record.InstallerCrc = 0;
    host.Seal(record);
  }

  // A staged file's path on the test machine.
  std::string Staged(const std::string& name) const { return Posix(host.Staged(name)); }

  FakeHost host;
  const TempDir& dir = host.dir;
};

// What was raised: the class as the report names it, the message, the
// address (kept apart from the object, which the catch would slice).
struct RaisedError {
  std::string className;
  std::string message;
  const void* address = nullptr;
  std::string Message() const { return message; }
};

template <class E, class F>
RaisedError Raised(F&& run) {
  try {
    run();
  } catch (const E& error) {
    return {error.ClassName(), error.Message(), error.Address()};
  }
  ADD_FAILURE() << "nothing of the expected class was raised";
  return {};
}

// -------------------------------------------------------------- paths ----

TEST(WithBackslash, AddsOneBackslashUnlessTheLastByteIsOne) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {"C:\\x\\", "C:\\x\\"},
      {"C:\\x", "C:\\x\\"},
      {"\\", "\\"},
      {"C:\\x/", "C:\\x/\\"},
      // Shift-JIS "\x95\x5C" ends in the backslash byte: only the byte counts.
      {"C:\\\x95\x5C", "C:\\\x95\x5C"},
  };
  for (const auto& c : cases) EXPECT_EQ(WithBackslash(c.in), c.out) << c.in;
}

// --------------------------------------------------------- report text ----

// The report's text, filled into a buffer of `size` bytes.
std::string Report(const std::string& message, std::uint32_t address, std::size_t size = 512) {
  std::vector<char> out(size, '#');
  FatalReportText(out.data(), out.size(), "Exception %s in Modul %s bei %p.\n%s%s", "EResNotFound",
                  "Setup_Quarvel.exe", address, message.c_str());
  EXPECT_NE(std::find(out.begin(), out.end(), '\0'), out.end()) << "not terminated";
  return out.data();
}

TEST(ReportText, FillsClassModuleAddressMessageAndTheFullStopRule) {
  const struct {
    std::string message;
    std::uint32_t address;
    std::string text;
  } cases[] = {
      {"Ressource Test4 nicht gefunden", 0x1A2B,
       "Exception EResNotFound in Modul Setup_Quarvel.exe bei 00001A2B.\n"
       "Ressource Test4 nicht gefunden."},
      {"Schon mit Punkt.", 0xDEADBEEF,
       "Exception EResNotFound in Modul Setup_Quarvel.exe bei DEADBEEF.\nSchon mit Punkt."},
      {"", 0, "Exception EResNotFound in Modul Setup_Quarvel.exe bei 00000000.\n"},
      {"Endet mit Ausrufezeichen !", 7,
       "Exception EResNotFound in Modul Setup_Quarvel.exe bei 00000007.\n"
       "Endet mit Ausrufezeichen !."},
  };
  for (const auto& c : cases) EXPECT_EQ(Report(c.message, c.address), c.text);
}

// The report is filled without allocating, into what the host has: a text
// longer than that is cut short and still ends in a zero.
TEST(ReportText, ALongerReportIsCutShortInItsBuffer) {
  const std::string whole = Report("Datei C:\\x kann nicht erstellt werden", 0x10);
  for (const std::size_t size :
       {std::size_t{1}, std::size_t{2}, std::size_t{30}, whole.size(), whole.size() + 1}) {
    EXPECT_EQ(Report("Datei C:\\x kann nicht erstellt werden", 0x10, size),
              whole.substr(0, size - 1))
        << size;
  }
  const char* const args[] = {"abc"};
  char out[4];
  EXPECT_EQ(FillText(out, sizeof out, "%s-%s!", args, 1), 5u) << "the whole length";
  EXPECT_STREQ(out, "abc");
  EXPECT_EQ(FillText(nullptr, 0, "%s-%s!", args, 1), 5u);
}

TEST(ReportText, FormatTextTakesArgumentsInOrderAndNeverMore) {
  EXPECT_EQ(FormatText("Fehler %d bei %s", {"5", "C:\\a"}), "Fehler 5 bei C:\\a");
  EXPECT_EQ(FormatText("100%% von %s", {"x"}), "100% von x");
  // Directives beyond the arguments stay empty; unknown ones are kept as text.
  EXPECT_EQ(FormatText("%s %s %s", {"a"}), "a  ");
  EXPECT_EQ(FormatText("%x %s", {"a"}), "%x a");
  // An argument's own % is not read as a directive.
  EXPECT_EQ(FormatText("%s", {"%s%d"}), "%s%d");
  EXPECT_EQ(FormatText("Ende %", {}), "Ende %");
}

// The launcher writes its numbers by hand; they read as printf's would.
TEST(ReportText, NumbersReadAsPrintfWritesThem) {
  const std::uint32_t addresses[] = {0, 7, 0x1A2B, 0x01234567, 0x89ABCDEF, 0xFFFFFFFF};
  for (const std::uint32_t address : addresses) {
    char expected[16], digits[9];
    std::snprintf(expected, sizeof expected, "%08X", static_cast<unsigned>(address));
    HexAddress(address, digits);
    EXPECT_STREQ(digits, expected);
  }
  const int numbers[] = {0, 5, 10, 31, 1234567890, -1, -10, -31, INT_MAX, INT_MIN};
  for (const int number : numbers) {
    char expected[16];
    std::snprintf(expected, sizeof expected, "%d", number);
    EXPECT_EQ(DecimalText(number), expected);
  }
}

TEST(ReportText, BaseFileNameDropsTheFolder) {
  EXPECT_STREQ(BaseFileName("C:\\Users\\u\\Downloads\\Setup_Quarvel.exe"), "Setup_Quarvel.exe");
  EXPECT_STREQ(BaseFileName("Setup_Quarvel.exe"), "Setup_Quarvel.exe");
  EXPECT_STREQ(BaseFileName("C:\\dir\\"), "");
  EXPECT_STREQ(BaseFileName("C:/a/b.exe"), "b.exe");
  EXPECT_EQ(BaseFileName(std::string("C:\\x\\Setup.ex_")), "Setup.ex_");
}

// ---------------------------------------------------------- extraction ----

TEST_F(LauncherTest, ExtractionWritesTheItemByteForByteOverAnOlderFile) {
  host.payload["TEST3"] = RandomBytes(70000, 3);
  const std::string target = dir / "Liesmich.txt";
  WriteFile(target, RandomBytes(100000, 9));
  ExtractPayloadItem(HostFiles, "FILE", "Test3", target);
  EXPECT_TRUE(SameBytes(ReadFile(target), host.payload["TEST3"]));
  EXPECT_EQ(host.freed, 1);
}

TEST_F(LauncherTest, ExtractionOfAnEmptyItemGivesAnEmptyFile) {
  host.payload["TEST4"] = {};
  const std::string target = dir / "Beispiel.dbqrv";
  WriteFile(target, RandomBytes(10, 1));
  ExtractPayloadItem(HostFiles, "FILE", "Test4", target);
  EXPECT_TRUE(SameBytes(ReadFile(target), Bytes{}));
  // Nothing to write: the older file is read to compare it, then created
  // and closed, never written.
  EXPECT_EQ(host_calls::g_journal.Calls(host_calls::Op::Write), 0);
  EXPECT_EQ(host_calls::g_journal.Calls(host_calls::Op::CreateTruncate), 1);
  EXPECT_EQ(host_calls::g_journal.Calls(host_calls::Op::Close), 2);
}

TEST_F(LauncherTest, AMissingItemIsReportedByTheNameAsPassedAndCreatesNothing) {
  host.payload["TEST1"] = RandomBytes(10, 1);
  const std::string target = dir / "Beispiel.dbqrv";
  const auto error =
      Raised<EResNotFound>([&] { ExtractPayloadItem(HostFiles, "FILE", "Test10", target); });
  EXPECT_EQ(error.Message(), "Ressource Test10 nicht gefunden");
  EXPECT_EQ(error.className, "EResNotFound");
  EXPECT_NE(error.address, nullptr);
  EXPECT_FALSE(std::filesystem::exists(target));
  EXPECT_EQ(host.freed, 0);
}

TEST_F(LauncherTest, AFileThatCannotBeCreatedIsNamedAndTheItemReleased) {
  host.payload["TEST1"] = RandomBytes(10, 1);
  const std::string target = dir / "no-such-folder\\Quarvel.ex_";
  const auto error =
      Raised<EFCreateError>([&] { ExtractPayloadItem(HostFiles, "FILE", "Test1", target); });
  EXPECT_EQ(error.Message(), "Datei " + target + " kann nicht erstellt werden");
  EXPECT_EQ(host.freed, 1);
}

TEST_F(LauncherTest, AShortWriteRaisesTheStreamErrorAndLeavesNoPartialFile) {
  host.payload["TEST2"] = RandomBytes(5000, 2);
  using namespace host_calls;
  Arm({{Op::Write, 1, Fault::Short}});
  const auto error = Raised<EWriteError>(
      [&] { ExtractPayloadItem(HostFiles, "FILE", "Test2", dir / "Quarvel.ch_"); });
  EXPECT_EQ(error.Message(), "Stream-Write-Fehler");
  EXPECT_EQ(g_journal.Calls(Op::Close), 1);
  EXPECT_TRUE(g_journal.open.empty());
  EXPECT_FALSE(std::filesystem::exists(dir / "Quarvel.ch_")) << "the part written stays";
  EXPECT_EQ(host.freed, 1);
}

// ------------------------------------------------------- launch sequence --

TEST_F(LauncherTest, TheSequenceStagesTheKitDecodesTheInstallerAndStartsIt) {
  const Bytes installer = SampleRecords(100000);
  AddKit(installer);
  EXPECT_EQ(RunLaunchSequence(), LaunchOutcome::Started);

  const std::string staging = host.tempFolder + "Inst-Setup_Quarvel";
  EXPECT_EQ(host.forced, std::vector<std::string>{host.tempFolder});
  EXPECT_EQ(host.made, std::vector<std::string>{staging});
  for (const PayloadItem& item : PayloadTable) {
    EXPECT_TRUE(SameBytes(ReadFile(Staged(item.FileName)), host.payload[Upper(item.ResourceName)]))
        << item.FileName;
  }
  EXPECT_TRUE(SameBytes(ReadFile(Staged("Setup.exe")), installer));
  EXPECT_EQ(host.found, host.freed) << "an item was not released";
  ASSERT_EQ(host.shellCalls.size(), 1u);
  EXPECT_EQ(host.shellCalls[0].first, staging + "\\Setup.exe");
  EXPECT_EQ(host.shellCalls[0].second, staging);
}

TEST_F(LauncherTest, TheSequenceInsertsABackslashOnlyWhereTheTempFolderLacksOne) {
  AddKit(SampleText(100));
  host.tempFolder.pop_back();
  RunLaunchSequence();
  ASSERT_EQ(host.shellCalls.size(), 1u);
  EXPECT_EQ(host.shellCalls[0].second, host.tempFolder + "\\Inst-Setup_Quarvel");
}

// A kit built without an item (kitpack build --allow-missing): the record
// says it is absent, and the launcher stops at it as it always did.
TEST_F(LauncherTest, AMissingItemStopsTheSequenceBeforeTheLaterItems) {
  AddKit(SampleText(100));
  host.payload.erase("TEST4");
  host.Seal(RecordKind::Checked);
  const auto error = Raised<EResNotFound>([] { RunLaunchSequence(); });
  EXPECT_EQ(error.Message(), "Ressource Test4 nicht gefunden");
  EXPECT_TRUE(std::filesystem::exists(Staged("Liesmich.txt")));
  EXPECT_FALSE(std::filesystem::exists(Staged("TrickTip.tx_")));
  EXPECT_TRUE(host.shellCalls.empty());
}

TEST_F(LauncherTest, AFailedDecodeStartsNothingAndLeavesNoInstaller) {
  const struct {
    const char* what;
    Bytes test9;
    std::string messageEnd;
  } cases[] = {
      {"plain file", SampleText(3000), " : NOT A COMPRESSED FILE !"},
      {"header only", Head(CompressedFile(0, {}), 4), " !"},
  };
  for (const auto& c : cases) {
    AddKit(SampleText(100));
    host.shellCalls.clear();
    // An installer from an earlier run is not what gets started either.
    std::filesystem::create_directories(dir / "Temp/Inst-Setup_Quarvel");
    WriteFile(Staged("Setup.exe"), SampleText(50));
    host.payload["TEST9"] = c.test9;
    SealAsForced();
    const auto error = Raised<Exception>([] { RunLaunchSequence(); });
    EXPECT_EQ(error.className, "ELzrw1Exception");
    const std::string& message = error.Message();
    EXPECT_TRUE(message.ends_with(c.messageEnd)) << c.what << ": " << message;
    EXPECT_FALSE(std::filesystem::exists(Staged("Setup.exe"))) << c.what;
    EXPECT_TRUE(host.shellCalls.empty()) << c.what;
  }
}

TEST_F(LauncherTest, ATruncatedInstallerIsADecodeError) {
  AddKit(RandomBytes(20000, 5));
  Bytes& test9 = host.payload["TEST9"];
  test9.resize(test9.size() / 2);
  SealAsForced();
  EXPECT_EQ(Raised<Exception>([] { RunLaunchSequence(); }).className, "ElzhException");
  EXPECT_FALSE(std::filesystem::exists(Staged("Setup.exe")));
  EXPECT_TRUE(host.shellCalls.empty());
}

TEST_F(LauncherTest, AStartTheShellRefusesIsAnOSError) {
  AddKit(SampleText(100));
  host.shellOutcome = ShellOutcome{false, false, 2};
  const auto error = Raised<EOSError>([] { RunLaunchSequence(); });
  EXPECT_EQ(error.Message(), "Das Programm " + host.tempFolder +
                                 "Inst-Setup_Quarvel\\Setup.exe kann nicht gestartet werden "
                                 "(Fehler 2).");
}

TEST_F(LauncherTest, ADeclinedElevationEndsQuietly) {
  AddKit(SampleText(100));
  host.shellOutcome = ShellOutcome{false, true, 5};
  EXPECT_EQ(RunLaunchSequence(), LaunchOutcome::Declined);
}

TEST_F(LauncherTest, WithoutATemporaryFolderNothingIsWritten) {
  AddKit(SampleText(100));
  host.tempFolder.clear();
  const auto error = Raised<Exception>([] { RunLaunchSequence(); });
  EXPECT_EQ(error.className, "Exception");
  EXPECT_EQ(error.Message(), "Der temporäre Ordner kann nicht ermittelt werden.");
  EXPECT_TRUE(host.forced.empty());
  EXPECT_EQ(host.found, 0);
}

// ------------------------------------------------------ integrity record --

// A launcher with the record kitpack build writes beside its items.
class RecordedLauncherTest : public LauncherTest {
 protected:
  void SetUp() override {
    AddKit(SampleRecords(90000));
    record = host.RecordOf();
  }
  void Seal() { host.Seal(record); }
  // Every staged file holds "old" first, so that what a run writes shows.
  void PutOldFiles() {
    std::filesystem::create_directories(Posix(host.StagingFolder()));
    for (std::size_t f = 0; f <= PayloadTable.size(); ++f) {
      WriteFile(Posix(host.StagedFile(f)), kOld);
    }
  }
  // Which staged files the run wrote (true) or left as they were.
  std::vector<bool> Written() const {
    std::vector<bool> written;
    for (std::size_t f = 0; f <= PayloadTable.size(); ++f) {
      written.push_back(ReadFile(Posix(host.StagedFile(f))) != kOld);
    }
    return written;
  }

  const Bytes kOld = {'o', 'l', 'd'};
  KitRecord record;
};

TEST_F(RecordedLauncherTest, ASoundKitIsStagedAndStarted) {
  EXPECT_EQ(RunLaunchSequence(), LaunchOutcome::Started);
  EXPECT_TRUE(SameBytes(ReadFile(Staged("Setup.exe")), host.installer));
  EXPECT_EQ(host.shellCalls.size(), 1u);
  EXPECT_EQ(host.found, host.freed) << "an item was not released";
}

// An item that differs from the record by one bit: the items before it are
// written, it and those after it are not (an older file stays as it was),
// nothing starts.
TEST_F(RecordedLauncherTest, ADamagedItemIsNamedAndNothingOfItIsWritten) {
  for (std::size_t damaged :
       {std::size_t{0}, std::size_t{5}, InstallerItemIndex(), PayloadTable.size() - 1}) {
    SCOPED_TRACE(PayloadTable[damaged].FileName);
    AddKit(SampleRecords(90000));
    Bytes& item = host.payload.at(Upper(PayloadTable[damaged].ResourceName));
    item[item.size() * 95 / 100] ^= 0x10;
    PutOldFiles();
    host.ClearRecords();
    const auto error = Raised<EKitDamaged>([] { RunLaunchSequence(); });
    EXPECT_EQ(error.className, "EKitDamaged");
    EXPECT_EQ(error.Message(), std::string("Die Datei ") + PayloadTable[damaged].FileName +
                                   " des Installationspakets ist beschädigt. Bitte laden Sie "
                                   "Setup_Quarvel.exe erneut herunter.");
    const std::vector<bool> written = Written();
    for (std::size_t f = 0; f < PayloadTable.size(); ++f) {
      EXPECT_EQ(written[f], f < damaged) << host.StagedFile(f);
    }
    // The decode beside the items may have replaced Setup.exe: then it goes.
    const std::optional<Bytes> setup = ReadFile(Posix(host.StagedFile(PayloadTable.size())));
    EXPECT_TRUE(!setup || setup == kOld) << "a Setup.exe of the run stays";
    EXPECT_TRUE(host.shellCalls.empty());
    EXPECT_EQ(host.found, host.freed) << "an item was not released";
  }
}

// A record that is missing, damaged itself, or that does not fit the items
// beside it, trusts nothing: the program names itself and writes nothing at
// all. A launcher made from the stub always has its record, so one that
// cannot be found is damaged too, whatever else is.
TEST_F(RecordedLauncherTest, ARecordThatCannotBeTrustedStopsBeforeAnythingIsWritten) {
  const struct {
    const char* what;
    std::function<void()> damage;
  } cases[] = {
      {"a bit of the record flipped", [this] { host.payload[KitRecordName][40] ^= 0x01; }},
      {"the record cut short", [this] { host.payload[KitRecordName].pop_back(); }},
      {"the record missing", [this] { host.payload.erase(KitRecordName); }},
      {"the record renamed, and a bit of Setup.ex_ flipped near its end",
       [this] {
         host.payload["KITCHECJ"] = host.payload[KitRecordName];
         host.payload.erase(KitRecordName);
         Bytes& installer = host.payload.at("TEST9");
         installer[installer.size() * 95 / 100] ^= 0x10;
       }},
      {"a bit of a record that says to check nothing flipped",
       [this] {
         host.Seal(RecordKind::NoChecks);
         host.payload[KitRecordName][8] ^= 0x02;
       }},
      {"an item longer than recorded", [this] { host.payload["TEST6"].push_back(0); }},
      {"an item missing that the record lists", [this] { host.payload.erase("TEST10"); }},
      {"an item the record leaves out",
       [this] {
         record.Items[3] = {KitItemAbsent, 0};
         Seal();
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    AddKit(SampleRecords(90000));
    record = host.RecordOf();
    c.damage();
    std::filesystem::remove_all(Posix(host.StagingFolder()));
    host.ClearRecords();
    const auto error = Raised<EKitDamaged>([] { RunLaunchSequence(); });
    EXPECT_EQ(error.Message(),
              "Die Datei Setup_Quarvel.exe des Installationspakets ist beschädigt. Bitte laden "
              "Sie Setup_Quarvel.exe erneut herunter.");
    EXPECT_FALSE(std::filesystem::exists(Posix(host.StagingFolder()))) << "something was made";
    EXPECT_TRUE(host.shellCalls.empty());
    EXPECT_EQ(host.found, host.freed) << "an item was not released";
  }
}

// Items as recorded, but the installer decodes to other bytes than the
// recorded ones: Setup.exe is named, deleted, and not started.
TEST_F(RecordedLauncherTest, ADamagedInstallerIsNamedDeletedAndNotStarted) {
  for (auto change : {+1, 0}) {
    SCOPED_TRACE(change ? "another size" : "another CRC-32");
    record.InstallerSize += static_cast<std::uint32_t>(change);
    if (!change) record.InstallerCrc ^= 0x00800000;
    Seal();
    PutOldFiles();
    host.ClearRecords();
    const auto error = Raised<EKitDamaged>([] { RunLaunchSequence(); });
    EXPECT_EQ(error.Message(),
              "Die Datei Setup.exe des Installationspakets ist beschädigt. "
              "Bitte laden Sie Setup_Quarvel.exe erneut herunter.");
    EXPECT_FALSE(std::filesystem::exists(Staged("Setup.exe")));
    const std::vector<bool> written = Written();
    for (std::size_t f = 0; f < PayloadTable.size(); ++f) EXPECT_TRUE(written[f]) << f;
    EXPECT_TRUE(host.shellCalls.empty());
    record = host.RecordOf();
  }
}

// A record written for a kit whose installer did not decode (kitpack build
// --force) checks the items but not the decode, which fails on its own.
TEST_F(RecordedLauncherTest, WithoutTheInstallersFiguresOnlyTheItemsAreChecked) {
  record.HasInstaller = false;
  record.InstallerSize = record.InstallerCrc = 0;
  Seal();
  EXPECT_EQ(RunLaunchSequence(), LaunchOutcome::Started);
  EXPECT_TRUE(SameBytes(ReadFile(Staged("Setup.exe")), host.installer));
}

// A launcher built to check nothing (kitpack build --no-record, for
// comparisons) says so in its record, and writes and starts even a damaged
// kit, as a launcher without checks always did.
TEST_F(RecordedLauncherTest, ALauncherBuiltWithoutChecksChecksNothing) {
  host.Seal(RecordKind::NoChecks);
  host.payload.at("TEST3")[100] ^= 0x01;
  EXPECT_EQ(RunLaunchSequence(), LaunchOutcome::Started);
  EXPECT_TRUE(SameBytes(ReadFile(Staged("Liesmich.txt")), host.payload.at("TEST3")));
  EXPECT_EQ(host.shellCalls.size(), 1u);
}

// ------------------------------------------------------------ the entry --

// LauncherMain: 0 after a start; 1 without a report when the user declined
// the elevation prompt; 1 and exactly one report after every failure.
TEST_F(LauncherTest, TheEntryReportsEveryFailureOnceAndEndsWithOne) {
  const struct {
    const char* what;
    std::function<void()> arrange;
    int exitCode;
    std::string className, message;  // of the report; none when empty
  } cases[] = {
      {"a start", [] {}, 0, "", ""},
      {"a declined elevation",
       [this] {
         host.shellOutcome = ShellOutcome{false, true, 5};
       },
       1, "", ""},
      {"a missing item",
       [this] {
         host.payload.erase("TEST4");
         host.Seal(RecordKind::Checked);
       },
       1, "EResNotFound", "Ressource Test4 nicht gefunden."},
      {"a missing record", [this] { host.payload.erase(KitRecordName); }, 1, "EKitDamaged",
       "Die Datei Setup_Quarvel.exe des Installationspakets ist beschädigt. Bitte laden Sie "
       "Setup_Quarvel.exe erneut herunter."},
      {"a start the shell refuses",
       [this] {
         host.shellOutcome = ShellOutcome{false, false, 2};
       },
       1, "EOSError", "kann nicht gestartet werden (Fehler 2)."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    AddKit(SampleText(100));
    host.shellOutcome = ShellOutcome{true, false, 42};
    host.ClearRecords();
    c.arrange();
    EXPECT_EQ(LauncherMain(), c.exitCode);
    if (c.className.empty()) {
      EXPECT_TRUE(host.reports.empty()) << host.reports.front();
      continue;
    }
    ASSERT_EQ(host.reports.size(), 1u);
    const std::string& text = host.reports[0];
    const std::string head = "Exception " + c.className + " in Modul Setup_Quarvel.exe bei ";
    EXPECT_TRUE(text.starts_with(head) && text.size() > head.size() + 10 &&
                text.substr(head.size() + 8, 2) == ".\n" && text.ends_with(c.message))
        << text;
    EXPECT_TRUE(host.shellCalls.empty() || c.className == "EOSError");
  }
}

}  // namespace
