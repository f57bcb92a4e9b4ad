// Helper for the end-to-end tests, run under Wine next to the launcher:
//
//   wine_helper hold FILE READY RELEASE read|none   opens FILE with read
//       sharing only (or none), creates READY, and keeps FILE open until
//       RELEASE exists (60 s at most)
//   wine_helper read-box TITLE OUT        writes the text of the message box
//       titled TITLE to OUT (UTF-8), waiting up to 20 s for it to appear
//   wine_helper strings EXE FIRST LAST OUT  writes the string-table texts
//       FIRST..LAST of EXE to OUT, one "id=text" line each (UTF-8, "\n" as \n)
//   wine_helper together OUT EXE...       starts every EXE suspended, then
//       lets them all run at once, waits for them and writes their exit
//       codes to OUT, one line each in the order given
//   wine_helper apart OUT MS EXE...       the same, but each EXE is started
//       MS milliseconds after the one before it
//   wine_helper scan FOLDER MS READY STOP  an on-access scanner: holds every
//       file of FOLDER that is new or changed (size or time of the last
//       write) for MS milliseconds without sharing, as soon as its writer
//       lets it go, several at once; creates READY once it watches, ends
//       once STOP exists (120 s at most); appends one line per hold to
//       STOP.log
#include <windows.h>

#include <map>
#include <string>

namespace {

std::string Utf8(const wchar_t* text, int length) {
  if (length <= 0) return {};
  const int size = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), size, nullptr, nullptr);
  return out;
}

bool WriteText(const wchar_t* path, const std::string& text) {
  HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD done = 0;
  const bool ok = WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &done, nullptr) &&
                  done == text.size();
  CloseHandle(file);
  return ok;
}

bool Exists(const wchar_t* path) {
  return GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES;
}

int Hold(const wchar_t* path, const wchar_t* ready, const wchar_t* release, DWORD share) {
  HANDLE file = CreateFileW(path, GENERIC_READ, share, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 2;
  WriteText(ready, "held\n");
  for (int i = 0; i < 600 && !Exists(release); ++i) Sleep(100);
  CloseHandle(file);
  return 0;
}

int ReadBox(const wchar_t* title, const wchar_t* out) {
  HWND box = nullptr;
  for (int i = 0; i < 200 && !box; ++i) {
    box = FindWindowW(L"#32770", title);
    if (!box) Sleep(100);
  }
  if (!box) return 2;
  // The message text of a message box is its static control 0xFFFF.
  wchar_t text[4096];
  const int length = GetDlgItemTextW(box, 0xFFFF, text, 4096);
  return WriteText(out, Utf8(text, length)) ? 0 : 3;
}

int Strings(const wchar_t* exe, int first, int last, const wchar_t* out) {
  HMODULE module = LoadLibraryExW(exe, nullptr, LOAD_LIBRARY_AS_DATAFILE);
  if (!module) return 2;
  std::string all;
  for (int id = first; id <= last; ++id) {
    const wchar_t* text = nullptr;
    // With a zero length, LoadStringW hands out a pointer to the text itself.
    const int length =
        LoadStringW(module, static_cast<UINT>(id), reinterpret_cast<wchar_t*>(&text), 0);
    std::string line = Utf8(text, length);
    std::string escaped;
    for (char c : line) escaped += c == '\n' ? std::string("\\n") : std::string(1, c);
    all += std::to_string(id) + "=" + escaped + "\n";
  }
  FreeLibrary(module);
  return WriteText(out, all) ? 0 : 3;
}

// Starts the programs suspended (apartMs < 0) and lets them run at once, or
// each apartMs after the one before.
int Together(const wchar_t* out, int count, wchar_t** programs, int apartMs = -1) {
  std::string codes;
  PROCESS_INFORMATION started[MAXIMUM_WAIT_OBJECTS] = {};
  if (count > MAXIMUM_WAIT_OBJECTS) return 2;
  for (int i = 0; i < count; ++i) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    std::wstring line = L"\"" + std::wstring(programs[i]) + L"\"";
    if (i > 0 && apartMs > 0) Sleep(static_cast<DWORD>(apartMs));
    if (!CreateProcessW(programs[i], line.data(), nullptr, nullptr, FALSE,
                        apartMs < 0 ? CREATE_SUSPENDED : 0, nullptr, nullptr, &startup,
                        &started[i])) {
      return 3;
    }
  }
  if (apartMs < 0) {
    for (int i = 0; i < count; ++i) ResumeThread(started[i].hThread);
  }
  for (int i = 0; i < count; ++i) {
    WaitForSingleObject(started[i].hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(started[i].hProcess, &code);
    codes += std::to_string(code) + "\n";
    CloseHandle(started[i].hThread);
    CloseHandle(started[i].hProcess);
  }
  return WriteText(out, codes) ? 0 : 4;
}

struct Seen {
  ULONGLONG size = 0;
  FILETIME written{};
};

bool operator!=(const FILETIME& a, const FILETIME& b) {
  return a.dwLowDateTime != b.dwLowDateTime || a.dwHighDateTime != b.dwHighDateTime;
}

void AppendLine(const std::wstring& path, const std::string& line) {
  HANDLE file = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                            0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  DWORD done = 0;
  WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &done, nullptr);
  CloseHandle(file);
}

// What a scanner, indexer or backup agent does: it opens each file that was
// written, as soon as the writer lets it go, shares it with nobody while it
// reads it, and lets go; several files at once. Files there before it
// started are taken as seen.
struct ScanState {
  CRITICAL_SECTION lock;
  std::map<std::wstring, Seen> seen;
  std::map<std::wstring, bool> busy;
  std::wstring folder, log;
  int holdMs = 0;
};
ScanState g_scan;

struct HoldJob {
  std::wstring name;
};

DWORD WINAPI HoldOne(void* parameter) {
  HoldJob* job = static_cast<HoldJob*>(parameter);
  const std::wstring path = g_scan.folder + L"\\" + job->name;
  HANDLE file = INVALID_HANDLE_VALUE;
  // The writer may still have it: take it the moment it lets go.
  for (int i = 0; i < 20000 && file == INVALID_HANDLE_VALUE; ++i) {
    file = CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      if (GetLastError() != ERROR_SHARING_VIOLATION) break;
      Sleep(1);
    }
  }
  Seen after{};
  bool known = false;
  if (file != INVALID_HANDLE_VALUE) {
    Sleep(static_cast<DWORD>(g_scan.holdMs));
    BY_HANDLE_FILE_INFORMATION info;
    known = GetFileInformationByHandle(file, &info) != 0;
    after = {(ULONGLONG{info.nFileSizeHigh} << 32) | info.nFileSizeLow, info.ftLastWriteTime};
    CloseHandle(file);
  }
  EnterCriticalSection(&g_scan.lock);
  // What it held is what was seen; a change after it is held again.
  if (known) g_scan.seen[job->name] = after;
  g_scan.busy[job->name] = false;
  if (file != INVALID_HANDLE_VALUE) {
    AppendLine(g_scan.log,
               "held " + Utf8(job->name.c_str(), static_cast<int>(job->name.size())) + "\n");
  }
  LeaveCriticalSection(&g_scan.lock);
  delete job;
  return 0;
}

int Scan(const std::wstring& folder, int holdMs, const wchar_t* ready, const wchar_t* stop) {
  InitializeCriticalSection(&g_scan.lock);
  g_scan.folder = folder;
  g_scan.log = std::wstring(stop) + L".log";
  g_scan.holdMs = holdMs;
  bool first = true;
  for (int round = 0; round < 60000 && !Exists(stop); ++round) {
    WIN32_FIND_DATAW entry;
    HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &entry);
    EnterCriticalSection(&g_scan.lock);
    while (find != INVALID_HANDLE_VALUE) {
      if (!(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        const std::wstring name = entry.cFileName;
        const Seen now{(ULONGLONG{entry.nFileSizeHigh} << 32) | entry.nFileSizeLow,
                       entry.ftLastWriteTime};
        auto it = g_scan.seen.find(name);
        const bool changed = it == g_scan.seen.end() || it->second.size != now.size ||
                             it->second.written != now.written;
        if (first) {
          g_scan.seen[name] = now;
        } else if (changed && !g_scan.busy[name]) {
          g_scan.busy[name] = true;
          g_scan.seen[name] = now;
          HANDLE thread = CreateThread(nullptr, 0, HoldOne, new HoldJob{name}, 0, nullptr);
          if (thread) CloseHandle(thread);
        }
      }
      if (!FindNextFileW(find, &entry)) {
        FindClose(find);
        find = INVALID_HANDLE_VALUE;
      }
    }
    LeaveCriticalSection(&g_scan.lock);
    if (first) {
      WriteText(ready, "watching\n");
      first = false;
    }
    Sleep(2);
  }
  // The holds under way end by themselves.
  Sleep(static_cast<DWORD>(holdMs) + 100);
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const std::wstring command = argc > 1 ? argv[1] : L"";
  if (command == L"hold" && argc == 6) {
    const DWORD share = std::wstring(argv[5]) == L"read" ? FILE_SHARE_READ : 0;
    return Hold(argv[2], argv[3], argv[4], share);
  }
  if (command == L"read-box" && argc == 4) return ReadBox(argv[2], argv[3]);
  if (command == L"strings" && argc == 6) {
    return Strings(argv[2], _wtoi(argv[3]), _wtoi(argv[4]), argv[5]);
  }
  if (command == L"together" && argc >= 4) return Together(argv[2], argc - 3, argv + 3);
  if (command == L"apart" && argc >= 5)
    return Together(argv[2], argc - 4, argv + 4, _wtoi(argv[3]));
  if (command == L"scan" && argc == 6) return Scan(argv[2], _wtoi(argv[3]), argv[4], argv[5]);
  return 64;
}
