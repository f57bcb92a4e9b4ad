// The file system on Windows: every call through the W functions with the
// UTF-16 form of the path, never through the ANSI code page.
#define WIN32_LEAN_AND_MEAN  // leaves out the RPC headers and their global `byte`
#include <windows.h>
//
#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <cstring>

#include "host_fs.h"

namespace {

// The reason for the last failure, in UTF-8, kept until HostError reports it once.
std::string lastError;

// The system's text for `code`, without its closing period and line end.
void Remember(DWORD code = GetLastError()) {
  wchar_t* text = nullptr;
  // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system allocates the text and stores its address
  // through the pointer argument, hence the cast of &text and the LocalFree below.
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring message = n > 0 && text ? std::wstring(text, n) : std::wstring();
  if (text) LocalFree(text);
  // System messages end in a period and a line end. Stripping them lets the text follow "PATH: "
  // in kitpack's own sentences.
  while (!message.empty() && (message.back() == L'\r' || message.back() == L'\n' ||
                              message.back() == L' ' || message.back() == L'.')) {
    message.pop_back();
  }
  // When the system has no text for the code, the message is "error " followed by the code in
  // decimal.
  lastError = message.empty() ? "error " + std::to_string(code) : Utf8Of(message);
}

bool IsSeparator(char c) {
  return c == '\\' || c == '/';
}

// A handle on what `path` names, links followed, for its facts only.
HANDLE OpenForFacts(const std::string& path) {
  // Access 0 asks only for attributes, and full sharing keeps the open from clashing with other
  // openers. FILE_FLAG_BACKUP_SEMANTICS is needed to open a folder at all.
  return CreateFileW(NativePath(path).c_str(), 0,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                     FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

std::FILE* StreamOf(HANDLE handle, int flags, const char* mode) {
  // Remember's default argument reads GetLastError at this call, before anything else can
  // overwrite CreateFileW's code.
  if (handle == INVALID_HANDLE_VALUE) {
    Remember();
    return nullptr;
  }
  // Once _open_osfhandle succeeds, the descriptor owns the handle; only a failure here closes the
  // handle directly.
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), flags | _O_BINARY);
  if (fd < 0) {
    CloseHandle(handle);
    lastError = std::strerror(errno);
    return nullptr;
  }
  std::FILE* file = _fdopen(fd, mode);
  if (!file) {
    lastError = std::strerror(errno);
    // Closing the descriptor also closes the handle it took over.
    _close(fd);
  }
  return file;
}

}  // namespace

std::size_t RootLength(const std::string& path) {
  // "C:\x" has a root of 3; "C:x", relative to drive C's current folder, has a root of 2.
  if (path.size() >= 2 && path[1] == ':') return path.size() > 2 && IsSeparator(path[2]) ? 3 : 2;
  if (path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1])) {
    // \\server\share\ (or \\?\C:\): the root takes two more parts.
    std::size_t at = 2;
    // For "\\server\share\dir" the loop passes "server\" and "share\", giving 15; for "\\?\C:\x"
    // it gives 7.
    for (int part = 0; part < 2 && at < path.size(); ++part) {
      while (at < path.size() && !IsSeparator(path[at])) ++at;
      if (at < path.size()) ++at;
    }
    return at;
  }
  return !path.empty() && IsSeparator(path[0]) ? 1 : 0;
}

std::wstring WideOf(const std::string& text) {
  std::wstring wide;
  wide.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    const int length = b < 0x80             ? 1
                       : (b & 0xE0) == 0xC0 ? 2
                       : (b & 0xF0) == 0xE0 ? 3
                       : (b & 0xF8) == 0xF0 ? 4
                                            : 0;
    std::uint32_t code = length == 1   ? b
                         : length == 2 ? b & 0x1F
                         : length == 3 ? b & 0x0F
                                       : b & 0x07;
    bool sound = length > 0 && i + static_cast<std::size_t>(length) <= text.size();
    for (int k = 1; sound && k < length; ++k) {
      const auto c = static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]);
      sound = (c & 0xC0) == 0x80;
      code = code << 6 | (c & 0x3F);
    }
    if (!sound) {  // not UTF-8: taken as the replacement character
      wide.push_back(L'\xFFFD');
      // Only the lead byte is skipped, so the bytes after it are tried again as sequences of their
      // own.
      ++i;
      continue;
    }
    i += static_cast<std::size_t>(length);
    // Above U+FFFF the code becomes a surrogate pair: U+1F600 leaves 0xF600, giving D83D and DE00.
    if (code >= 0x10000) {
      code -= 0x10000;
      wide.push_back(static_cast<wchar_t>(0xD800 + (code >> 10)));
      wide.push_back(static_cast<wchar_t>(0xDC00 + (code & 0x3FF)));
    } else {
      wide.push_back(static_cast<wchar_t>(code));  // a lone surrogate too (WTF-8)
    }
  }
  return wide;
}

std::string Utf8Of(const std::wstring& text) {
  std::string utf8;
  utf8.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    std::uint32_t code = static_cast<std::uint16_t>(text[i]);
    // A high surrogate pairs only with a low one that follows it. A lone surrogate is encoded as
    // three bytes, which WideOf turns back into the same unit.
    if (code >= 0xD800 && code < 0xDC00 && i + 1 < text.size()) {
      const std::uint32_t low = static_cast<std::uint16_t>(text[i + 1]);
      if (low >= 0xDC00 && low < 0xE000) {
        code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
        ++i;
      }
    }
    if (code < 0x80) {
      utf8.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
      utf8.push_back(static_cast<char>(0xC0 | code >> 6));
      utf8.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
      utf8.push_back(static_cast<char>(0xE0 | code >> 12));
      utf8.push_back(static_cast<char>(0x80 | (code >> 6 & 0x3F)));
      utf8.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
      utf8.push_back(static_cast<char>(0xF0 | code >> 18));
      utf8.push_back(static_cast<char>(0x80 | (code >> 12 & 0x3F)));
      utf8.push_back(static_cast<char>(0x80 | (code >> 6 & 0x3F)));
      utf8.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
  }
  return utf8;
}

std::wstring NativePath(const std::string& path) {
  std::wstring wide = WideOf(path);
  if (wide.rfind(L"\\\\?\\", 0) == 0) return wide;
  // The classic limit is MAX_PATH (260) for files, 12 less for folders that
  // are to be created; the full path decides, not what was typed.
  const DWORD needed = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  // Short paths, and paths whose full form cannot be found, are passed on as typed.
  if (needed == 0 || needed < MAX_PATH - 12) return wide;
  std::wstring full(needed, L'\0');
  const DWORD n = GetFullPathNameW(wide.c_str(), needed, full.data(), nullptr);
  // n is the length without the null. If it reaches `needed`, the second call did not fit and the
  // typed form is kept.
  if (n == 0 || n >= needed) return wide;
  full.resize(n);
  // "\\server\share\x" becomes "\\?\UNC\server\share\x", with the prefix in place of the two
  // leading separators.
  if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

std::string HostError() {
  std::string error = lastError.empty() ? std::strerror(errno) : lastError;
  lastError.clear();  // told once: a later stream error has its own reason
  return error;
}

std::string SystemError(const std::string& path) {
  return path + ": " + HostError();
}

PathFacts Inspect(const std::string& path) {
  PathFacts facts;
  const HANDLE handle = OpenForFacts(path);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    // A missing folder along the way gives ERROR_PATH_NOT_FOUND, so both codes read as missing,
    // like ENOENT and ENOTDIR on POSIX.
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) {
      facts.kind = PathKind::Missing;
    } else {
      Remember(code);
      // lastError stays set as well, so a later HostError also reports this reason.
      facts.problem = lastError;
    }
    return facts;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  const bool known = GetFileInformationByHandle(handle, &info) != 0;
  if (!known) {
    // The code is taken before CloseHandle, which could change GetLastError.
    Remember();
    facts.problem = lastError;
  }
  CloseHandle(handle);
  if (!known) return facts;
  const bool folder = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  // Whatever is not a folder counts as a file; Other is never given here.
  facts.kind = folder ? PathKind::Folder : PathKind::File;
  facts.size = std::uint64_t{info.nFileSizeHigh} << 32 | info.nFileSizeLow;
  return facts;
}

std::FILE* OpenForReading(const std::string& path) {
  lastError.clear();
  // FILE_SHARE_READ only: other readers may open the file while it is read, but no writer or
  // deleter may.
  return StreamOf(CreateFileW(NativePath(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr),
                  _O_RDONLY, "rb");
}

std::FILE* CreateForWriting(const std::string& path) {
  lastError.clear();
  // Read access matches the "w+b" mode of the stream. FILE_SHARE_DELETE lets the interrupt
  // handler's DeleteFileW succeed while this stream is open. CREATE_ALWAYS truncates an existing
  // file.
  return StreamOf(CreateFileW(NativePath(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr),
                  0, "w+b");
}

bool RemoveFile(const std::string& path) {
  if (DeleteFileW(NativePath(path).c_str())) return true;
  Remember();
  return false;
}

bool RenameFile(const std::string& from, const std::string& to) {
  if (MoveFileExW(NativePath(from).c_str(), NativePath(to).c_str(), MOVEFILE_REPLACE_EXISTING)) {
    return true;
  }
  Remember();
  return false;
}

bool MakeFolder(const std::string& path) {
  // GetLastError is read only after CreateDirectoryW has failed.
  if (CreateDirectoryW(NativePath(path).c_str(), nullptr) ||
      GetLastError() == ERROR_ALREADY_EXISTS) {
    return true;
  }
  Remember();
  return false;
}

void NoteHostError(const std::string& reason) {
  lastError = reason;
}

void MakeExecutable(const std::string&) {}

bool SameFile(const std::string& a, const std::string& b) {
  BY_HANDLE_FILE_INFORMATION ia{}, ib{};
  const HANDLE ha = OpenForFacts(a);
  if (ha == INVALID_HANDLE_VALUE) return false;
  const bool knownA = GetFileInformationByHandle(ha, &ia) != 0;
  CloseHandle(ha);
  const HANDLE hb = OpenForFacts(b);
  if (hb == INVALID_HANDLE_VALUE) return false;
  const bool knownB = GetFileInformationByHandle(hb, &ib) != 0;
  CloseHandle(hb);
  // The volume serial number and the file index together name one file, whatever names or links
  // reach it.
  return knownA && knownB && ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber &&
         ia.nFileIndexHigh == ib.nFileIndexHigh && ia.nFileIndexLow == ib.nFileIndexLow;
}

std::vector<std::string> FolderEntries(const std::string& folder) {
  std::vector<std::string> names;
  WIN32_FIND_DATAW found{};
  const HANDLE search = FindFirstFileW(NativePath(JoinPath(folder, "*")).c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return names;
  // The first match comes from FindFirstFileW itself, hence the do-while.
  do {
    const std::wstring name = found.cFileName;
    if (name != L"." && name != L"..") names.push_back(Utf8Of(name));
  } while (FindNextFileW(search, &found));
  FindClose(search);
  return names;
}

std::string JoinPath(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  const char last = folder.back();
  // "C:" joins without a separator, so "C:x" stays relative to drive C's current folder.
  return IsSeparator(last) || (last == ':' && folder.size() == 2) ? folder + name
                                                                  : folder + "\\" + name;
}

std::string FolderOf(const std::string& path) {
  const std::size_t root = RootLength(path);
  std::string p = path;
  while (p.size() > root && p.size() > 1 && IsSeparator(p.back())) p.pop_back();
  std::size_t at = p.size();
  while (at > root && !IsSeparator(p[at - 1])) --at;
  if (at == 0) return ".";
  if (at <= root) return p.substr(0, root);
  return p.substr(0, at - 1);
}

std::string NameOf(const std::string& path) {
  const std::size_t root = RootLength(path);
  std::string p = path;
  while (p.size() > root && IsSeparator(p.back())) p.pop_back();
  std::size_t at = p.size();
  while (at > root && !IsSeparator(p[at - 1])) --at;
  // A root alone gives an empty name: "C:\" gives "".
  return p.substr(at);
}

std::string ProgramFolder() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    // GetModuleFileNameW returns the full buffer size when it cuts the path, so a result that
    // fills the buffer is retried with twice the room.
    const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return {};
    if (n < path.size()) {
      path.resize(n);
      return FolderOf(Utf8Of(path));
    }
    path.resize(path.size() * 2);
  }
}
