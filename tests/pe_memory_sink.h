// The PE writer's output in memory, for tests: a PeSink into a growing
// vector. The writer's one write back (the checksum) must land inside what
// was written; anything else raises PeError, as the file sink's failures do.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "pe_image.h"

class PeMemorySink final : public PeSink {
 public:
  void Write(const void* data, std::size_t count) override {
    const auto* p = static_cast<const std::uint8_t*>(data);
    bytes.insert(bytes.end(), p, p + count);
  }
  void WriteAt(std::uint64_t offset, const void* data, std::size_t count) override {
    if (offset > bytes.size() || count > bytes.size() - offset) {
      Raise<PeError>("write back at " + std::to_string(offset) + " past the end of the output");
    }
    std::memcpy(bytes.data() + offset, data, count);
  }
  std::vector<std::uint8_t> bytes;
};
