// Lays out the resource section the writer builds (see resource_directory.h).
#include "resource_directory.h"

#include <map>
#include <string>

#include "pe_check.h"
#include "pe_format.h"

using namespace pe_format;

namespace {

// One table of the tree: its entries' keys and what each leads to (a table
// of the next level, or an item for a language table).
struct Table {
  std::vector<PeResourceName> keys;
  std::vector<std::size_t> targets;  // index of a table, or of an item at the last level
  std::uint64_t offset = 0;
};

// The tables of the tree, breadth first: the root, the types' tables, then
// the names' tables (of languages), from the items in the loader's order.
struct Tree {
  std::vector<Table> tables;
  std::size_t firstLanguageTable = 0;
};

Tree BuildTree(const std::vector<ResourceItem>& items) {
  Table root;
  std::vector<Table> typeTables, languageTables;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const bool newType = i == 0 || !(items[i].type == items[i - 1].type);
    const bool newName = newType || !(items[i].name == items[i - 1].name);
    if (newType) {
      root.keys.push_back(items[i].type);
      root.targets.push_back(typeTables.size());
      typeTables.emplace_back();
    }
    if (newName) {
      typeTables.back().keys.push_back(items[i].name);
      typeTables.back().targets.push_back(languageTables.size());
      languageTables.emplace_back();
    }
    languageTables.back().keys.push_back(PeResourceName::Id(items[i].language));
    languageTables.back().targets.push_back(i);
  }
  // One list: table targets become indexes into it.
  Tree tree;
  for (std::size_t& t : root.targets) t += 1;
  for (Table& table : typeTables)
    for (std::size_t& t : table.targets) t += 1 + typeTables.size();
  tree.tables.push_back(std::move(root));
  tree.tables.insert(tree.tables.end(), typeTables.begin(), typeTables.end());
  tree.firstLanguageTable = tree.tables.size();
  tree.tables.insert(tree.tables.end(), languageTables.begin(), languageTables.end());
  return tree;
}

}  // namespace

ResourceSectionLayout LayOutResourceSection(const std::vector<ResourceItem>& items,
                                            std::uint32_t sectionRva) {
  Tree tree = BuildTree(items);
  std::vector<Table>& tables = tree.tables;
  const std::size_t firstLanguageTable = tree.firstLanguageTable;

  // Offsets of the tables, then of the name strings (each distinct string
  // once), then of the data entries and the data.
  std::uint64_t offset = 0;
  for (Table& t : tables) {
    std::size_t named = 0;
    for (const PeResourceName& k : t.keys) named += k.isName;
    PE_CHECK(named <= 0xFFFF && t.keys.size() - named <= 0xFFFF,
             "a resource directory table would hold more than 65535 names or IDs");
    t.offset = offset;
    offset += kResourceTableSize + t.keys.size() * kResourceEntrySize;
  }
  std::map<std::u16string, std::uint64_t> strings;
  std::vector<const std::u16string*> stringOrder;
  for (const Table& t : tables) {
    for (const PeResourceName& k : t.keys) {
      if (!k.isName || strings.count(k.name)) continue;
      PE_CHECK(k.name.size() <= 0xFFFF, "a resource name is longer than 65535 characters");
      strings[k.name] = offset;
      stringOrder.push_back(&k.name);
      offset += 2 + 2 * k.name.size();
    }
  }
  const std::uint64_t dataEntries = AlignUp(offset, 4);
  std::uint64_t end = dataEntries + items.size() * kResourceDataEntrySize;
  const std::uint64_t firstData = AlignUp(end, 8);
  ResourceSectionLayout layout;
  std::vector<std::uint64_t> dataOffsets;
  for (const ResourceItem& item : items) {
    const std::uint64_t at = AlignUp(end, 8);
    dataOffsets.push_back(at);
    end = at + item.size;
  }
  end = std::max(end, firstData);
  PE_CHECK(std::uint64_t{sectionRva} + end <= 0xFFFFFFFFu,
           "the resources do not fit in a 32-bit image");

  layout.size = static_cast<std::uint32_t>(end);
  layout.directory.assign(static_cast<std::size_t>(firstData), 0);
  std::uint8_t* const out = layout.directory.data();
  for (std::size_t ti = 0; ti < tables.size(); ++ti) {
    const Table& t = tables[ti];
    std::uint8_t* h = out + t.offset;
    std::size_t named = 0;
    for (const PeResourceName& k : t.keys) named += k.isName;
    Store16(h + kResourceTableNamedCount, static_cast<std::uint16_t>(named));
    Store16(h + kResourceTableIdCount, static_cast<std::uint16_t>(t.keys.size() - named));
    for (std::size_t e = 0; e < t.keys.size(); ++e) {
      std::uint8_t* entry = h + kResourceTableSize + e * kResourceEntrySize;
      const PeResourceName& k = t.keys[e];
      Store32(entry,
              k.isName ? kResourceHighBit | static_cast<std::uint32_t>(strings[k.name]) : k.id);
      const std::uint32_t target =
          ti >= firstLanguageTable
              ? static_cast<std::uint32_t>(dataEntries + t.targets[e] * kResourceDataEntrySize)
              : kResourceHighBit | static_cast<std::uint32_t>(tables[t.targets[e]].offset);
      Store32(entry + 4, target);
    }
  }
  for (const std::u16string* s : stringOrder) {
    std::uint8_t* p = out + strings[*s];
    Store16(p, static_cast<std::uint16_t>(s->size()));
    for (std::size_t k = 0; k < s->size(); ++k) Store16(p + 2 + 2 * k, (*s)[k]);
  }
  for (std::size_t i = 0; i < items.size(); ++i) {
    std::uint8_t* e = out + dataEntries + i * kResourceDataEntrySize;
    Store32(e, sectionRva + static_cast<std::uint32_t>(dataOffsets[i]));
    Store32(e + 4, items[i].size);
    Store32(e + 8, items[i].codePage);
    layout.dataOffsets.push_back(static_cast<std::uint32_t>(dataOffsets[i]));
  }
  return layout;
}
