// An in-memory stand-in for the host's file routines, for running
// DecompressFile() on fuzzed files without touching the disk: the backend
// under the recording wrapper of host_calls.h, which counts the calls, the
// open handles and the heap blocks.
//
// Files are byte vectors by name. Opening follows the host's rules the
// decompressor relies on (open: an existing file, not shared; create: not
// shared, truncates).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "host_files.h"

namespace memory_files {

struct OpenFile {
  std::string path;
  std::size_t position = 0;
};

struct State {
  std::map<std::string, std::vector<std::uint8_t>> files;
  std::map<HostFile, OpenFile> open;  // handle -> file
  HostFile nextHandle = 100;
};

// The one state the routines work on.
State& Files();

extern const HostFileOps kMemoryFiles;

}  // namespace memory_files
