// Small PE32 images made byte by byte, for the PE layer's tests and the fuzz
// seeds: a few sections with given contents at known offsets, and a resource
// tree laid out by hand, so that a test can damage exactly one field and
// nothing here shares code with the layer it tests.
//
// The standard stub: .text (the entry point, two addresses the relocations
// fix up), .rsrc (two resources: RCDATA "ITEM" in German, "hello", and type
// 16 ID 1 in English, "abc"), .reloc (one block for the two addresses).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace mini_pe {

using Bytes = std::vector<std::uint8_t>;

inline void Put16(Bytes& b, std::size_t at, std::uint16_t v) {
  b[at] = static_cast<std::uint8_t>(v);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
inline void Put32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i)
    b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}
inline std::uint32_t Get32(const Bytes& b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at] | b[at + 1] << 8 | b[at + 2] << 16) |
         static_cast<std::uint32_t>(b[at + 3]) << 24;
}
inline std::uint32_t Up(std::uint32_t v, std::uint32_t a) {
  return (v + a - 1) / a * a;
}

// Where the builder puts the headers.
inline constexpr std::size_t kLfanew = 0x40;
inline constexpr std::size_t kCoff = kLfanew + 4;
inline constexpr std::size_t kOpt = kCoff + 20;
inline constexpr std::size_t kOptSize = 96 + 16 * 8;
inline constexpr std::size_t kSectionTable = kOpt + kOptSize;  // 0x138
inline constexpr std::size_t kChecksumField = kOpt + 64;

inline constexpr std::uint32_t kCode = 0x60000020;      // code, execute, read
inline constexpr std::uint32_t kData = 0xC0000040;      // initialized data, read, write
inline constexpr std::uint32_t kReadOnly = 0x40000040;  // initialized data, read
inline constexpr std::uint32_t kRelocFlags = 0x42000040;

struct Section {
  std::string name;
  std::uint32_t characteristics = kData;
  Bytes data;
  std::uint32_t virtualSize = 0;  // 0: the data's size
};

struct Image {
  std::uint16_t machine = 0x14C;
  std::uint16_t magic = 0x10B;
  std::uint32_t imageBase = 0x400000;
  std::uint32_t sectionAlignment = 0x1000;
  std::uint32_t fileAlignment = 0x200;
  std::uint32_t entryPoint = 0x1000;
  std::vector<Section> sections;
  std::array<std::pair<std::uint32_t, std::uint32_t>, 16> directories{};

  std::uint32_t SizeOfHeaders() const {
    return Up(static_cast<std::uint32_t>(kSectionTable + 40 * sections.size()), fileAlignment);
  }
  std::uint32_t VirtualSize(std::size_t i) const {
    const Section& s = sections[i];
    return s.virtualSize != 0 ? s.virtualSize : static_cast<std::uint32_t>(s.data.size());
  }
  // Each section follows the one before it in memory.
  std::uint32_t Rva(std::size_t i) const {
    std::uint32_t rva = Up(SizeOfHeaders(), sectionAlignment);
    for (std::size_t k = 0; k < i; ++k) rva += Up(std::max(VirtualSize(k), 1u), sectionAlignment);
    return rva;
  }

  Bytes Build() const {
    const std::uint32_t headers = SizeOfHeaders();
    std::uint32_t fileSize = headers;
    for (const Section& s : sections)
      fileSize += Up(static_cast<std::uint32_t>(s.data.size()), fileAlignment);
    Bytes b(fileSize, 0);
    b[0] = 'M';
    b[1] = 'Z';
    Put32(b, 0x3C, kLfanew);
    b[kLfanew] = 'P';
    b[kLfanew + 1] = 'E';
    Put16(b, kCoff, machine);
    Put16(b, kCoff + 2, static_cast<std::uint16_t>(sections.size()));
    Put16(b, kCoff + 16, static_cast<std::uint16_t>(kOptSize));
    Put16(b, kCoff + 18, 0x0102);  // executable, 32-bit
    Put16(b, kOpt, magic);
    Put32(b, kOpt + 16, entryPoint);
    Put32(b, kOpt + 28, imageBase);
    Put32(b, kOpt + 32, sectionAlignment);
    Put32(b, kOpt + 36, fileAlignment);
    Put16(b, kOpt + 40, 6);  // Windows Vista on
    Put16(b, kOpt + 48, 6);
    Put32(b, kOpt + 56, sections.empty() ? Up(headers, sectionAlignment) : Rva(sections.size()));
    Put32(b, kOpt + 60, headers);
    Put16(b, kOpt + 68, 2);  // GUI
    Put32(b, kOpt + 92, 16);
    for (std::size_t i = 0; i < 16; ++i) {
      Put32(b, kOpt + 96 + 8 * i, directories[i].first);
      Put32(b, kOpt + 100 + 8 * i, directories[i].second);
    }
    std::uint32_t raw = headers;
    for (std::size_t i = 0; i < sections.size(); ++i) {
      const Section& s = sections[i];
      const std::size_t h = kSectionTable + 40 * i;
      for (std::size_t k = 0; k < s.name.size() && k < 8; ++k)
        b[h + k] = static_cast<std::uint8_t>(s.name[k]);
      const auto rawSize = Up(static_cast<std::uint32_t>(s.data.size()), fileAlignment);
      Put32(b, h + 8, VirtualSize(i));
      Put32(b, h + 12, Rva(i));
      Put32(b, h + 16, rawSize);
      Put32(b, h + 20, rawSize != 0 ? raw : 0);
      Put32(b, h + 36, s.characteristics);
      std::copy(s.data.begin(), s.data.end(), b.begin() + raw);
      raw += rawSize;
    }
    return b;
  }
};

// The hand-laid resource tree, and the offsets in it that tests damage.
inline constexpr std::size_t kRootEntry1 = 0x10, kRootEntry2 = 0x18;
inline constexpr std::size_t kTypeTableA = 0x20, kTypeEntryA = 0x30;
inline constexpr std::size_t kTypeTableB = 0x38, kTypeEntryB = 0x48;
inline constexpr std::size_t kLanguageTableA = 0x50, kLanguageEntryA = 0x60;
inline constexpr std::size_t kLanguageTableB = 0x68, kLanguageEntryB = 0x78;
inline constexpr std::size_t kDataEntryA = 0x80, kDataEntryB = 0x90;
inline constexpr std::size_t kNameItem = 0xA0;
inline constexpr std::size_t kDataA = 0xC0, kDataB = 0xC8;
inline constexpr std::uint32_t kHigh = 0x80000000;

inline Bytes ResourceTree(std::uint32_t rva) {
  Bytes t(0xCB, 0);
  const auto table = [&](std::size_t at, std::uint16_t named, std::uint16_t ids) {
    Put16(t, at + 12, named);
    Put16(t, at + 14, ids);
  };
  const auto entry = [&](std::size_t at, std::uint32_t key, std::uint32_t target) {
    Put32(t, at, key);
    Put32(t, at + 4, target);
  };
  table(0, 0, 2);
  entry(kRootEntry1, 10, kHigh | kTypeTableA);
  entry(kRootEntry2, 16, kHigh | kTypeTableB);
  table(kTypeTableA, 1, 0);
  entry(kTypeEntryA, kHigh | kNameItem, kHigh | kLanguageTableA);
  table(kTypeTableB, 0, 1);
  entry(kTypeEntryB, 1, kHigh | kLanguageTableB);
  table(kLanguageTableA, 0, 1);
  entry(kLanguageEntryA, 0x407, kDataEntryA);
  table(kLanguageTableB, 0, 1);
  entry(kLanguageEntryB, 0x409, kDataEntryB);
  Put32(t, kDataEntryA, rva + kDataA);
  Put32(t, kDataEntryA + 4, 5);
  Put32(t, kDataEntryB, rva + kDataB);
  Put32(t, kDataEntryB + 4, 3);
  Put16(t, kNameItem, 4);
  const char* name = "ITEM";
  for (std::size_t i = 0; i < 4; ++i)
    Put16(t, kNameItem + 2 + 2 * i, static_cast<std::uint8_t>(name[i]));
  const std::string hello = "hello", abc = "abc";
  std::copy(hello.begin(), hello.end(), t.begin() + kDataA);
  std::copy(abc.begin(), abc.end(), t.begin() + kDataB);
  return t;
}

// .text: a little code-like filler with two addresses (of .text itself) at
// 0x10 and 0x20, which the relocations name.
inline constexpr std::uint32_t kTextFixups[] = {0x10, 0x20};

inline Bytes Text(std::uint32_t imageBase, std::uint32_t rva) {
  Bytes t(0x40, 0x90);
  Put32(t, kTextFixups[0], imageBase + rva);
  Put32(t, kTextFixups[1], imageBase + rva + 4);
  return t;
}

inline Bytes Relocations(std::uint32_t page) {
  Bytes r(12, 0);
  Put32(r, 0, page);
  Put32(r, 4, 12);
  Put16(r, 8, static_cast<std::uint16_t>(0x3000 | kTextFixups[0]));
  Put16(r, 10, static_cast<std::uint16_t>(0x3000 | kTextFixups[1]));
  return r;
}

enum class Layout { kResourcesThenRelocations, kResourcesLast, kRelocationsLast, kNeither };

// The standard stub in one of the four layouts the writer takes.
inline Image Stub(Layout layout = Layout::kResourcesThenRelocations,
                  std::uint32_t sectionAlignment = 0x1000, std::uint32_t fileAlignment = 0x200) {
  const bool resources =
      layout == Layout::kResourcesThenRelocations || layout == Layout::kResourcesLast;
  const bool relocations =
      layout == Layout::kResourcesThenRelocations || layout == Layout::kRelocationsLast;
  Image image;
  image.sectionAlignment = sectionAlignment;
  image.fileAlignment = fileAlignment;
  image.sections.push_back({".text", kCode, {}, 0});
  const std::uint32_t textRva = image.Rva(0);
  image.sections[0].data = Text(image.imageBase, textRva);
  image.entryPoint = textRva;
  if (resources) {
    image.sections.push_back({".rsrc", kData, {}, 0});
    const std::size_t i = image.sections.size() - 1;
    image.sections[i].data = ResourceTree(image.Rva(i));
    image.directories[2] = {image.Rva(i),
                            static_cast<std::uint32_t>(image.sections[i].data.size())};
  }
  if (relocations) {
    image.sections.push_back({".reloc", kRelocFlags, Relocations(textRva), 0});
    const std::size_t i = image.sections.size() - 1;
    image.directories[5] = {image.Rva(i), 12};
  }
  return image;
}

}  // namespace mini_pe
