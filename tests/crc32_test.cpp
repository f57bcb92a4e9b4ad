// The CRC-32 of the integrity checks: known values, agreement with the
// definition computed one bit at a time, and the running value carried across
// calls the way the launcher feeds it block by block.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "crc32.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes RandomBytes(std::size_t n, std::uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto& x : b) x = static_cast<std::uint8_t>(rng());
  return b;
}

// The definition, one bit at a time: the register starts inverted, each byte
// enters at the low end, each bit shifted out at the bottom feeds the reflected
// polynomial back in, and the result is inverted again.
std::uint32_t BitwiseCrc32(const std::uint8_t* data, std::size_t size) {
  std::uint32_t reg = 0xFFFFFFFF;
  for (std::size_t i = 0; i < size; ++i) {
    reg ^= data[i];
    for (int bit = 0; bit < 8; ++bit) {
      reg = (reg & 1) ? (reg >> 1) ^ 0xEDB88320 : reg >> 1;
    }
  }
  return ~reg;
}

struct KnownValue {
  const char* what;
  Bytes bytes;
  std::uint32_t crc;
};

Bytes Text(const std::string& s) {
  return Bytes(s.begin(), s.end());
}

// Values published with the zip and PNG CRC, and by its common check tools.
TEST(Crc32, KnownValues) {
  const KnownValue cases[] = {
      {"empty", {}, 0x00000000},
      {"a", Text("a"), 0xE8B7BE43},
      {"check string", Text("123456789"), 0xCBF43926},
      {"pangram", Text("The quick brown fox jumps over the lazy dog"), 0x414FA339},
      {"one zero byte", Bytes(1, 0x00), 0xD202EF8D},
      {"32 zero bytes", Bytes(32, 0x00), 0x190A55AD},
      {"32 0xFF bytes", Bytes(32, 0xFF), 0xFF6CAB0B},
  };
  for (const KnownValue& c : cases) {
    EXPECT_EQ(Crc32(c.bytes.data(), c.bytes.size()), c.crc) << c.what;
    EXPECT_EQ(BitwiseCrc32(c.bytes.data(), c.bytes.size()), c.crc) << c.what << " (reference)";
  }
}

// Every length up to 300 (every mix of byte-wise head, whole steps and
// byte-wise tail) at every start address modulo 16, over random bytes.
TEST(Crc32, AgreesWithBitwiseDefinitionAtEveryLengthAndAlignment) {
  constexpr std::size_t kMaxLength = 300, kMaxShift = 15;
  const Bytes random = RandomBytes(kMaxLength + kMaxShift + 16, 20261212);
  // An over-aligned copy, so that `shift` really is the offset from a
  // 16-byte boundary.
  alignas(16) std::uint8_t buffer[kMaxLength + kMaxShift + 16];
  std::copy(random.begin(), random.end(), buffer);
  for (std::size_t shift = 0; shift <= kMaxShift; ++shift) {
    for (std::size_t length = 0; length <= kMaxLength; ++length) {
      const std::uint8_t* p = buffer + shift;
      ASSERT_EQ(Crc32(p, length), BitwiseCrc32(p, length))
          << "length " << length << ", shift " << shift;
    }
  }
}

// The running value: any split into pieces, of any sizes at any addresses,
// gives the CRC of the whole. Empty pieces (also with a null pointer) change
// nothing.
TEST(Crc32, RunningValueAcrossPiecesEqualsValueOfWhole) {
  std::mt19937 rng(4711);
  for (int round = 0; round < 200; ++round) {
    const std::size_t size = rng() % 2000;
    const Bytes bytes = RandomBytes(size, static_cast<std::uint32_t>(round));
    const std::uint32_t whole = Crc32(bytes.data(), size);
    ASSERT_EQ(whole, BitwiseCrc32(bytes.data(), size));

    const std::size_t split = size == 0 ? 0 : rng() % (size + 1);
    EXPECT_EQ(Crc32Update(Crc32(bytes.data(), split), bytes.data() + split, size - split), whole)
        << "size " << size << ", split at " << split;

    std::uint32_t crc = Crc32Update(0, nullptr, 0);
    for (std::size_t pos = 0; pos < size;) {
      const std::size_t piece = std::min<std::size_t>(rng() % 40, size - pos);
      crc = Crc32Update(crc, bytes.data() + pos, piece);
      pos += piece;
    }
    EXPECT_EQ(Crc32Update(crc, nullptr, 0), whole) << "size " << size << " in random pieces";
  }
}

// The launcher's case: a file fed in the decompressor's 32 KiB blocks.
TEST(Crc32, RunningValueOverBlocksOfThirtyTwoKibibytes) {
  constexpr std::size_t kBlock = 32768;
  const Bytes bytes = RandomBytes(3 * kBlock + 12345, 99);
  std::uint32_t crc = 0;
  for (std::size_t pos = 0; pos < bytes.size(); pos += kBlock) {
    crc = Crc32Update(crc, bytes.data() + pos, std::min(kBlock, bytes.size() - pos));
  }
  EXPECT_EQ(crc, BitwiseCrc32(bytes.data(), bytes.size()));
}

}  // namespace
