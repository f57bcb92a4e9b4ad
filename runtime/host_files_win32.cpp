// File routines on Win32: CreateFileA with share mode 0, so that no other
// handle, in this process or another, can open a file while we hold it.
#include <windows.h>

#include "host_files.h"

namespace {

HANDLE H(HostFile file) {
  return reinterpret_cast<HANDLE>(file);
}
HostFile F(HANDLE handle) {
  return handle == INVALID_HANDLE_VALUE ? kNoFile : reinterpret_cast<HostFile>(handle);
}

HostFile Win32OpenRead(const std::string& path) {
  if (path.empty()) return kNoFile;
  return F(CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                       nullptr));
}

// The new file is made under a name of its own beside `path` and renamed
// over it at once, before anything is written: a hard link, symbolic link
// or junction in its place is replaced, never written through. (Deleting
// the old name first would not do under Wine, which deletes the file a
// symbolic link names.) A file held open elsewhere, or read-only, is not
// replaced: the rename fails with access denied to a file that is there,
// which reads as a hold.
HostFile Win32CreateTruncate(const std::string& path) {
  if (path.empty()) return kNoFile;
  // A name of this process and this call: a try after a failed one (the old
  // file held) never meets what that one may have left. Counted atomically:
  // the items and the decoded installer are made on two threads.
  static volatile LONG calls = 0;
  char suffix[] = ".~00000000";
  DWORD id = (GetCurrentProcessId() << 12) + static_cast<DWORD>(InterlockedIncrement(&calls));
  for (char* digit = suffix + sizeof suffix - 1; id != 0; id >>= 4) {
    *--digit = "0123456789ABCDEF"[id & 15];
  }
  std::string fresh = path;
  fresh.append(suffix);
  // Not shared but for deleting, which the rename needs while it is open.
  const HANDLE file = CreateFileA(fresh.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_DELETE,
                                  nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return kNoFile;
  if (MoveFileExA(fresh.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING)) return F(file);
  const DWORD error = GetLastError();
  CloseHandle(file);
  DeleteFileA(fresh.c_str());
  SetLastError(error);
  return kNoFile;
}

std::int32_t Win32Read(HostFile file, void* buffer, std::int32_t count) {
  DWORD got = 0;
  if (count < 0 || !ReadFile(H(file), buffer, static_cast<DWORD>(count), &got, nullptr)) return -1;
  return static_cast<std::int32_t>(got);
}

std::int32_t Win32Write(HostFile file, const void* buffer, std::int32_t count) {
  DWORD done = 0;
  if (count < 0 || !WriteFile(H(file), buffer, static_cast<DWORD>(count), &done, nullptr)) {
    return -1;
  }
  return static_cast<std::int32_t>(done);
}

bool Win32Flush(HostFile file) {
  return FlushFileBuffers(H(file)) != 0;
}
bool Win32Close(HostFile file) {
  return CloseHandle(H(file)) != 0;
}
bool Win32Delete(const std::string& path) {
  return DeleteFileA(path.c_str()) != 0;
}

HostFile Win32OpenShared(const std::string& path) {
  if (path.empty()) return kNoFile;
  return F(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr));
}

std::int64_t Win32Size(HostFile file) {
  LARGE_INTEGER size;
  return GetFileSizeEx(H(file), &size) ? size.QuadPart : -1;
}

// Access denied too, for a file that is there: one that an on-access
// scanner has opened for deletion, or whose delete is pending, reports it
// for as long as that lasts. A new file that may not be made is refused.
bool Win32LastFailureHeld(const std::string& path) {
  const DWORD error = GetLastError();
  if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION) return true;
  const DWORD attributes = GetFileAttributesA(path.c_str());
  return error == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES &&
         !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace

const HostFileOps PlatformFiles = {Win32OpenRead, Win32CreateTruncate, Win32Read,   Win32Write,
                                   Win32Flush,    Win32Close,          Win32Delete, Win32OpenShared,
                                   Win32Size,     Win32LastFailureHeld};
HostFileOps HostFiles = PlatformFiles;
