// The PE checksum (the CheckSum field of the optional header), which Windows
// checks for drivers and some system files and signing tools expect to be
// right: the file as 16-bit little-endian words, summed with every carry out
// of the low 16 bits added back in, plus the file's length. Computed as the
// bytes stream past, so neither the writer nor the reader holds the file.
#include <algorithm>
#include <vector>

#include "pe_check.h"
#include "pe_image.h"

void PeChecksum::Add(const void* data, std::size_t count) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  std::size_t i = 0;
  std::uint64_t sum = sum_;
  // A byte at an odd file offset is the high half of its word.
  if (count > 0 && (length_ & 1) != 0) sum += std::uint64_t{p[i++]} << 8;
  for (; i + 1 < count; i += 2) sum += p[i] | std::uint64_t{p[i + 1]} << 8;
  if (i < count) sum += p[i];
  // Folding once per call keeps the sum far from overflowing; the result is
  // the same as folding after every word.
  sum_ = (sum & 0xFFFF) + (sum >> 16);
  length_ += count;
}

std::uint32_t PeChecksum::Value() const {
  std::uint64_t sum = sum_;
  while (sum > 0xFFFF) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<std::uint32_t>(sum + length_);
}

std::uint32_t ComputePeChecksum(PeSource& source, std::uint64_t checksumOffset) {
  const std::uint64_t size = source.Size();
  PE_CHECK(checksumOffset <= size && size - checksumOffset >= 4,
           "the checksum field at " + pe_text::Hex(checksumOffset) + " lies outside the file");
  constexpr std::size_t kChunk = std::size_t{1} << 16;
  std::vector<std::uint8_t> buffer(kChunk);
  PeChecksum checksum;
  for (std::uint64_t offset = 0; offset < size;) {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, size - offset));
    source.ReadAt(offset, buffer.data(), n);
    // Zero whatever part of the checksum field falls into this chunk.
    for (std::uint64_t k = checksumOffset; k < checksumOffset + 4; ++k) {
      if (k >= offset && k < offset + n) buffer[static_cast<std::size_t>(k - offset)] = 0;
    }
    checksum.Add(buffer.data(), n);
    offset += n;
  }
  return checksum.Value();
}
