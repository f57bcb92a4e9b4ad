// The integrity record as bytes, for the tests and the fuzz tools that make
// records: sound ones, and ones changed and sealed again, which a reader
// must refuse for what they say and not merely for a broken seal.
#pragma once

#include <cstddef>
#include <cstdint>

#include "crc32.h"
#include "payload.h"
#include "test_support.h"

inline Bytes StoredRecord(const KitRecord& record) {
  const KitRecordBytes bytes = EncodeKitRecord(record);
  return Bytes(bytes.begin(), bytes.end());
}

// `bytes` (at least four) with its last four the CRC-32 of the others, as
// the seal of a record is.
inline Bytes Resealed(Bytes bytes) {
  const std::size_t body = bytes.size() - 4;
  const std::uint32_t crc = Crc32(bytes.data(), body);
  for (std::size_t k = 0; k < 4; ++k) bytes[body + k] = static_cast<std::uint8_t>(crc >> (8 * k));
  return bytes;
}
