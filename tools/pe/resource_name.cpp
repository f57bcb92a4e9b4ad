// Resource types and names: 16-bit IDs or UTF-16 strings, their order in a
// resource directory (the order the loader's binary search relies on), and
// their conversion from and to UTF-8 for people and command lines.
#include "pe_check.h"
#include "pe_image.h"

namespace {

// Encodes one code point as one to four UTF-8 bytes; ToString passes only values up to 0x10FFFF,
// with lone surrogates already replaced. For example, U+00E9 becomes 0xC3 0xA9.
void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | c >> 6);
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | c >> 12);
    out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | c >> 18);
    out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace

PeResourceName PeResourceName::Name(std::string_view utf8) {
  std::u16string units;
  for (std::size_t i = 0; i < utf8.size();) {
    const auto lead = static_cast<std::uint8_t>(utf8[i]);
    // extra is the count of continuation bytes the lead byte announces. A stray continuation byte
    // (0x80 to 0xBF) gives -1, and leads from 0xF5 up are refused. The bounds test makes sure
    // every continuation byte lies inside the string.
    const int extra = lead < 0x80 ? 0 : lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : -1;
    PE_CHECK(extra >= 0 && lead < 0xF5 && i + static_cast<std::size_t>(extra) < utf8.size(),
             "the resource name is not valid UTF-8");
    // 0x3F >> extra keeps the lead byte's payload bits: 5 for two bytes, 4 for three, 3 for four.
    char32_t c = extra == 0 ? lead : lead & (0x3F >> extra);
    for (int k = 1; k <= extra; ++k) {
      const auto next = static_cast<std::uint8_t>(utf8[i + static_cast<std::size_t>(k)]);
      PE_CHECK((next & 0xC0) == 0x80, "the resource name is not valid UTF-8");
      c = c << 6 | (next & 0x3F);
    }
    // These minimums refuse overlong forms. C0 80 decodes to 0, but a two-byte form must give at
    // least 0x80.
    static constexpr char32_t kShortest[] = {0, 0x80, 0x800, 0x10000};
    PE_CHECK(c >= kShortest[extra] && c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF),
             "the resource name is not valid UTF-8");
    // Values above the BMP become a surrogate pair. U+1F600 minus 0x10000 is 0xF600, which gives
    // 0xD83D and then 0xDE00.
    if (c >= 0x10000) {
      units += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
      units += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      units += static_cast<char16_t>(c);
    }
    i += static_cast<std::size_t>(extra) + 1;
  }
  return Name(std::move(units));
}

std::string PeResourceName::ToString() const {
  std::string out;
  // An ID is shown as '#' and its decimal value, so 5 becomes "#5".
  if (!isName) return out.append("#").append(std::to_string(id));
  for (std::size_t i = 0; i < name.size(); ++i) {
    char32_t c = name[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < name.size() && name[i + 1] >= 0xDC00 &&
        name[i + 1] <= 0xDFFF) {
      // The ++i consumes the low surrogate, so the loop skips it.
      c = 0x10000 + ((c - 0xD800) << 10) + (name[++i] - 0xDC00);
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;  // a surrogate without its pair
    }
    if (c < 0x20 || (c >= 0x7F && c < 0xA0)) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04X", static_cast<unsigned>(c));
      out += escaped;
    } else {
      AppendUtf8(out, c);
    }
  }
  return out;
}

std::strong_ordering operator<=>(const PeResourceName& a, const PeResourceName& b) {
  // Named entries sort before IDs, as each directory table needs.
  if (a.isName != b.isName)
    return a.isName ? std::strong_ordering::less : std::strong_ordering::greater;
  if (!a.isName) return a.id <=> b.id;
  // By code units, as unsigned 16-bit values (what the loader compares).
  return a.name <=> b.name;
}
