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

// A file of that name is deleted first, and the new one made in its place
// alone: a hard link, symbolic link or junction there is removed, not
// written through. The old name is opened without sharing and without
// following a link, to be deleted as the handle closes: a file held open
// elsewhere is left untouched (and the failure reads as a hold).
HostFile Win32CreateTruncate(const std::string& path) {
  if (path.empty()) return kNoFile;
  const HANDLE old = CreateFileA(path.c_str(), DELETE, 0, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_DELETE_ON_CLOSE | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (old != INVALID_HANDLE_VALUE) {
    CloseHandle(old);
  } else if (GetLastError() != ERROR_FILE_NOT_FOUND) {
    return kNoFile;
  }
  return F(CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                       FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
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
