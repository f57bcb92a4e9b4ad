// The layout of a resource section the writer builds: the directory (type,
// name and language tables, the name strings, the data entries) and where
// each resource's data goes after it.
//
// The Windows loader finds a resource by binary search in each table, so the
// tables follow its rules: named entries first, then ID entries, each group
// ascending (names by UTF-16 code units, IDs by value). In the section: the
// tables, each followed by its entries (root, then the types' tables, then
// the names' tables); the name strings (a 16-bit length, then UTF-16, 2-byte
// aligned); the data entries (4-byte aligned); then the data, each item
// 8-byte aligned. All gaps are zeros.
#pragma once

#include <cstdint>
#include <vector>

#include "pe_image.h"

struct ResourceItem {
  PeResourceName type;
  PeResourceName name;
  std::uint16_t language = 0;
  std::uint32_t size = 0;
  std::uint32_t codePage = 0;
};

struct ResourceSectionLayout {
  std::vector<std::uint8_t> directory;     // the section's bytes before the first item's data
  std::vector<std::uint32_t> dataOffsets;  // of each item's data, from the section's start
  std::uint32_t size = 0;                  // to the end of the last item's data
};

// `items` in strictly ascending (type, name, language) order of the loader;
// `sectionRva` is where the section will be mapped (the data entries hold
// RVAs). Raises PeError when a table would need more entries than its 16-bit
// counts hold or the section would not fit in a 32-bit image.
ResourceSectionLayout LayOutResourceSection(const std::vector<ResourceItem>& items,
                                            std::uint32_t sectionRva);
