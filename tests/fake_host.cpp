/*
 * Stands in for the Windows host that the launcher tests run against, over one FakeHost at a time.
 * The constructor publishes that FakeHost through g_host, and every HostServices and HostThreads
 * entry reaches it through Host(), so one must be alive before the launcher calls any of them.
 * Each service first asks host_calls::g_journal whether an injected fault hits it, and returns the
 * failure before recording anything. Otherwise it records the call inside a Bookkeeping scope and
 * acts on real files under the TempDir, reached through Posix(). Thread jobs run according to
 * FakeHost::threads. LaunchStages sorts a recorded trace into the parts of a launch.
 */
#include "fake_host.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

#include "crc32.h"
#include "decode_thread.h"
#include "host_texts.h"
#include "payload.h"
#include "report_text.h"

using host_calls::Bookkeeping;
using host_calls::g_journal;
using host_calls::Op;

// Only the separators change, so "C:\x\y" becomes "C:/x/y".
std::string Posix(std::string path) {
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

std::string Upper(std::string text) {
  // The cast to unsigned char keeps std::toupper away from negative char values, which it does not
  // accept.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// Returns one stage per call, in trace order, so stages[k] belongs to trace[k]. Calls before
// ForceDirectories stay in kRecordStage (-1).
std::vector<int> LaunchStages(const std::vector<host_calls::Call>& trace) {
  std::vector<int> stages;
  int stage = kRecordStage;
  bool folderMade = false, earlyLookup = false;
  int sharedOpens = 0;
  // The decode thread's calls follow their own stage, never the launcher thread's.
  int decodeStage = kCompareStage;  // the decode thread's
  for (const host_calls::Call& call : trace) {
    if (call.role == host_calls::kDecodeRole) {
      // Its comparison of an old Setup.exe, until it takes from the heap or
      // creates the file.
      if (call.op == Op::GetMem || call.op == Op::OpenRead || call.op == Op::CreateTruncate) {
        // Once a decode call takes from the heap, opens for reading or creates a file, every later
        // decode call is counted as kDecodeStage.
        decodeStage = kDecodeStage;
      }
      stages.push_back(decodeStage);
      continue;
    }
    if (call.op == Op::ForceDirectories) folderMade = true;
    // The first lookup after the folder is the installer's, for its decode
    // on a thread of its own; then each item's extraction begins with its
    // lookup.
    if (call.op == Op::FindPayload && folderMade && !earlyLookup) {
      earlyLookup = true;
      stages.push_back(kEarlyDecodeStage);
      continue;
    }
    // The guard stops the count at the last item. With ten items, the second lookup after the
    // folder moves -1 to 0, the eleventh reaches 9, and any further lookups stay at 9.
    if (call.op == Op::FindPayload && folderMade && stage < kDecodeStage - 1) ++stage;
    // Each item's old file is opened once to be compared; the next shared
    // open is the old Setup.exe's.
    if (call.op == Op::OpenShared && folderMade &&
        ++sharedOpens == static_cast<int>(PayloadTable.size()) + 1) {
      stage = kCompareStage;
    }
    // Only the decode takes from the heap and opens a file for reading.
    if ((call.op == Op::GetMem || call.op == Op::OpenRead) &&
        (stage == kDecodeStage - 1 || stage == kCompareStage)) {
      stage = kDecodeStage;
    }
    // After the start no condition above can move the stage again, because kStartStage is neither
    // below kDecodeStage - 1 nor equal to it or to kCompareStage.
    if (call.op == Op::ShellOpen) stage = kStartStage;
    stages.push_back(stage);
  }
  return stages;
}

int SequenceStage(const std::vector<host_calls::Call>& trace) {
  const std::vector<int> stages = LaunchStages(trace);
  // Walks back from the end to find the last call of the sequence's role. An empty trace, or one
  // without that role, gives kRecordStage.
  for (std::size_t k = trace.size(); k-- > 0;) {
    if (trace[k].role == host_calls::kSequenceRole) return stages[k];
  }
  return kRecordStage;
}

namespace {

// Null outside a FakeHost's lifetime. Host() dereferences it unchecked; only the CreateTruncate
// wrapper tests it.
FakeHost* g_host = nullptr;

FakeHost& Host() {
  return *g_host;
}

// The string table's texts.
const char* TextOf(unsigned id) {
  // An id with no case here gives an empty text.
  switch (id) {
    case IDS_APP_ERROR_CAPTION:
      return "Anwendungsfehler";
    case IDS_FATAL_REPORT:
      return "Exception %s in Modul %s bei %p.\n%s%s";
    case IDS_RES_NOT_FOUND:
      return "Ressource %s nicht gefunden";
    case IDS_FCREATE_ERROR:
      return "Datei %s kann nicht erstellt werden";
    case IDS_WRITE_ERROR:
      return "Stream-Write-Fehler";
    case IDS_CREATE_DIR_ERROR:
      return "Das Verzeichnis kann nicht erstellt werden";
    case IDS_NO_TEMP_FOLDER:
      return "Der temporäre Ordner kann nicht ermittelt werden.";
    case IDS_START_FAILED:
      return "Das Programm %s kann nicht gestartet werden (Fehler %d).";
    case IDS_OUT_OF_MEMORY:
      return "Zu wenig Arbeitsspeicher";
    case IDS_KIT_DAMAGED:
      return "Die Datei %s des Installationspakets ist beschädigt";
    case IDS_NOT_ENOUGH_SPACE:
      return "Auf dem Laufwerk von %s ist nicht genug Platz frei: benötigt %d MB, frei %d MB. "
             "Bitte schaffen Sie dort Platz und versuchen Sie es erneut.";
    case IDS_PATH_TOO_LONG:
      return "Der Pfad des temporären Ordners ist zu lang: %s";
    case IDS_DOWNLOAD_AGAIN:
      return "Bitte laden Sie %s erneut herunter.";
    default:
      return "";
  }
}

// A new string each time, as LoadStringA gives.
std::string LoadText(unsigned id) {
  // Builds the string outside any Bookkeeping scope, so a test counting operator new charges this
  // allocation to the launcher.
  return TextOf(id);
}

// The report is formatted as the Win32 host formats it, into a buffer and
// without allocating (so a test counting operator new sees that it does
// not); only keeping its text is bookkeeping. The address shown is the low
// half of the absolute one: a test process has no load address to subtract.
void ShowFatalReport(const char* className, const char* message, const void* address) {
  char text[4096];
  FatalReportText(text, sizeof text, TextOf(IDS_FATAL_REPORT), className, "Setup_Quarvel.exe",
                  static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(address)),
                  message ? message : TextOf(IDS_OUT_OF_MEMORY));
  const Bookkeeping quiet;
  Host().reports.emplace_back(text);
}

bool ForceDirectories(const std::string& path) {
  const Bookkeeping quiet;
  // An injected fault returns before the path is recorded, so forced lists only the calls that
  // went through.
  if (g_journal.Hit(Op::ForceDirectories)) return false;
  Host().forced.push_back(path);
  std::error_code ec;
  // create_directories leaves ec clear for a folder that already exists, so an existing folder
  // counts as success.
  std::filesystem::create_directories(Posix(path), ec);
  return !ec;
}

bool FindPayload(const char* type, const std::string& name, PayloadBlock& block) {
  const Bookkeeping quiet;
  if (g_journal.Hit(Op::FindPayload)) return false;
  // The items are of type "FILE", the integrity record of type RCDATA; the
  // payload map holds both by name.
  const bool record = Upper(name) == KitRecordName;
  if (std::string(type) != (record ? KitRecordType : PayloadResourceType)) return false;
  auto it = Host().payload.find(Upper(name));
  if (it == Host().payload.end()) return false;
  ++Host().found;
  // The block points into the map's own vector and uses that vector as its handle. It stays usable
  // only while that payload entry is left unchanged.
  block = {it->second.data(), static_cast<std::uint32_t>(it->second.size()), &it->second};
  return true;
}

void FreePayload(PayloadBlock& block) {
  // Only blocks with a handle are counted. Resetting the block keeps a second free of the same
  // block from counting again.
  if (block.Handle) ++Host().freed;
  block = PayloadBlock{};
}

ShellOutcome ShellOpen(const std::string& file, const std::string& folder) {
  const Bookkeeping quiet;
  // Held: what Wine's shell gives for a program held without sharing.
  if (const auto fault = g_journal.Hit(Op::ShellOpen)) {
    // An injected fault returns before shellCalls records the call.
    return *fault == host_calls::Fault::Held ? ShellOutcome{false, false, 11, true}
                                             : ShellOutcome{false, false, 2};
  }
  Host().shellCalls.emplace_back(file, folder);
  return Host().shellOutcome;
}

// The volume as the test set it; like GetDiskFreeSpaceExA, no answer for a
// folder that does not exist.
bool FreeSpace(const std::string& folder, std::uint64_t& freeBytes) {
  const Bookkeeping quiet;
  Host().spaceQueries.push_back(folder);
  // The query is recorded even when it fails.
  if (Host().spaceQueryFails || !std::filesystem::is_directory(Posix(folder))) return false;
  freeBytes = Host().freeBytes;
  return true;
}

std::int64_t FileSize(const std::string& path) {
  const Bookkeeping quiet;
  std::error_code ec;
  const auto size = std::filesystem::file_size(Posix(path), ec);
  // Any filesystem error, such as a missing file, gives -1.
  return ec ? -1 : static_cast<std::int64_t>(size);
}

bool RemoveFolder(const std::string& path) {
  const Bookkeeping quiet;
  Host().removed.push_back(path);
  std::error_code ec;
  // std::filesystem::remove deletes only a file or an empty folder, and returns false for a path
  // that is absent.
  return std::filesystem::remove(Posix(path), ec);
}

FolderFacts FactsOnDisk(const std::string& path) {
  FolderFacts facts;
  struct stat info;
  // lstat sees the link itself. The second stat follows it, so a link that resolves reports its
  // target's kind, owner and mode.
  if (lstat(Posix(path).c_str(), &info) != 0) return facts;  // absent
  facts.reparsePoint = S_ISLNK(info.st_mode);
  if (facts.reparsePoint && stat(Posix(path).c_str(), &info) != 0) {
    facts.kind = FolderFacts::Kind::NotFolder;  // a link to nothing
    return facts;
  }
  facts.kind = S_ISDIR(info.st_mode) ? FolderFacts::Kind::Folder : FolderFacts::Kind::NotFolder;
  facts.owner = info.st_uid == geteuid() ? Trustee::CurrentUser : Trustee::Other;
  // As Wine reads a mode: the group's bits give no one anything.
  facts.othersMayChange = (info.st_mode & S_IWOTH) != 0;
  return facts;
}

FolderFacts InspectFolder(const std::string& path) {
  const Bookkeeping quiet;
  // held is cleared first and set only for a Folder. A failed inspection, a file or an absent path
  // leaves nothing held.
  Host().held.clear();
  Host().inspected.push_back(path);
  if (g_journal.Hit(Op::InspectFolder)) return FolderFacts{FolderFacts::Kind::Unknown};
  const auto listed = Host().folderFacts.find(path);
  // Listed facts take precedence over the disk, but elevated is always overwritten with the host's
  // flag.
  FolderFacts facts = listed != Host().folderFacts.end() ? listed->second : FactsOnDisk(path);
  facts.elevated = Host().elevated;
  if (facts.kind == FolderFacts::Kind::Folder) Host().held = path;
  return facts;
}

FolderMade MakePrivateFolder(const std::string& path) {
  const Bookkeeping quiet;
  if (g_journal.Hit(Op::MakeFolder)) return FolderMade::Failed;
  std::error_code ec;
  if (std::filesystem::create_directory(Posix(path), ec)) {
    // The error from setting mode 0700 is not checked. The folder counts as made either way.
    std::filesystem::permissions(Posix(path), std::filesystem::perms::owner_all, ec);
    Host().made.push_back(path);
    return FolderMade::Made;
  }
  struct stat info;
  // Anything already at the path, a file or a link included, gives Exists.
  return lstat(Posix(path).c_str(), &info) == 0 ? FolderMade::Exists : FolderMade::Failed;
}

// The platform's files, with each create noted with the folder held then.
HostFileOps FilesNotingTheHeldFolder() {
  HostFileOps files = PlatformFiles;
  // The key is the path as passed in. A later create of the same path overwrites the earlier
  // folder.
  files.CreateTruncate = [](const std::string& path) {
    if (g_host) Host().createdIn[path] = Posix(Host().held);
    return PlatformFiles.CreateTruncate(path);
  };
  return files;
}

}  // namespace

HostServiceOps HostServices = {[] { return Host().tempFolder; },
                               ForceDirectories,
                               FindPayload,
                               FreePayload,
                               ShellOpen,
                               LoadText,
                               [] { return Host().programName; },
                               ShowFatalReport,
                               [] {
                                 // The clock is read and moved under g_mutex, because a real
                                 // decode thread may use it at the same time.
                                 const host_calls::Locked lock(host_calls::g_mutex);
                                 return Host().now;
                               },
                               [](std::uint32_t ms) {
                                 const host_calls::Locked lock(host_calls::g_mutex);
                                 const Bookkeeping quiet;
                                 Host().pauses.push_back(ms);
                                 // Time moves on without sleeping: with now at 0, a pause of 250
                                 // leaves now at 250.
                                 Host().now += ms;
                               },
                               [](const std::string& folder) {
                                 const Bookkeeping quiet;
                                 Host().entered.push_back(folder);
                                 // Every entry is recorded. Only TakenByAnother reports a wait;
                                 // Free and Abandoned both report none.
                                 return Host().turn == FakeHost::Turn::TakenByAnother;
                               },
                               [] { ++Host().left; },
                               FreeSpace,
                               FileSize,
                               RemoveFolder,
                               InspectFolder,
                               MakePrivateFolder,
                               [] { Host().held.clear(); }};

namespace {

// A routine the fake host runs, counted as the decode's wherever it runs.
void RunAsDecode(HostThreadRoutine routine, void* arg) {
  // The caller's role is restored afterwards, because AtStart and AtJoin run the routine on the
  // caller's thread.
  const int role = host_calls::t_role;
  host_calls::t_role = host_calls::kDecodeRole;
  routine(arg);
  host_calls::t_role = role;
}

// What a started thread is in the fake: a real one, or a routine waiting
// for the join.
struct FakeThread {
  std::thread real;
  HostThreadRoutine later = nullptr;
  void* arg = nullptr;
};

void* StartThread(HostThreadRoutine routine, void* arg) {
  FakeHost& host = Host();
  // No handle is made and nothing is counted, so a NoThread handle must never reach JoinThread.
  if (host.threads == ThreadMode::NoThread) return nullptr;
  ++host.threadsStarted;
  FakeThread* thread = nullptr;
  {
    const Bookkeeping quiet;
    // The handle is allocated inside a Bookkeeping scope, so it is not counted as the launcher's.
    thread = new FakeThread;
  }
  switch (host.threads) {
    case ThreadMode::Real: {
      const Bookkeeping quiet;
      thread->real = std::thread([routine, arg] { RunAsDecode(routine, arg); });
      break;
    }
    case ThreadMode::AtStart:
      // The routine finishes before the handle is returned, so the handle carries neither a thread
      // nor a pending routine.
      RunAsDecode(routine, arg);
      break;
    case ThreadMode::AtJoin:
      thread->later = routine;
      thread->arg = arg;
      break;
    case ThreadMode::NoThread:
      break;
  }
  return thread;
}

void JoinThread(void* handle) {
  auto* thread = static_cast<FakeThread*>(handle);
  // A handle is joined only once, because the join deletes it.
  if (thread->real.joinable()) thread->real.join();
  if (thread->later) RunAsDecode(thread->later, thread->arg);
  const host_calls::Locked lock(host_calls::g_mutex);
  ++Host().threadsJoined;
  const Bookkeeping quiet;
  delete thread;
}

}  // namespace

const HostThreadOps HostThreads = {StartThread, JoinThread};

// The initialisers run in declaration order: dir, then tempFolder, then root_. root_ keeps the
// first reported folder, so StagingFolder() stays fixed if a test later changes tempFolder.
FakeHost::FakeHost(TempDir::Where where)
    : dir(where),
      tempFolder(dir / "Temp\\"),
      root_(tempFolder),
      wrapped_(host_calls::Backends{.files = FilesNotingTheHeldFolder(),
                                    .mapPath = [](const std::string& p) { return Posix(p); }}) {
  std::filesystem::create_directories(Posix(tempFolder));
  // g_host is set only after the real Temp folder exists.
  g_host = this;
}

FakeHost::~FakeHost() {
  g_host = nullptr;
}

void FakeHost::AddKit(const Bytes& data, std::size_t unit, RecordKind record) {
  // Item i gets (i + 1) * unit bytes seeded with i + 1; with a unit of 100, the third item gets
  // 300 bytes. TEST4 and TEST9 are overwritten after the loop, and Seal comes last so the record
  // covers their final contents.
  for (std::size_t i = 0; i < PayloadTable.size(); ++i) {
    payload[Upper(PayloadTable[i].ResourceName)] =
        RandomBytes((i + 1) * unit, static_cast<std::uint32_t>(i + 1));
  }
  payload["TEST4"] = {};
  installer = data;
  payload["TEST9"] = CompressedFile(static_cast<std::uint32_t>(data.size()), PackBody(data));
  Seal(record);
}

KitRecord FakeHost::RecordOf() const {
  KitRecord record;
  for (std::size_t i = 0; i < PayloadTable.size(); ++i) {
    const auto item = payload.find(Upper(PayloadTable[i].ResourceName));
    // An item missing from the map keeps the record's starting value.
    if (item == payload.end()) continue;  // absent, as the record starts
    record.Items[i] = {static_cast<std::uint32_t>(item->second.size()),
                       Crc32(item->second.data(), item->second.size())};
  }
  // The installer's figures come from the unpacked bytes, not from the packed TEST9 item.
  record.HasInstaller = record.Items[InstallerItemIndex()].StoredSize != KitItemAbsent;
  if (record.HasInstaller) {
    record.InstallerSize = static_cast<std::uint32_t>(installer.size());
    record.InstallerCrc = Crc32(installer.data(), installer.size());
  }
  return record;
}

void FakeHost::Seal(const KitRecord& record) {
  const KitRecordBytes bytes = EncodeKitRecord(record);
  // The record is stored in the payload map, so FindPayload returns it like any other item.
  payload[KitRecordName] = Bytes(bytes.begin(), bytes.end());
}

std::string FakeHost::StagedFile(std::size_t file) const {
  // Any position past the table names Setup.exe. StagedContent's at() throws for an item missing
  // from the map.
  return Staged(file < PayloadTable.size() ? PayloadTable[file].FileName : "Setup.exe");
}

const Bytes& FakeHost::StagedContent(std::size_t file) const {
  return file < PayloadTable.size() ? payload.at(Upper(PayloadTable[file].ResourceName))
                                    : installer;
}

void FakeHost::ClearRecords() {
  // Only the recorded calls and counts are reset. Settings such as payload, turn, freeBytes, now
  // and held stay as they were.
  found = freed = 0;
  threadsStarted = threadsJoined = 0;
  forced.clear();
  shellCalls.clear();
  reports.clear();
  pauses.clear();
  entered.clear();
  left = 0;
  spaceQueries.clear();
  removed.clear();
  inspected.clear();
  made.clear();
  createdIn.clear();
}
