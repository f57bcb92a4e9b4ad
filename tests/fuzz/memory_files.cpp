/*
 * Keeps files as byte vectors keyed by path in one function-local static State, and hands them out
 * through the routine table kMemoryFiles. Each handle maps to a path and a read/write position.
 * Handles come from a counter that starts at 100. Opening or creating a path that some handle
 * already holds is refused, so no two handles ever share a file. Reads and writes move the
 * handle's position, and writes grow the vector. The state lasts between calls, and nothing here
 * clears it.
 */
#include "memory_files.h"

#include <algorithm>
#include <cstring>

namespace memory_files {

// Built on the first call, so every routine and caller sees this one State.
State& Files() {
  static State state;
  return state;
}

namespace {

// This scan over every open handle is what makes a second open, a create or a delete of a held
// path fail.
bool IsOpen(const std::string& path) {
  for (const auto& [handle, file] : Files().open) {
    if (file.path == path) return true;
  }
  return false;
}

HostFile Open(const std::string& path) {
  State& s = Files();
  // nextHandle only grows, so a closed handle is never handed out again.
  const HostFile handle = s.nextHandle++;
  s.open[handle] = OpenFile{path, 0};
  return handle;
}

HostFile MemOpenRead(const std::string& path) {
  // A missing file and one already held both give kNoFile.
  if (!Files().files.count(path) || IsOpen(path)) return kNoFile;
  return Open(path);
}

HostFile MemCreateTruncate(const std::string& path) {
  if (path.empty() || IsOpen(path)) return kNoFile;
  // operator[] makes the file if it is absent and otherwise empties it, so this both creates and
  // truncates.
  Files().files[path].clear();
  return Open(path);
}

std::int32_t MemRead(HostFile file, void* buffer, std::int32_t count) {
  auto it = Files().open.find(file);
  if (it == Files().open.end() || count < 0) return -1;
  const std::vector<std::uint8_t>& data = Files().files[it->second.path];
  const std::size_t position = std::min(it->second.position, data.size());
  // The clamp above keeps this subtraction from wrapping. For example, with 10 bytes at position 4
  // and count 100, n is 6 and the position becomes 10; the next read returns 0.
  const std::size_t n = std::min(data.size() - position, static_cast<std::size_t>(count));
  if (n > 0) std::memcpy(buffer, data.data() + position, n);
  it->second.position = position + n;
  return static_cast<std::int32_t>(n);
}

std::int32_t MemWrite(HostFile file, const void* buffer, std::int32_t count) {
  auto it = Files().open.find(file);
  if (it == Files().open.end() || count < 0) return -1;
  std::vector<std::uint8_t>& data = Files().files[it->second.path];
  const auto* bytes = static_cast<const std::uint8_t*>(buffer);
  // Writes overwrite in place and grow the file only past its end: 3 bytes at position 8 of a
  // 10-byte file leave 11 bytes.
  data.resize(std::max(data.size(), it->second.position + static_cast<std::size_t>(count)));
  if (count > 0)
    std::memcpy(data.data() + it->second.position, bytes, static_cast<std::size_t>(count));
  it->second.position += static_cast<std::size_t>(count);
  return count;
}

// Nothing is buffered, so a flush only checks that the handle is open.
bool MemFlush(HostFile file) {
  return Files().open.count(file) == 1;
}
bool MemClose(HostFile file) {
  return Files().open.erase(file) == 1;
}
bool MemDelete(const std::string& path) {
  if (IsOpen(path)) return false;
  return Files().files.erase(path) == 1;
}

// Gives the size of the file behind a handle, or -1 for an unknown handle.
std::int64_t MemSize(HostFile file) {
  auto it = Files().open.find(file);
  if (it == Files().open.end()) return -1;
  return static_cast<std::int64_t>(Files().files[it->second.path].size());
}

}  // namespace

// A file held open is refused to everyone here, shared or not, and the
// refusal is never reported as a hold that may pass.
const HostFileOps kMemoryFiles = {MemOpenRead, MemCreateTruncate,
                                  MemRead,     MemWrite,
                                  MemFlush,    MemClose,
                                  MemDelete,   MemOpenRead,
                                  MemSize,     [](const std::string&) { return false; }};

}  // namespace memory_files
