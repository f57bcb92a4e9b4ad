// CRC-32 as zip and PNG use it: the reflected polynomial 0xEDB88320, the
// register starting at 0xFFFFFFFF and inverted at the end.
//
// The launcher checks each payload item against its recorded CRC before it
// writes it, and computes the decoded installer's CRC block by block as the
// decompressor writes it out, so the value is kept running across calls:
//
//   std::uint32_t crc = 0;
//   crc = Crc32Update(crc, block1, size1);
//   crc = Crc32Update(crc, block2, size2);  // == Crc32 of block1 followed by block2
#pragma once

#include <cstddef>
#include <cstdint>

// Continues `crc`, the CRC-32 of the bytes before, over `size` more bytes.
// Start with 0, the CRC-32 of no bytes. `data` needs no alignment and may be
// null when `size` is 0.
std::uint32_t Crc32Update(std::uint32_t crc, const void* data, std::size_t size);

// The CRC-32 of `size` bytes.
inline std::uint32_t Crc32(const void* data, std::size_t size) {
  return Crc32Update(0, data, size);
}
