// Shared helpers of the tests: in-memory byte sources and sinks, sample data,
// and the packer driven from memory (the one place that makes bodies and
// compressed files for tests, fuzz seeds and the benchmark).
//
// Free of GoogleTest, so that the benchmark (also built for Windows) and the
// fuzz tools can use it; the assertions on bytes are in same_bytes.h.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <random>
#include <string>
#include <vector>

#include "lzhpack.h"

using Bytes = std::vector<std::uint8_t>;

// A byte source over a vector that counts the requests made of it.
struct MemorySource {
  const Bytes& bytes;
  std::size_t pos = 0;
  int calls = 0;
  bool operator()(std::uint8_t& next) {
    ++calls;
    if (pos >= bytes.size()) return false;
    next = bytes[pos++];
    return true;
  }
};

struct MemorySink {
  Bytes bytes;
  void operator()(std::uint8_t next) { bytes.push_back(next); }
};

// A body packed from memory, and the input size the packer counted.
struct PackedBody {
  Bytes body;
  std::int64_t counted = 0;
};

// Packs the `size` bytes at `data`, handing the packer at most `chunk` bytes
// per read.
inline PackedBody PackFromMemory(const std::uint8_t* data, std::size_t size,
                                 const PackOptions& options = {}, std::size_t chunk = SIZE_MAX) {
  PackedBody packed;
  std::size_t pos = 0;
  packed.counted = PackLzhBody(
      [&](std::uint8_t* buffer, std::size_t count) {
        const std::size_t n = std::min({count, chunk, size - pos});
        std::copy_n(data + pos, n, buffer);
        pos += n;
        return n;
      },
      [&](const std::uint8_t* b, std::size_t n) {
        packed.body.insert(packed.body.end(), b, b + n);
      },
      options);
  return packed;
}

inline Bytes PackBody(const Bytes& input, const PackOptions& options = {}) {
  return PackFromMemory(input.data(), input.size(), options).body;
}

// A whole compressed file: "!HZL", the size, the body.
inline Bytes CompressedFile(std::uint32_t size, const Bytes& body) {
  Bytes file(8 + body.size());
  const std::uint8_t header[8] = {'!',
                                  'H',
                                  'Z',
                                  'L',
                                  static_cast<std::uint8_t>(size),
                                  static_cast<std::uint8_t>(size >> 8),
                                  static_cast<std::uint8_t>(size >> 16),
                                  static_cast<std::uint8_t>(size >> 24)};
  std::copy_n(header, 8, file.begin());
  std::copy(body.begin(), body.end(), file.begin() + 8);
  return file;
}

// The first `n` bytes (all of them when there are fewer).
inline Bytes Head(const Bytes& bytes, std::size_t n) {
  return Bytes(bytes.begin(),
               bytes.begin() + static_cast<std::ptrdiff_t>(std::min(n, bytes.size())));
}

inline Bytes Concat(std::initializer_list<Bytes> pieces) {
  Bytes all;
  for (const Bytes& p : pieces) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// Empty when `got` equals `want`; otherwise where they differ: both sizes and
// the first position that differs, with the two bytes found there.
inline std::string ByteDifference(const Bytes& got, const Bytes& want) {
  if (got == want) return {};
  const auto [g, w] = std::mismatch(got.begin(), got.end(), want.begin(), want.end());
  const auto at = static_cast<std::size_t>(g - got.begin());
  std::string text =
      std::to_string(got.size()) + " bytes where " + std::to_string(want.size()) + " are due";
  if (g != got.end() && w != want.end()) {
    char bytes[64];
    std::snprintf(bytes, sizeof bytes, ": 0x%02X instead of 0x%02X", *g, *w);
    return text + ", first difference at offset " + std::to_string(at) + bytes;
  }
  return text + ", the same up to the end of the shorter";
}

inline Bytes RandomBytes(std::size_t n, std::uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto& x : b) x = static_cast<std::uint8_t>(rng());
  return b;
}

// English-like text from a small vocabulary: many matches of all lengths.
inline Bytes SampleText(std::size_t n, std::uint32_t seed = 1) {
  static const char* const kWords[] = {
      "the ",    "installer ", "reads ",  "its ",   "kit ",     "from ",   "folder, ", "and ",
      "writes ", "each ",      "file.\n", "Setup ", "Quarvel ", "window ", "match ",   "literal "};
  std::mt19937 rng(seed);
  Bytes b;
  while (b.size() < n) {
    const std::string w = kWords[rng() % 16];
    b.insert(b.end(), w.begin(), w.end());
  }
  b.resize(n);
  return b;
}

// Records of little-endian fields with slowly changing values, as in tables
// of program files and databases.
inline Bytes SampleRecords(std::size_t n) {
  Bytes b;
  for (std::uint32_t i = 0; b.size() < n; ++i) {
    const std::uint32_t fields[4] = {i, i * 7 + 0x1000, 0x00400000 + i * 16, i % 3};
    for (std::uint32_t f : fields)
      for (int k = 0; k < 4; ++k) b.push_back(static_cast<std::uint8_t>(f >> (8 * k)));
  }
  b.resize(n);
  return b;
}
