// CRC-32 by table slicing: eight bytes per step, each looked up in a table of
// its own and the eight results combined by exclusive or, instead of one byte
// and one dependent lookup per step. Table k gives the CRC contribution of a
// byte followed by k zero bytes, so the lookups of a step do not wait for one
// another; only the first four depend on the CRC so far.
//
// The tables (8 x 256 entries, 8 KiB) are filled on the first call, into
// zero-initialised storage: as constants they would take 8 KiB of the
// launcher stub, whose size is held to a budget, while filling them is a
// moment's work once. (The first call is not safe against a second thread's:
// the launcher and kitpack use the CRC from one thread.) Sixteen slices would
// be somewhat faster for twice the table; eight already run far faster than
// the decoder produces output, so the launcher keeps the smaller table (the
// manual has the figures).
#include "crc32.h"

#include <array>

#include "little_endian.h"

namespace {

constexpr std::uint32_t kPolynomial = 0xEDB88320;  // x^32 + x^26 + ... + 1, reflected
// The step of Crc32Update() reads two words: eight bytes.
constexpr std::size_t kSlices = 8;

using Tables = std::array<std::array<std::uint32_t, 256>, kSlices>;

Tables tables;  // zero until filled
bool tablesFilled = false;

[[gnu::noinline]] void FillTables() {
  Tables& t = tables;
  for (std::uint32_t byte = 0; byte < 256; ++byte) {
    std::uint32_t c = byte;
    for (int bit = 0; bit < 8; ++bit) c = (c >> 1) ^ ((c & 1) ? kPolynomial : 0);
    t[0][byte] = c;
  }
  // One zero byte more than table k - 1: shift its entry through table 0.
  for (std::size_t k = 1; k < kSlices; ++k) {
    for (std::size_t byte = 0; byte < 256; ++byte) {
      const std::uint32_t c = t[k - 1][byte];
      t[k][byte] = (c >> 8) ^ t[0][c & 0xFF];
    }
  }
  tablesFilled = true;
}

// The contributions of the four bytes of `word` (little-endian) to the CRC at
// the end of the step, when `after` more bytes of the step follow the word.
inline std::uint32_t Slice4(std::uint32_t word, std::size_t after) {
  return tables[after + 3][word & 0xFF] ^ tables[after + 2][(word >> 8) & 0xFF] ^
         tables[after + 1][(word >> 16) & 0xFF] ^ tables[after][word >> 24];
}

inline std::uint32_t UpdateByte(std::uint32_t crc, unsigned char b) {
  return tables[0][(crc ^ b) & 0xFF] ^ (crc >> 8);
}

}  // namespace

std::uint32_t Crc32Update(std::uint32_t crc, const void* data, std::size_t size) {
  if (!tablesFilled) [[unlikely]]
    FillTables();
  const auto* p = static_cast<const unsigned char*>(data);
  crc = ~crc;
  // Byte by byte up to a four-byte boundary, so that the words are aligned.
  while (size > 0 && reinterpret_cast<std::uintptr_t>(p) % 4 != 0) {
    crc = UpdateByte(crc, *p++);
    --size;
  }
  while (size >= kSlices) {
    const std::uint32_t low = Load32(p) ^ crc;
    const std::uint32_t high = Load32(p + 4);
    crc = Slice4(low, 4) ^ Slice4(high, 0);
    p += kSlices;
    size -= kSlices;
  }
  while (size > 0) {
    crc = UpdateByte(crc, *p++);
    --size;
  }
  return ~crc;
}
