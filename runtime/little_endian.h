// Loads and stores of the little-endian numbers the kit's files are made of:
// the compressed file's header, the integrity record, the stub's marker and
// every field of a PE image. One pair per width, used by every module that
// reads or writes such a field.
//
// The pointers need no alignment. On a little-endian machine (x86, and every
// target the launcher has) each call is one plain load or store.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

inline std::uint16_t Load16(const std::uint8_t* p) {
  std::uint16_t v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::big) {
    v = static_cast<std::uint16_t>(v >> 8 | v << 8);
  }
  return v;
}

inline std::uint32_t Load32(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::big) {
    v = v >> 24 | (v >> 8 & 0xFF00) | (v << 8 & 0xFF0000) | v << 24;
  }
  return v;
}

inline void Store16(std::uint8_t* p, std::uint16_t v) {
  if constexpr (std::endian::native == std::endian::big) {
    v = static_cast<std::uint16_t>(v >> 8 | v << 8);
  }
  std::memcpy(p, &v, sizeof v);
}

inline void Store32(std::uint8_t* p, std::uint32_t v) {
  if constexpr (std::endian::native == std::endian::big) {
    v = v >> 24 | (v >> 8 & 0xFF00) | (v << 8 & 0xFF0000) | v << 24;
  }
  std::memcpy(p, &v, sizeof v);
}
