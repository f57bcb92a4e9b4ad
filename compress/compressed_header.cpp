// The header of a compressed file: "!HZL", then the size as a signed 32-bit
// little-endian number.
#include <cstring>

#include "compress.h"
#include "little_endian.h"

namespace {

constexpr std::uint8_t kSignature[CompressedSignatureSize] = {'!', 'H', 'Z', 'L'};

}  // namespace

CompressedHeaderBytes EncodeCompressedHeader(std::int32_t size) {
  CompressedHeaderBytes header;
  std::memcpy(header.data(), kSignature, CompressedSignatureSize);
  // A negative size is stored as its bit pattern, which ParseCompressedHeader() then reports as
  // NegativeSize.
  Store32(&header[CompressedSignatureSize], static_cast<std::uint32_t>(size));
  return header;
}

HeaderVerdict ParseCompressedHeader(std::span<const std::uint8_t> bytes, std::int32_t& size) {
  // The signature is judged before the length, so ReadHeader() can pass only the first four bytes
  // and still tell NoSignature from Incomplete.
  if (bytes.size() < CompressedSignatureSize ||
      std::memcmp(bytes.data(), kSignature, CompressedSignatureSize) != 0) {
    return HeaderVerdict::NoSignature;
  }
  if (bytes.size() < CompressedHeaderSize) return HeaderVerdict::Incomplete;
  const std::uint32_t field = Load32(&bytes[CompressedSignatureSize]);
  // Values of 0x80000000 and above would be negative as int32_t, so they are refused rather than
  // cast.
  if (field > 0x7FFFFFFFu) return HeaderVerdict::NegativeSize;
  size = static_cast<std::int32_t>(field);
  return HeaderVerdict::Sound;
}
