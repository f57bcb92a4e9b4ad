// Host services on Win32: GetTempPath2A or GetTempPathA, a ForceDirectories
// of our own on CreateDirectoryA and GetFileAttributesA, the staging
// folder's checks on its owner and DACL (GetSecurityInfo) and its making
// with a DACL of its own, the payload lookup on the program's own resources,
// ShellExecuteA, LoadStringA, the MessageBoxA fatal-error report, and the
// volume's free space and a file's size for the checks before the first
// write.
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>
// After windows.h as well.
#include <aclapi.h>

#include <cstdint>
#include <cstring>

#include "crc32.h"
#include "exception.h"
#include "host.h"
#include "host_texts.h"
#include "host_win32.h"
#include "report_text.h"
#include "staging_folder.h"

namespace {

// A function of kernel32 that older systems lack, or null.
FARPROC KernelProc(const char* name) {
  const HMODULE kernel = GetModuleHandleA("kernel32.dll");
  return kernel ? GetProcAddress(kernel, name) : nullptr;
}

// Storage of the fatal-error report (below), which the temporary folder's
// setting may borrow: it is read before any report is made.
extern char g_reportText[];
constexpr DWORD kLongestSetting = 32768;

// GetTempPathA refuses a TMP or TEMP (the first one set) of MAX_PATH
// characters or more: the setting itself then, so that the launcher can
// name the folder whose path is too long rather than call it unknown.
// Shorter ones it refused for other reasons, and they stay unknown.
std::string LongTempSetting() {
  for (const char* name : {"TMP", "TEMP"}) {
    const DWORD length = GetEnvironmentVariableA(name, g_reportText, kLongestSetting);
    if (length != 0) return length >= MAX_PATH - 2 && length < kLongestSetting ? g_reportText : "";
  }
  return {};
}

// GetTempPath2A where the system has it (Windows 11, current Windows 10): it
// gives SYSTEM C:\Windows\SystemTemp, which only SYSTEM may enter, and any
// other account what GetTempPathA gives. The first request uses 255 bytes,
// the terminating zero included; a longer path is asked for again with the
// length the host reports.
std::string Win32TempFolder() {
  using TempPathProc = DWORD(WINAPI*)(DWORD, LPSTR);
  TempPathProc tempPath = GetTempPathA;
  // Through the generic function pointer type, which may be cast to any other.
  if (const FARPROC proc = KernelProc("GetTempPath2A")) {
    tempPath = reinterpret_cast<TempPathProc>(reinterpret_cast<void (*)()>(proc));
  }
  std::string buffer(255, '\0');
  for (int attempt = 0; attempt < 4; ++attempt) {
    const DWORD length = tempPath(static_cast<DWORD>(buffer.size()), buffer.data());
    if (length == 0) return LongTempSetting();
    if (length < buffer.size()) {
      buffer.resize(length);
      return buffer;
    }
    buffer.assign(length + 1, '\0');
  }
  return {};
}

bool DirectoryExists(const std::string& path) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// The folder part of `path`, with its trailing separator ("C:\a\b" -> "C:\a\").
std::string ParentOf(const std::string& path) {
  const std::size_t slash = path.find_last_of("\\/:");
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

bool CreateWithParents(std::string path) {
  while (path.size() > 3 && (path.back() == '\\' || path.back() == '/')) path.pop_back();
  if (path.size() < 3 || DirectoryExists(path)) return true;
  const std::string parent = ParentOf(path);
  if (parent.empty() || parent == path) return true;
  if (!CreateWithParents(parent)) return false;
  // Someone else may have made it meanwhile.
  return CreateDirectoryA(path.c_str(), nullptr) || DirectoryExists(path);
}

std::string Win32LoadText(unsigned id) {
  char buffer[1024];
  const int length = LoadStringA(GetModuleHandleA(nullptr), id, buffer, sizeof buffer);
  return std::string(buffer, length > 0 ? static_cast<std::size_t>(length) : 0);
}

bool Win32ForceDirectories(const std::string& path) {
  if (path.empty()) Raise<Exception>(Win32LoadText(IDS_CREATE_DIR_ERROR));
  return CreateWithParents(path);
}

bool Win32FindPayload(const char* type, const std::string& name, PayloadBlock& block) {
  HRSRC info = FindResourceA(nullptr, name.c_str(), type);
  if (!info) return false;
  HGLOBAL handle = LoadResource(nullptr, info);
  if (!handle) return false;
  block.Data = static_cast<const std::uint8_t*>(LockResource(handle));
  block.Size = SizeofResource(nullptr, info);
  block.Handle = handle;
  if (!block.Data && block.Size > 0) {
    FreeResource(handle);
    block = PayloadBlock{};
    return false;
  }
  return true;
}

void Win32FreePayload(PayloadBlock& block) {
  if (block.Handle) FreeResource(static_cast<HGLOBAL>(block.Handle));
  block = PayloadBlock{};
}

ShellOutcome Win32ShellOpen(const std::string& file, const std::string& folder) {
  SetLastError(ERROR_SUCCESS);
  const HINSTANCE result =
      ShellExecuteA(nullptr, "open", file.c_str(), "", folder.c_str(), SW_SHOW);
  const DWORD lastError = GetLastError();
  ShellOutcome outcome;
  outcome.Code = static_cast<int>(reinterpret_cast<std::intptr_t>(result));
  outcome.Started = outcome.Code > 32;
  outcome.Cancelled = !outcome.Started && lastError == ERROR_CANCELLED;
  // Held by another: the shell's sharing error, or (Wine) another code with
  // the last error of a sharing or lock violation.
  outcome.Held = !outcome.Started && !outcome.Cancelled &&
                 (outcome.Code == SE_ERR_SHARE || lastError == ERROR_SHARING_VIOLATION ||
                  lastError == ERROR_LOCK_VIOLATION);
  return outcome;
}

HANDLE g_stagingTurn = nullptr;

// A mutex in the session's namespace, named after the folder (the CRC-32 of
// its path in capitals): the folder lies in the user's own temporary
// folder, so the name is the user's too.
bool Win32EnterStaging(const std::string& folder) {
  std::uint32_t crc = 0;
  for (char c : folder) {
    const auto upper = static_cast<std::uint8_t>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    crc = Crc32Update(crc, &upper, 1);
  }
  char name[] = "Local\\Inst-Setup_Quarvel-00000000";
  char digits[9];
  HexAddress(crc, digits);
  std::memcpy(name + sizeof name - sizeof digits, digits, sizeof digits);
  g_stagingTurn = CreateMutexA(nullptr, FALSE, name);
  if (!g_stagingTurn) return false;
  DWORD result = WaitForSingleObject(g_stagingTurn, 0);
  const bool waited = result == WAIT_TIMEOUT;
  if (waited) result = WaitForSingleObject(g_stagingTurn, INFINITE);
  if (result == WAIT_OBJECT_0) return waited;
  // Left behind by a launcher that ended without giving it back: ours now,
  // but that launcher may not have got as far as the start.
  if (result == WAIT_ABANDONED) return false;
  CloseHandle(g_stagingTurn);
  g_stagingTurn = nullptr;
  return false;
}

void Win32LeaveStaging() {
  if (!g_stagingTurn) return;
  ReleaseMutex(g_stagingTurn);
  CloseHandle(g_stagingTurn);
  g_stagingTurn = nullptr;
}

// ------------------------------------------------------ staging folder --

// The well-known SIDs the staging folder's checks name, as stored.
alignas(4) const BYTE kSystemSid[] = {1, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0};  // S-1-5-18
alignas(4) const BYTE kAdministratorsSid[] = {1,  2, 0, 0, 0,    0,    0, 5,
                                              32, 0, 0, 0, 0x20, 0x02, 0, 0};     // S-1-5-32-544
alignas(4) const BYTE kCreatorOwnerSid[] = {1, 1, 0, 0, 0, 0, 0, 3, 0, 0, 0, 0};  // S-1-3-0

PSID Sid(const BYTE* bytes) {
  return const_cast<BYTE*>(bytes);
}

// What GetCurrentProcess returns, a constant pseudo handle: one import less.
const HANDLE kCurrentProcess = reinterpret_cast<HANDLE>(-1);

// The launcher's token: the account it runs as (TOKEN_USER with room for
// the SID), and whether it is elevated. In .bss (see g_modulePath below).
[[gnu::section(".bss")]] alignas(8) BYTE g_tokenUser[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
[[gnu::section(".bss")]] TOKEN_ELEVATION g_elevation;

// The account the launcher runs as; null when the token cannot be read.
PSID CurrentUserSid() {
  auto* user = reinterpret_cast<TOKEN_USER*>(g_tokenUser);
  HANDLE token;
  DWORD length;
  if (!user->User.Sid && OpenProcessToken(kCurrentProcess, TOKEN_QUERY, &token)) {
    if (!GetTokenInformation(token, TokenUser, g_tokenUser, sizeof g_tokenUser, &length)) {
      user->User.Sid = nullptr;
    }
    // Not elevated, unless the token says so.
    if (!GetTokenInformation(token, TokenElevation, &g_elevation, sizeof g_elevation, &length)) {
      g_elevation.TokenIsElevated = 0;
    }
    CloseHandle(token);
  }
  return user->User.Sid;
}

Trustee TrusteeOf(PSID sid) {
  const PSID user = CurrentUserSid();
  if (user && EqualSid(sid, user)) return Trustee::CurrentUser;
  if (EqualSid(sid, Sid(kSystemSid))) return Trustee::System;
  if (EqualSid(sid, Sid(kAdministratorsSid))) return Trustee::Administrators;
  if (EqualSid(sid, Sid(kCreatorOwnerSid))) return Trustee::CreatorOwner;
  return Trustee::Other;
}

// SYSTEM, or an elevated token.
bool RunsElevated() {
  const PSID user = CurrentUserSid();
  return user && (g_elevation.TokenIsElevated || EqualSid(user, Sid(kSystemSid)));
}

HANDLE g_folder = INVALID_HANDLE_VALUE;

void Win32ReleaseFolder() {
  if (g_folder != INVALID_HANDLE_VALUE) CloseHandle(g_folder);
  g_folder = INVALID_HANDLE_VALUE;
}

// Owner and DACL read on the handle, so that what is checked is what is
// held. The attributes are read by path before and after the open: the
// handle, opened without following a link and not shared for deleting,
// keeps whatever it opened at that path, so the second reading is of the
// folder held (Wine shows a symbolic link as a reparse point to path-based
// calls only, so it is read by path there too).
FolderFacts Win32InspectFolder(const std::string& path) {
  Win32ReleaseFolder();
  FolderFacts facts;
  DWORD attributes = GetFileAttributesA(path.c_str());
  // Anything but a refusal reads as nothing there: the folder is then made
  // (which fails where it cannot be) and looked at again before use.
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    facts.kind = error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION
                     ? FolderFacts::Kind::Unknown
                     : FolderFacts::Kind::Absent;
    return facts;
  }
  facts.kind = FolderFacts::Kind::NotFolder;
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return facts;
  // Read attributes and the security descriptor only, shared for reading
  // and writing but not for deleting: the folder can be neither deleted nor
  // renamed while it is held.
  g_folder = CreateFileA(path.c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  facts.kind = FolderFacts::Kind::Unknown;
  if (g_folder == INVALID_HANDLE_VALUE ||
      GetSecurityInfo(g_folder, SE_FILE_OBJECT,
                      OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner, nullptr,
                      &dacl, nullptr, &descriptor) != ERROR_SUCCESS) {
    Win32ReleaseFolder();
    return facts;
  }
  // A failed read gives all bits, a reparse point among them.
  attributes |= GetFileAttributesA(path.c_str());
  facts.kind = attributes & FILE_ATTRIBUTE_DIRECTORY ? FolderFacts::Kind::Folder
                                                     : FolderFacts::Kind::NotFolder;
  facts.reparsePoint = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  facts.owner = owner ? TrusteeOf(owner) : Trustee::Other;
  facts.othersMayChange = !dacl;
  for (DWORD i = 0; dacl && i < dacl->AceCount; ++i) {
    void* raw = nullptr;
    FolderAce ace;
    if (GetAce(dacl, i, &raw)) {
      const auto* header = static_cast<const ACE_HEADER*>(raw);
      ace.inheritOnly = (header->AceFlags & INHERIT_ONLY_ACE) != 0;
      // Allowed and denied ACEs share their layout: mask, then the SID.
      if (header->AceType == ACCESS_ALLOWED_ACE_TYPE || header->AceType == ACCESS_DENIED_ACE_TYPE) {
        auto* known = static_cast<ACCESS_ALLOWED_ACE*>(raw);
        ace.kind = header->AceType == ACCESS_ALLOWED_ACE_TYPE ? FolderAce::Kind::Allow
                                                              : FolderAce::Kind::Deny;
        ace.mask = known->Mask;
        ace.who = TrusteeOf(&known->SidStart);
      }
    }
    facts.othersMayChange |= AceLetsOthersChange(ace);
  }
  LocalFree(descriptor);
  facts.elevated = RunsElevated();
  return facts;
}

FolderMade Win32MakePrivateFolder(const std::string& path) {
  const PSID user = CurrentUserSid();
  alignas(4) BYTE aclBuffer[sizeof(ACL) + 3 * (sizeof(ACCESS_ALLOWED_ACE) + SECURITY_MAX_SID_SIZE)];
  const auto acl = reinterpret_cast<PACL>(aclBuffer);
  SECURITY_DESCRIPTOR descriptor;
  bool ready = user && InitializeAcl(acl, sizeof aclBuffer, ACL_REVISION) &&
               InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION);
  // Full control for each, passed on to every file and folder made in it.
  for (const PSID sid : {user, Sid(kSystemSid), Sid(kAdministratorsSid)}) {
    ready = ready &&
            AddAccessAllowedAceEx(acl, ACL_REVISION, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE,
                                  FILE_ALL_ACCESS, sid);
  }
  ready = ready && SetSecurityDescriptorDacl(&descriptor, TRUE, acl, FALSE) &&
          SetSecurityDescriptorControl(&descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
  if (!ready) return FolderMade::Failed;
  SECURITY_ATTRIBUTES attributes = {sizeof attributes, &descriptor, FALSE};
  if (CreateDirectoryA(path.c_str(), &attributes)) return FolderMade::Made;
  return GetLastError() == ERROR_ALREADY_EXISTS ? FolderMade::Exists : FolderMade::Failed;
}

// GetDiskFreeSpaceExA takes any folder of the volume.
bool Win32FreeSpace(const std::string& folder, std::uint64_t& freeBytes) {
  ULARGE_INTEGER available;
  if (!GetDiskFreeSpaceExA(folder.c_str(), &available, nullptr, nullptr)) return false;
  freeBytes = available.QuadPart;
  return true;
}

// Opened for no access at all, which no other program's hold refuses.
std::int64_t Win32FileSize(const std::string& path) {
  const HANDLE file =
      CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return -1;
  LARGE_INTEGER size;
  const bool known = GetFileSizeEx(file, &size);
  CloseHandle(file);
  return known ? size.QuadPart : -1;
}

bool Win32RemoveFolder(const std::string& path) {
  return RemoveDirectoryA(path.c_str()) != 0;
}

// Storage for the fatal-error report, which allocates nothing: the
// program's own path and the report's text, of any length. Zero-initialised,
// it takes no room in the program file.
// (Named: the size options' -fdata-sections would give each a data section
// of its own, which mingw-w64 stores in the file.)
[[gnu::section(".bss")]] char g_modulePath[32768];
[[gnu::section(".bss")]] char g_reportText[sizeof g_modulePath + 2048];

// The program's own path.
const char* ModulePath() {
  const DWORD length = GetModuleFileNameA(nullptr, g_modulePath, sizeof g_modulePath);
  g_modulePath[length < sizeof g_modulePath ? length : sizeof g_modulePath - 1] = '\0';
  return g_modulePath;
}

std::string Win32ProgramName() {
  return BaseFileName(ModulePath());
}

// Allocates nothing: the texts of the string table are on the stack.
void Win32ShowFatalReport(const char* className, const char* message, const void* address) {
  char format[256], caption[128], outOfMemory[256];
  const HMODULE self = GetModuleHandleA(nullptr);
  const auto load = [self](unsigned id, char* buffer, int size) {
    if (LoadStringA(self, id, buffer, size) <= 0) buffer[0] = '\0';
    return buffer;
  };
  if (!message) message = load(IDS_OUT_OF_MEMORY, outOfMemory, sizeof outOfMemory);
  const auto base = reinterpret_cast<std::uintptr_t>(self);
  const auto raw = reinterpret_cast<std::uintptr_t>(address);
  FatalReportText(g_reportText, sizeof g_reportText, load(IDS_FATAL_REPORT, format, sizeof format),
                  className, BaseFileName(ModulePath()),
                  static_cast<std::uint32_t>(raw ? raw - base : 0), message);
  MessageBoxA(nullptr, g_reportText, load(IDS_APP_ERROR_CAPTION, caption, sizeof caption),
              MB_TASKMODAL | MB_ICONERROR | MB_OK);
}

}  // namespace

HostServiceOps HostServices = {Win32TempFolder,
                               Win32ForceDirectories,
                               Win32FindPayload,
                               Win32FreePayload,
                               Win32ShellOpen,
                               Win32LoadText,
                               Win32ProgramName,
                               Win32ShowFatalReport,
                               [] { return static_cast<std::uint32_t>(GetTickCount()); },
                               [](std::uint32_t ms) { Sleep(ms); },
                               Win32EnterStaging,
                               Win32LeaveStaging,
                               Win32FreeSpace,
                               Win32FileSize,
                               Win32RemoveFolder,
                               Win32InspectFolder,
                               Win32MakePrivateFolder,
                               Win32ReleaseFolder};

void RestrictDllSearchToSystem() {
  using SetDefaultDllDirectoriesProc = BOOL(WINAPI*)(DWORD);
  const FARPROC proc = KernelProc("SetDefaultDllDirectories");
  if (!proc) return;
  // Through the generic function pointer type, which may be cast to any other.
  auto setDefault =
      reinterpret_cast<SetDefaultDllDirectoriesProc>(reinterpret_cast<void (*)()>(proc));
  setDefault(LOAD_LIBRARY_SEARCH_SYSTEM32);
}
