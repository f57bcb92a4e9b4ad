// Host services on Win32: GetTempPathA, a ForceDirectories of our own on
// CreateDirectoryA and GetFileAttributesA, the payload lookup on the
// program's own resources, ShellExecuteA, LoadStringA, the MessageBoxA
// fatal-error report, and the volume's free space and a file's size for the
// checks before the first write.
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <cstdint>

#include "crc32.h"
#include "exception.h"
#include "host.h"
#include "host_texts.h"
#include "host_win32.h"
#include "report_text.h"

namespace {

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

// The first request uses 255 bytes, the terminating zero included; a longer
// path is asked for again with the length the host reports.
std::string Win32TempFolder() {
  std::string buffer(255, '\0');
  for (int attempt = 0; attempt < 4; ++attempt) {
    const DWORD length = GetTempPathA(static_cast<DWORD>(buffer.size()), buffer.data());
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
  for (char* digit = name + sizeof name - 1; crc != 0; crc >>= 4) {
    *--digit = "0123456789ABCDEF"[crc & 15];
  }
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
                               Win32RemoveFolder};

void RestrictDllSearchToSystem() {
  using SetDefaultDllDirectoriesProc = BOOL(WINAPI*)(DWORD);
  HMODULE kernel = GetModuleHandleA("kernel32.dll");
  FARPROC proc = kernel ? GetProcAddress(kernel, "SetDefaultDllDirectories") : nullptr;
  if (!proc) return;
  // Through the generic function pointer type, which may be cast to any other.
  auto setDefault =
      reinterpret_cast<SetDefaultDllDirectoriesProc>(reinterpret_cast<void (*)()>(proc));
  setDefault(LOAD_LIBRARY_SEARCH_SYSTEM32);
}
