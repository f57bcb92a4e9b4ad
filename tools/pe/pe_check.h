// The one way this layer reports a fault: PE_CHECK(condition, message)
// raises PeError with the message when the condition does not hold. Every
// offset, size and count taken from a file passes through one before it is
// used. The message is an expression built only when the check fails; the
// helpers below give its parts a common form.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "pe_image.h"

#define PE_CHECK(condition, message) \
  do {                               \
    if (!(condition)) [[unlikely]] { \
      Raise<PeError>(message);       \
    }                                \
  } while (0)

namespace pe_text {

inline std::string Hex(std::uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
  return text;
}

// Bytes of a hostile file as they may appear in a message: printable ASCII,
// anything else as '?'.
inline std::string Printable(const std::string& raw) {
  std::string text;
  for (char c : raw) text += (c >= 0x20 && c < 0x7F) ? c : '?';
  return text;
}

// "section 3 (.rsrc)", counting from 1.
inline std::string Section(std::size_t index, const std::string& name) {
  return "section " + std::to_string(index + 1) + " (" + Printable(name) + ")";
}

}  // namespace pe_text
