// The header of a compressed file: "!HZL", then the size as a signed 32-bit
// little-endian number.
#include <cstring>

#include "compress.h"

namespace {

constexpr std::uint8_t kSignature[CompressedSignatureSize] = {'!', 'H', 'Z', 'L'};

}  // namespace

CompressedHeaderBytes EncodeCompressedHeader(std::int32_t size) {
  const auto field = static_cast<std::uint32_t>(size);
  return {kSignature[0],
          kSignature[1],
          kSignature[2],
          kSignature[3],
          static_cast<std::uint8_t>(field),
          static_cast<std::uint8_t>(field >> 8),
          static_cast<std::uint8_t>(field >> 16),
          static_cast<std::uint8_t>(field >> 24)};
}

HeaderVerdict ParseCompressedHeader(std::span<const std::uint8_t> bytes, std::int32_t& size) {
  if (bytes.size() < CompressedSignatureSize ||
      std::memcmp(bytes.data(), kSignature, CompressedSignatureSize) != 0) {
    return HeaderVerdict::NoSignature;
  }
  if (bytes.size() < CompressedHeaderSize) return HeaderVerdict::Incomplete;
  const std::uint32_t field = std::uint32_t{bytes[4]} | std::uint32_t{bytes[5]} << 8 |
                              std::uint32_t{bytes[6]} << 16 | std::uint32_t{bytes[7]} << 24;
  if (field > 0x7FFFFFFFu) return HeaderVerdict::NegativeSize;
  size = static_cast<std::int32_t>(field);
  return HeaderVerdict::Sound;
}
