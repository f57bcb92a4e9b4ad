// The host's file routines, as the decompressor and the extraction use them.
//
// One table of plain functions, implemented once per platform (POSIX for the
// native build, Win32 for the product). Tests replace entries of `HostFiles`
// to inject faults. The calls are per file or per 32 KiB block, never per
// byte, so the indirection costs nothing measurable.
//
// Semantics every implementation keeps:
//  - OpenRead: an existing file, read access, not shared with anyone.
//  - OpenShared: an existing file, read access, shared for reading only: a
//    file another program reads or runs (a started installer) opens, one
//    being written does not.
//  - CreateTruncate: a new, empty file for reading and writing, not shared
//    for reading or writing, in place of any file of that name: a hard link
//    or symbolic link in its place is replaced, never written through. A
//    file held open elsewhere (this process included) is left as it is.
//  - Read and Write move up to `count` bytes and return the count moved,
//    0 at end of file, -1 on failure.
//  - Flush writes the file's data to the disk; Close releases the handle;
//    Delete removes the file by name. Their outcome is reported but the
//    callers of this system ignore it where they say so.
//  - Size is the file's length in bytes, -1 on failure.
//  - LastFailureHeld tells, right after an open or create of `path` failed,
//    whether it failed because another handle holds the file (a sharing or
//    lock violation, or access denied to a file that exists, as a file being
//    scanned or deleted gives): a failure that may pass when tried again.
//    Access denied to a file that does not exist is a refused path.
#pragma once

#include <cstdint>
#include <string>

using HostFile = std::intptr_t;
inline constexpr HostFile kNoFile = -1;

struct HostFileOps {
  HostFile (*OpenRead)(const std::string& path);
  HostFile (*CreateTruncate)(const std::string& path);
  std::int32_t (*Read)(HostFile file, void* buffer, std::int32_t count);
  std::int32_t (*Write)(HostFile file, const void* buffer, std::int32_t count);
  bool (*Flush)(HostFile file);
  bool (*Close)(HostFile file);
  bool (*Delete)(const std::string& path);
  HostFile (*OpenShared)(const std::string& path);
  std::int64_t (*Size)(HostFile file);
  bool (*LastFailureHeld)(const std::string& path);
};

// The table in use; starts as the platform's own routines.
extern HostFileOps HostFiles;
extern const HostFileOps PlatformFiles;
