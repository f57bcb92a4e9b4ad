// The PE writer's output in memory, for tests: a PeSink into a growing
// vector. The writer's one write back (the checksum) must land inside what
// was written; anything else raises PeError, as the file sink's failures do.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "pe_check.h"
#include "pe_image.h"

class PeMemorySink final : public PeSink {
 public:
  void Write(const void* data, std::size_t count) override {
    const auto* p = static_cast<const std::uint8_t*>(data);
    bytes.insert(bytes.end(), p, p + count);
  }
  void WriteAt(std::uint64_t offset, const void* data, std::size_t count) override {
    PE_CHECK(offset <= bytes.size() && count <= bytes.size() - offset,
             "write back at " + pe_text::Hex(offset) + " past the end of the output");
    std::memcpy(bytes.data() + offset, data, count);
  }
  std::vector<std::uint8_t> bytes;
};
