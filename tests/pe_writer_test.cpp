// The PE writer: a stub in each layout it takes comes out with the new
// resources and every old one, a directory in the loader's order and layout,
// the tail rebuilt (.rsrc last, .reloc moved behind it unchanged), headers and
// checksum right, by this layer's reader and by pefile; the cross-built probe
// still starts under Wine and finds every resource; the output depends on the
// input alone and pads with zeros; large items stream; every stub and every
// resource it cannot take soundly is refused before a byte is written.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <map>

#include "mini_pe.h"
#include "pe_test_support.h"
#include "temp_dir.h"

namespace {

using namespace mini_pe;

// These are the string's bytes without a terminating NUL, so "check" is five bytes.
Bytes Text(const std::string& s) {
  return Bytes(s.begin(), s.end());
}

// Produces reproducible pseudo-random data with one linear congruential step per byte, keeping
// bits 23 to 30 of the state. The same n and seed always give the same bytes.
Bytes Pattern(std::size_t n, std::uint32_t seed) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) {
    seed = seed * 1103515245u + 12345u;
    b[i] = static_cast<std::uint8_t>(seed >> 23);
  }
  return b;
}

// A named type, which the reader lists upper-case as FILE.
const PeResourceName kFile = PeResourceName::Name("FILE");

// The offsets a resource directory's regions start at, found by walking it.
struct DirectoryRegions {
  // Offsets within the .rsrc bytes: where each table ends, where each name starts and ends, where
  // each data entry sits, and where each leaf's data starts.
  std::vector<std::uint32_t> tableEnds, strings, stringEnds, dataEntries, data;
};

// Walks one table at offset at and recurses into its subtables. The 16-bit counts at bytes 12 and
// 14 are the named and ID entries, and together they give the number of 8-byte entries after the
// 16-byte header.
void Walk(const Bytes& rsrc, std::uint32_t rva, std::uint32_t at, DirectoryRegions& regions) {
  const std::uint32_t count = static_cast<std::uint32_t>((rsrc[at + 12] | rsrc[at + 13] << 8) +
                                                         (rsrc[at + 14] | rsrc[at + 15] << 8));
  regions.tableEnds.push_back(at + 16 + 8 * count);
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint32_t key = Get32(rsrc, at + 16 + 8 * i), target = Get32(rsrc, at + 20 + 8 * i);
    // A key with the kHigh bit set holds a name's offset. The name is a 16-bit length followed by
    // that many UTF-16 units, so "ITEM" ends 2 + 8 bytes after its start.
    if (key & kHigh) {
      const std::uint32_t s = key & ~kHigh;
      regions.strings.push_back(s);
      regions.stringEnds.push_back(s + 2 + 2 * (rsrc[s] | rsrc[s + 1] << 8));
    }
    // A target with kHigh set is a subtable. Otherwise it is a data entry whose first field is the
    // data's RVA, which becomes a section offset once rva is subtracted.
    if (target & kHigh) {
      Walk(rsrc, rva, target & ~kHigh, regions);
    } else {
      regions.dataEntries.push_back(target);
      regions.data.push_back(Get32(rsrc, target) - rva);
    }
  }
}

// Checks what every output must be, against the stub it came from; written
// as by default (`pageAligned`) or in the layout of earlier versions.
void CheckOutput(const Bytes& stub, const Bytes& out, bool pageAligned = true) {
  PeMemorySource stubSource(stub), source(out);
  const PeImage before = ReadPeImage(stubSource), after = ReadPeImage(source);
  EXPECT_EQ(ComputePeChecksum(source, after.checksumOffset), after.checksum);
  EXPECT_EQ(after.fileAlignment, before.fileAlignment);
  EXPECT_EQ(after.sectionAlignment, before.sectionAlignment);
  // The output ends at its last section, with no overlay.
  EXPECT_EQ(after.overlaySize, 0u);

  // Sections: aligned, the last ones .rsrc then maybe .reloc, sizes counted.
  std::uint32_t initialized = 0;
  for (const PeSection& s : after.sections) {
    EXPECT_EQ(s.virtualAddress % after.sectionAlignment, 0u) << s.name;
    EXPECT_EQ(s.rawOffset % after.fileAlignment, 0u) << s.name;
    EXPECT_EQ(s.rawSize % after.fileAlignment, 0u) << s.name;
    // 0x40 is the initialized-data flag, and SizeOfInitializedData must be the sum of the raw
    // sizes of every section that carries it.
    if (s.characteristics & 0x40) initialized += s.rawSize;
  }
  EXPECT_EQ(after.sizeOfInitializedData, initialized);
  const PeSection& last = after.sections.back();
  // SizeOfImage is the end of the last section's mapping, rounded up to the section alignment.
  EXPECT_EQ(after.sizeOfImage, Up(last.virtualAddress + last.MappedSize(), after.sectionAlignment));
  EXPECT_EQ(out.size(), std::uint64_t{last.rawOffset} + last.rawSize);
  const bool relocLast = last.name == ".reloc";
  // r indexes .rsrc: the last section, or the one before it when .reloc is last.
  const std::size_t r = after.sections.size() - (relocLast ? 2 : 1);
  const PeSection& rsrc = after.sections[r];
  EXPECT_EQ(rsrc.name, ".rsrc");
  // The section must be marked as initialized data and readable.
  EXPECT_EQ(rsrc.characteristics, 0x40000040u);
  EXPECT_EQ(after.directories[kResourceDirectory].address, rsrc.virtualAddress);
  EXPECT_EQ(after.directories[kResourceDirectory].size, rsrc.virtualSize);
  // The sections written start on pages of the file, where the loader maps
  // them one by one, and follow each other without a gap.
  const std::uint32_t rawAlignment = pageAligned && after.sectionAlignment >= 4096
                                         ? std::max(4096u, after.fileAlignment)
                                         : after.fileAlignment;
  // A section with no raw data has no file position to check.
  for (std::size_t i = r; i < after.sections.size(); ++i) {
    const PeSection& s = after.sections[i];
    if (s.rawSize != 0) {
      EXPECT_EQ(s.rawOffset % rawAlignment, 0u) << s.name;
    }
  }
  // With a 0x1000 page and about 3.4 KB of resources this is 0x1000; a file alignment of 0x200
  // alone would give 0xE00.
  EXPECT_EQ(rsrc.rawSize, Up(rsrc.virtualSize, rawAlignment));
  if (relocLast && last.rawSize != 0) {
    EXPECT_EQ(last.rawOffset, rsrc.rawOffset + rsrc.rawSize);
  }

  // The kept sections and the headers' other fields are the stub's.
  for (std::size_t i = 0; i < r; ++i) {
    const PeSection& a = before.sections[i];
    const PeSection& b = after.sections[i];
    // The sections before .rsrc keep their header fields, and then their raw bytes, so nothing in
    // front of the rebuilt part moves.
    EXPECT_TRUE(a.name == b.name && a.virtualAddress == b.virtualAddress &&
                a.rawOffset == b.rawOffset && a.rawSize == b.rawSize &&
                a.virtualSize == b.virtualSize)
        << a.name;
    EXPECT_TRUE(std::equal(stub.begin() + a.rawOffset, stub.begin() + a.rawOffset + a.rawSize,
                           out.begin() + b.rawOffset));
  }
  EXPECT_EQ(after.entryPoint, before.entryPoint);
  EXPECT_EQ(after.imageBase, before.imageBase);
  // Every directory except resources and base relocations keeps its address and size.
  for (std::size_t i = 0; i < 16; ++i) {
    if (i == kResourceDirectory || i == kBaseRelocDirectory) continue;
    EXPECT_EQ(after.directories[i].address, before.directories[i].address) << i;
    EXPECT_EQ(after.directories[i].size, before.directories[i].size) << i;
  }
  // A moved .reloc: the same bytes, its directory moved with it.
  if (relocLast) {
    const auto old = std::find_if(before.sections.begin(), before.sections.end(),
                                  [](const PeSection& s) { return s.name == ".reloc"; });
    ASSERT_NE(old, before.sections.end());
    // The moved .reloc starts on the first section boundary after .rsrc.
    EXPECT_EQ(last.virtualAddress,
              Up(rsrc.virtualAddress + rsrc.virtualSize, after.sectionAlignment));
    EXPECT_EQ(last.virtualSize, old->virtualSize);
    EXPECT_EQ(last.characteristics, old->characteristics);
    EXPECT_TRUE(std::equal(stub.begin() + old->rawOffset,
                           stub.begin() + old->rawOffset + old->rawSize,
                           out.begin() + last.rawOffset));
    // The relocation directory keeps its offset inside the section, so it moves exactly as far as
    // the section did.
    EXPECT_EQ(after.directories[kBaseRelocDirectory].address - last.virtualAddress,
              before.directories[kBaseRelocDirectory].address - old->virtualAddress);
    EXPECT_EQ(after.directories[kBaseRelocDirectory].size,
              before.directories[kBaseRelocDirectory].size);
  }

  // The directory: tables, then names (2-aligned), then data entries
  // (4-aligned), then data (8-aligned); leaves in the loader's order.
  const Bytes section(out.begin() + rsrc.rawOffset, out.begin() + rsrc.rawOffset + rsrc.rawSize);
  DirectoryRegions regions;
  Walk(section, rsrc.virtualAddress, 0, regions);
  // For an empty list, maxOf and minOf return the floor or ceiling, so a directory without names
  // still passes the order checks below.
  const auto maxOf = [](const std::vector<std::uint32_t>& v, std::uint32_t floor) {
    return v.empty() ? floor : std::max(floor, *std::max_element(v.begin(), v.end()));
  };
  const auto minOf = [](const std::vector<std::uint32_t>& v, std::uint32_t ceiling) {
    return v.empty() ? ceiling : std::min(ceiling, *std::min_element(v.begin(), v.end()));
  };
  const std::uint32_t tablesEnd = maxOf(regions.tableEnds, 0);
  // Names may start only after the last table ends.
  EXPECT_LE(tablesEnd, minOf(regions.strings, tablesEnd));
  for (std::uint32_t s : regions.strings) EXPECT_EQ(s % 2, 0u);
  const std::uint32_t stringsEnd = maxOf(regions.stringEnds, tablesEnd);
  EXPECT_LE(stringsEnd, minOf(regions.dataEntries, stringsEnd));
  for (std::uint32_t e : regions.dataEntries) EXPECT_EQ(e % 4, 0u);
  // Data may start only after the last 16-byte data entry.
  EXPECT_LE(maxOf(regions.dataEntries, 0) + 16, minOf(regions.data, ~0u));
  for (std::uint32_t d : regions.data) EXPECT_EQ(d % 8, 0u);

  const std::vector<PeResourceLeaf> leaves = ReadPeResources(source, after);
  // Leaves must rise strictly by type, then name, then language under PeResourceName's ordering,
  // which also rules out two leaves with the same key.
  for (std::size_t i = 0; i + 1 < leaves.size(); ++i) {
    const auto& a = leaves[i];
    const auto& b = leaves[i + 1];
    EXPECT_TRUE(std::tie(a.type, a.name, a.language) < std::tie(b.type, b.name, b.language))
        << a.type.ToString() << "/" << a.name.ToString() << " before " << b.type.ToString() << "/"
        << b.name.ToString();
  }
  // Between the directory, the items and the section's end: zeros.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> used = {
      {0, maxOf(regions.dataEntries, 0) + 16}};
  for (const PeResourceLeaf& l : leaves)
    used.push_back({l.dataRva - rsrc.virtualAddress, l.dataRva - rsrc.virtualAddress + l.size});
  used.push_back(
      {static_cast<std::uint32_t>(section.size()), static_cast<std::uint32_t>(section.size())});
  std::sort(used.begin(), used.end());
  for (std::size_t i = 0; i + 1 < used.size(); ++i) {
    // Every byte between the end of one interval and the start of the next must be zero;
    // overlapping intervals make this loop empty.
    for (std::uint32_t k = used[i].second; k < used[i + 1].first; ++k) {
      ASSERT_EQ(section[k], 0) << "padding at " << k << " of .rsrc";
    }
  }
  // And between the kept sections' data and the new .rsrc.
  std::uint64_t keptEnd = before.sizeOfHeaders;
  for (std::size_t i = 0; i < r; ++i) {
    const PeSection& s = after.sections[i];
    if (s.rawSize != 0)
      keptEnd = std::max<std::uint64_t>(keptEnd, std::uint64_t{s.rawOffset} + s.rawSize);
  }
  for (std::uint64_t k = keptEnd; k < rsrc.rawOffset; ++k) ASSERT_EQ(out[k], 0);
}

// What a leaf list holds, as "TYPE/NAME/LANG=DATA" lines.
std::map<std::string, Bytes> Contents(const Bytes& file) {
  // Keys take the form FILE/TEST1/1031, with the language in decimal. A std::map compares equal
  // whatever order the leaves came in.
  std::map<std::string, Bytes> contents;
  for (const PeResourceLeaf& l : LeavesOf(file)) {
    contents[l.type.ToString() + "/" + l.name.ToString() + "/" + std::to_string(l.language)] =
        DataOf(file, l);
  }
  return contents;
}

TEST(PeWriter, RebuildsEachLayoutOfAHandMadeStub) {
  const Bytes item1 = Text("first item"), check = Text("check"), big = Pattern(3000, 1);
  const Layout layouts[] = {Layout::kResourcesThenRelocations, Layout::kResourcesLast,
                            Layout::kRelocationsLast, Layout::kNeither};
  for (Layout layout : layouts) {
    SCOPED_TRACE(static_cast<int>(layout));
    // Each layout's hand-made stub is built fresh.
    const Bytes stub = Stub(layout).Build();
    const Bytes out = WriteToMemory(
        stub, {FromBytes(kFile, PeResourceName::Name("Test1"), 0x407, item1),
               FromBytes(PeResourceName::Id(10), PeResourceName::Name("KitCheck"), 0, check),
               FromBytes(kFile, PeResourceName::Name("Test10"), 0x407, big)});
    CheckOutput(stub, out);
    // Every resource the stub had must survive next to the three new ones, and names come back
    // upper-case (Test1 becomes TEST1).
    std::map<std::string, Bytes> expected = Contents(stub);
    expected["FILE/TEST1/1031"] = item1;
    expected["#10/KITCHECK/0"] = check;
    expected["FILE/TEST10/1031"] = big;
    EXPECT_EQ(Contents(out), expected);

    // The sections: the stub's up to its old .rsrc, the new .rsrc, .reloc.
    PeMemorySource source(out);
    std::vector<std::string> names;
    for (const PeSection& s : ReadPeImage(source).sections) names.push_back(s.name);
    // Only the layouts with relocations end in .reloc, and the rebuilt .rsrc is always second.
    const bool reloc =
        layout == Layout::kResourcesThenRelocations || layout == Layout::kRelocationsLast;
    const std::vector<std::string> expectedNames =
        reloc ? std::vector<std::string>{".text", ".rsrc", ".reloc"}
              : std::vector<std::string>{".text", ".rsrc"};
    EXPECT_EQ(names, expectedNames);
  }
}

TEST(PeWriter, CrossBuiltProbesReadTheSameByPefile) {
  if (!HaveFixtures()) GTEST_SKIP() << "no i686-w64-mingw32 cross compiler";
  TempDir dir;
  const Bytes item = Pattern(70000, 2), small = Text("KITCHECK data");
  for (const char* layout : {"rsrc_reloc", "rsrc_last", "reloc_last", "plain"}) {
    SCOPED_TRACE(layout);
    // value() throws when the fixture cannot be read, which fails this layout.
    const Bytes stub = ReadBytes(FixturePath(layout)).value();
    const Bytes out = WriteToMemory(
        stub, {FromBytes(kFile, PeResourceName::Name("Test1"), 0x407, item),
               FromBytes(kFile, PeResourceName::Name("test3"), 0x407, small),
               FromBytes(PeResourceName::Id(10), PeResourceName::Name("KITCHECK"), 0x407, small)});
    CheckOutput(stub, out);
    const std::string path = dir / (std::string(layout) + ".exe");
    WriteBytes(path, out);
    std::vector<std::string> theirs = SecondOpinion(path);
    // pefile must print no warnings and must find the stored checksum valid, which is the last
    // character of the checksum line.
    EXPECT_EQ(LinesOf(theirs, "warning "), std::vector<std::string>{});
    EXPECT_EQ(LinesOf(theirs, "checksum ").at(0).back(), '1');
    // The relocations are the stub's, entry for entry.
    EXPECT_EQ(LinesOf(theirs, "relocation "),
              LinesOf(SecondOpinion(FixturePath(layout)), "relocation "));
    // OurListing writes no relocation lines, so they are removed before the full comparison.
    std::erase_if(theirs, [](const std::string& l) { return l.rfind("relocation ", 0) == 0; });
    EXPECT_EQ(OurListing(out), theirs);
  }
}

TEST(PeWriter, WrittenProbesStartAndFindEveryResourceUnderWine) {
  if (!HaveFixtures()) GTEST_SKIP() << "no i686-w64-mingw32 cross compiler";
  if (const std::string why = WineUnavailable(); !why.empty()) GTEST_SKIP() << why;
  TempDir dir;
  // Names and IDs under a named and an ID type, so that the loader's binary
  // search has groups of both kinds to get right.
  std::vector<Bytes> items;
  // The sizes are 101, 202, … 1010 bytes, each made from its own seed.
  for (int i = 1; i <= 10; ++i)
    items.push_back(Pattern(static_cast<std::size_t>(100 * i + i), static_cast<std::uint32_t>(i)));
  const Bytes check = Text("kit check");
  std::vector<PeNewResource> added;
  for (int i = 1; i <= 10; ++i) {
    added.push_back(FromBytes(kFile, PeResourceName::Name("Test" + std::to_string(i)), 0x407,
                              items[static_cast<std::size_t>(i - 1)]));
  }
  added.push_back(
      FromBytes(PeResourceName::Id(10), PeResourceName::Name("KitCheck"), 0x407, check));
  // Type 10 gets a named entry and an entry with ID 7.
  added.push_back(FromBytes(PeResourceName::Id(10), PeResourceName::Id(7), 0x407, check));
  for (const char* layout : {"rsrc_reloc", "rsrc_last", "reloc_last", "plain"}) {
    SCOPED_TRACE(layout);
    const std::string path = dir / (std::string(layout) + ".exe");
    std::vector<PeNewResource> resources = added;
    // The resources are remade for each layout because the read functions in added share their
    // position with every copy and are spent after one write.
    for (std::size_t i = 0; i < resources.size(); ++i) {
      resources[i] =
          FromBytes(added[i].type, added[i].name, added[i].language, i < 10 ? items[i] : check);
    }
    const Bytes written = WriteToMemory(ReadBytes(FixturePath(layout)).value(), resources);
    WriteBytes(path, written);

    // Ask for every resource of the file (its names in lower case, which
    // FindResource must match) and expect its size and hash.
    std::vector<std::string> arguments;
    std::string expected;
    // Each leaf becomes two arguments, TYPE and NAME. The probe is expected to echo them followed
    // by the size in 8 hex digits and the FNV-1a hash in 16.
    for (const PeResourceLeaf& leaf : LeavesOf(written)) {
      std::string pair[2];
      for (int k = 0; k < 2; ++k) {
        const PeResourceName& n = k == 0 ? leaf.type : leaf.name;
        pair[k] = n.ToString();
        // Only true names are lower-cased; IDs keep their "#10" form.
        if (n.isName)
          for (char& c : pair[k])
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        arguments.push_back(pair[k]);
      }
      const Bytes data = DataOf(written, leaf);
      char line[64];
      std::snprintf(line, sizeof line, " %08X %016llX\n", static_cast<unsigned>(data.size()),
                    static_cast<unsigned long long>(Fnv1a64(data.data(), data.size())));
      expected += pair[0] + " " + pair[1] + line;
    }
    const CommandResult run = RunUnderWine(path, arguments);
    EXPECT_EQ(run.status, 0) << run.output;
    // The output must match exactly, in the written file's leaf order.
    EXPECT_EQ(run.output, expected);
  }
}

// Where the new .rsrc starts and how much room it takes, for stubs of each
// file alignment and in both layouts: on the page after the kept sections
// when the section alignment is a page or more (and on the stub's own file
// alignment when that is larger), else where earlier versions put it.
TEST(PeWriter, PlacesTheSectionsItWritesOnPagesOfTheFile) {
  struct Case {
    Layout layout;
    std::uint32_t sectionAlignment, fileAlignment;
    bool pageAligned;
    std::uint32_t rsrcOffset, rsrcRawSize;  // expected
  };
  // The hand-made stub's .text takes 0x200 bytes of the file after headers
  // of one file alignment; the new .rsrc holds about 3.4 KB.
  const Case cases[] = {
      {Layout::kResourcesThenRelocations, 0x1000, 0x200, true, 0x1000, 0x1000},
      {Layout::kResourcesThenRelocations, 0x1000, 0x200, false, 0x400, 0xE00},
      {Layout::kResourcesLast, 0x1000, 0x200, true, 0x1000, 0x1000},
      {Layout::kRelocationsLast, 0x1000, 0x200, true, 0x1000, 0x1000},
      {Layout::kNeither, 0x1000, 0x200, true, 0x1000, 0x1000},
      {Layout::kResourcesThenRelocations, 0x1000, 0x1000, true, 0x2000, 0x1000},
      {Layout::kResourcesThenRelocations, 0x4000, 0x2000, true, 0x4000, 0x2000},
      {Layout::kResourcesThenRelocations, 0x4000, 0x2000, false, 0x4000, 0x2000},
      {Layout::kResourcesThenRelocations, 0x200, 0x200, true, 0x400, 0xE00},
  };
  // With 0x1000/0x200, the kept data ends at 0x400 (0x200 of headers plus 0x200 of .text). Paged,
  // .rsrc therefore goes to 0x1000 and rounds up to 0x1000; unpaged, it stays at 0x400 with 0xE00.
  // For 0x4000/0x2000 the alignment is max(0x1000, 0x2000), and for a 0x200 section alignment the
  // file alignment rules even when paged.
  const Bytes big = Pattern(3300, 6);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(static_cast<int>(c.layout)) + " " +
                 std::to_string(c.sectionAlignment) + "/" + std::to_string(c.fileAlignment) +
                 (c.pageAligned ? " paged" : " as before"));
    const Bytes stub = Stub(c.layout, c.sectionAlignment, c.fileAlignment).Build();
    PeWriteOptions options;
    options.pageAligned = c.pageAligned;
    const Bytes out =
        WriteToMemory(stub, {FromBytes(kFile, PeResourceName::Name("Test1"), 0, big)}, options);
    CheckOutput(stub, out, c.pageAligned);
    PeMemorySource source(out);
    const PeImage after = ReadPeImage(source);
    // .rsrc is found by name, whatever section follows it.
    const PeSection& rsrc = *std::find_if(after.sections.begin(), after.sections.end(),
                                          [](const PeSection& s) { return s.name == ".rsrc"; });
    EXPECT_EQ(rsrc.rawOffset, c.rsrcOffset);
    EXPECT_EQ(rsrc.rawSize, c.rsrcRawSize);
    std::map<std::string, Bytes> expected = Contents(stub);
    expected["FILE/TEST1/0"] = big;
    EXPECT_EQ(Contents(out), expected);
  }
}

TEST(PeWriter, ReplacesTheResourceWithTheSameTypeNameAndLanguage) {
  const Bytes stub = Stub().Build();
  const Bytes replacement = Text("new item"), other = Text("other language");
  // Given in lower case, stored in capitals: the same key as the stub's ITEM.
  const Bytes out = WriteToMemory(
      stub, {FromBytes(PeResourceName::Id(10), PeResourceName::Name("item"), 0x407, replacement),
             FromBytes(PeResourceName::Id(10), PeResourceName::Name("Item"), 0x409, other)});
  CheckOutput(stub, out);
  // The stub's German ITEM is replaced, ITEM/1033 is added, and the stub's #16/#1/1033 is kept.
  EXPECT_EQ(Contents(out), (std::map<std::string, Bytes>{{"#10/ITEM/1031", replacement},
                                                         {"#10/ITEM/1033", other},
                                                         {"#16/#1/1033", Text("abc")}}));
}

TEST(PeWriter, OrdersTheDirectoryAsTheLoaderSearchesIt) {
  // Given in no particular order: named and ID types, named and ID names,
  // several languages, names that differ in case and code units above 'Z'.
  const Bytes d = Text("x");
  const Bytes out = WriteToMemory(
      Stub().Build(), {
                          FromBytes(PeResourceName::Id(24), PeResourceName::Id(1), 0, d),
                          FromBytes(kFile, PeResourceName::Name("b"), 0x409, d),
                          FromBytes(kFile, PeResourceName::Id(300), 0x407, d),
                          FromBytes(kFile, PeResourceName::Name("A_"), 0x407, d),
                          FromBytes(kFile, PeResourceName::Name("B"), 0x40C, d),
                          FromBytes(PeResourceName::Name("DATA"), PeResourceName::Id(2), 0x407, d),
                          FromBytes(kFile, PeResourceName::Name("AB"), 0x407, d),
                          FromBytes(kFile, PeResourceName::Id(5), 0x407, d),
                          FromBytes(PeResourceName::Id(3), PeResourceName::Id(1), 0x407, d),
                          FromBytes(kFile, PeResourceName::Name("b"), 0x407, d),
                      });
  // CheckOutput checks the order leaf by leaf; here the whole list.
  CheckOutput(Stub().Build(), out);
  std::vector<std::string> order;
  for (const PeResourceLeaf& l : LeavesOf(out))
    order.push_back(l.type.ToString() + "/" + l.name.ToString() + "/" + std::to_string(l.language));
  // Named types and names sort before IDs. Names compare upper-cased, so "b" joins "B", and "AB"
  // precedes "A_" because 'B' (0x42) is below '_' (0x5F). IDs rise numerically, 5 before 300, and
  // languages rise within a name: 1031, 1033, 1036.
  EXPECT_EQ(order, (std::vector<std::string>{"DATA/#2/1031", "FILE/AB/1031", "FILE/A_/1031",
                                             "FILE/B/1031", "FILE/B/1033", "FILE/B/1036",
                                             "FILE/#5/1031", "FILE/#300/1031", "#3/#1/1031",
                                             "#10/ITEM/1031", "#16/#1/1033", "#24/#1/0"}));
}

TEST(PeWriter, SameInputSameBytesHoweverTheDataArrives) {
  const Bytes stub = Stub().Build();
  const Bytes a = Pattern(5000, 3), b = Pattern(17, 4);
  // chunk caps every read call, so the writer must build the same bytes from 1-byte, 333-byte or
  // whole reads.
  const auto write = [&](std::size_t chunk) {
    return WriteToMemory(stub, {FromBytes(kFile, PeResourceName::Name("Test1"), 0x407, a, chunk),
                                FromBytes(kFile, PeResourceName::Name("Test2"), 0x407, b, chunk)});
  };
  const Bytes first = write(SIZE_MAX);
  EXPECT_EQ(write(SIZE_MAX), first);
  EXPECT_EQ(write(1), first);
  EXPECT_EQ(write(333), first);
  // Built again from its own output, with the same resources: the same file.
  EXPECT_EQ(WriteToMemory(first, {FromBytes(kFile, PeResourceName::Name("Test1"), 0x407, a),
                                  FromBytes(kFile, PeResourceName::Name("Test2"), 0x407, b)}),
            first);
}

TEST(PeWriter, StreamsALargeItemThroughFiles) {
  TempDir dir;
  const std::string stubPath = dir / "stub.exe", outPath = dir / "out.exe";
  WriteBytes(stubPath, Stub().Build());
  // The size is 5 MiB and 3 bytes, which is not a whole number of mebibytes.
  const std::uint64_t size = (std::uint64_t{5} << 20) + 3;
  std::uint64_t given = 0, hash = 0xCBF29CE484222325ull;
  std::size_t largestAsk = 0;
  PeNewResource item;
  item.type = kFile;
  item.name = PeResourceName::Name("TEST1");
  item.language = 0x407;
  item.size = size;
  // Each byte is generated and hashed as it is asked for, so the 5 MiB never sits in memory at
  // once. Returning count means this item never runs short.
  item.read = [&](std::uint8_t* buffer, std::size_t count) {
    largestAsk = std::max(largestAsk, count);
    for (std::size_t i = 0; i < count; ++i, ++given) {
      buffer[i] = static_cast<std::uint8_t>(given * 2654435761u >> 13);
      hash = (hash ^ buffer[i]) * 0x100000001B3ull;
    }
    return count;
  };
  std::FILE* file = std::fopen(outPath.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  PeFileSink sink(file);
  const PeWriteResult result = WritePeWithResources(ReadPeStubFile(stubPath), {item}, sink);
  // The file is closed, and the close checked, before it is read back, so every buffered byte has
  // been written.
  ASSERT_EQ(std::fclose(file), 0);
  EXPECT_EQ(given, size);
  // Each read asks for at most 1 MiB.
  EXPECT_LE(largestAsk, std::size_t{1} << 20);

  PeFileSource source(OpenPeFile(outPath), outPath);
  // The result's size, checksum and image size must match what the reader finds in the file.
  EXPECT_EQ(source.Size(), result.fileSize);
  const PeImage image = ReadPeImage(source);
  EXPECT_EQ(image.checksum, result.checksum);
  EXPECT_EQ(ComputePeChecksum(source, image.checksumOffset), image.checksum);
  EXPECT_EQ(image.sizeOfImage, result.sizeOfImage);
  const std::vector<PeResourceLeaf> leaves = ReadPeResources(source, image);
  // The stub's resources all have ID types, so the first leaf with a named type is the FILE item.
  const auto it = std::find_if(leaves.begin(), leaves.end(),
                               [](const PeResourceLeaf& l) { return l.type.isName; });
  ASSERT_NE(it, leaves.end());
  EXPECT_EQ(it->size, size);
  std::uint64_t readHash = 0xCBF29CE484222325ull;
  ReadPeResourceData(source, *it, [&](const std::uint8_t* p, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) readHash = (readHash ^ p[i]) * 0x100000001B3ull;
  });
  EXPECT_EQ(readHash, hash);
}

// Writes with resources whose data must never be asked for; returns the
// error's text, and checks that nothing was written.
std::string Refusal(const Bytes& stub, std::vector<PeNewResource> resources = {},
                    const PeWriteOptions& options = {}) {
  bool asked = false;
  // Every read is replaced by one that records the call, so any data request made before the
  // refusal shows up.
  for (PeNewResource& r : resources) {
    r.read = [&asked](std::uint8_t*, std::size_t count) {
      asked = true;
      return count;
    };
  }
  // With no resources given, a single 10-byte FILE/TEST1 stands in, so that only the stub is being
  // tested.
  if (resources.empty()) {
    PeNewResource r;
    r.type = kFile;
    r.name = PeResourceName::Name("TEST1");
    r.size = 10;
    r.read = [&asked](std::uint8_t*, std::size_t count) {
      asked = true;
      return count;
    };
    resources.push_back(r);
  }
  PeMemorySink sink;
  std::string failure;
  // An exception other than PeError is not caught here and fails the test.
  try {
    WritePeWithResources(stub, resources, sink, options);
  } catch (const PeError& e) {
    failure = e.what();
  }
  EXPECT_TRUE(sink.bytes.empty()) << "written before the refusal: " << failure;
  EXPECT_FALSE(asked) << "data asked for before the refusal: " << failure;
  // The text is empty when nothing was thrown, so the callers' search for the expected text then
  // fails.
  return failure;
}

// Makes a key and a size with no read function; Refusal installs one.
PeNewResource Sized(PeResourceName type, PeResourceName name, std::uint64_t size,
                    std::uint16_t language = 0) {
  PeNewResource r;
  r.type = std::move(type);
  r.name = std::move(name);
  r.size = size;
  r.language = language;
  return r;
}

TEST(PeWriter, RefusesStubsItCannotRewriteSoundly) {
  struct Case {
    const char* name;
    std::function<Bytes()> stub;
    const char* expected;
  };
  // Builds a stub on demand: edit changes the Image before Build, and patch changes the built
  // bytes.
  const auto damaged = [](Layout layout, std::function<void(Image&)> edit,
                          std::function<void(Bytes&)> patch = {}) {
    return [=] {
      Image image = Stub(layout);
      if (edit) edit(image);
      Bytes b = image.Build();
      if (patch) patch(b);
      return b;
    };
  };
  // This is the file offset of the standard stub's .rsrc data, used by the duplicate-resource
  // patch.
  const std::size_t rsrcData = 0x400;  // of the standard stub
  const Case cases[] = {
      {"not a program", [] { return Text("MZ but nothing else"); }, "not a Windows program"},
      {"PE32+", damaged(Layout::kResourcesThenRelocations, [](Image& i) { i.magic = 0x20B; }),
       "not a 32-bit Windows program"},
      {"x64 machine",
       damaged(Layout::kResourcesThenRelocations, [](Image& i) { i.machine = 0x8664; }),
       "not a 32-bit Windows program (machine 0x8664)"},
      {"signed",
       damaged(Layout::kResourcesThenRelocations, {},
               [](Bytes& b) {
                 // Data directory 4 of a PE32 optional header, the certificate table, lies 96 + 4
                 // × 8 bytes in. It gets the file's end as its offset and a size of 16, and 16
                 // bytes are appended there.
                 Put32(b, kOpt + 96 + 32, static_cast<std::uint32_t>(b.size()));
                 Put32(b, kOpt + 100 + 32, 16);
                 b.resize(b.size() + 16, 0x30);
               }),
       "signed: sign the launcher after building it, not the stub"},
      {"overlay",
       damaged(Layout::kResourcesThenRelocations, {}, [](Bytes& b) { b.resize(b.size() + 7, 1); }),
       "7 bytes after its last section"},
      {"symbol table",
       damaged(Layout::kResourcesThenRelocations, {},
               [](Bytes& b) {
                 // PointerToSymbolTable, 8 bytes into the COFF header, is pointed at the end,
                 // where one 18-byte symbol record is appended.
                 Put32(b, kCoff + 8, static_cast<std::uint32_t>(b.size()));
                 b.resize(b.size() + 18, 1);
               }),
       "(a COFF symbol table: strip the stub)"},
      {".rsrc followed by .data",
       damaged(Layout::kResourcesLast,
               [](Image& i) {
                 // A .data section is placed after the last section, .rsrc.
                 i.sections.push_back({".data", kData, Text("data"), 0});
               }),
       "section 2 (.rsrc), followed by section 3 (.data); only a .reloc section may follow it"},
      {".rsrc section without a directory",
       damaged(Layout::kResourcesLast, [](Image& i) { i.directories[2] = {}; }),
       "a section 2 (.rsrc) but no resource directory"},
      {"no room for another section header",
       damaged(Layout::kNeither,
               [](Image& i) {
                 // Four more sections take up the room for headers in the plain stub.
                 for (const char* n : {".a", ".b", ".c", ".d"})
                   i.sections.push_back({n, kData, Text(n), 0});
               }),
       "no room for another section header"},
      {"bound imports after the section table",
       damaged(Layout::kRelocationsLast, {}, [](Bytes& b) { b[kSectionTable + 2 * 40 + 3] = 1; }),
       "no room for another section header"},
      {"a TLS directory in .rsrc",
       damaged(Layout::kResourcesThenRelocations,
               [](Image& i) {
                 // Directory 9 (TLS) is pointed 0x60 into .rsrc, which starts at RVA 0x2000.
                 i.directories[9] = {0x2000 + 0x60, 0x18};
               }),
       "TLS directory points into the part that is rebuilt (from RVA 0x2000 on)"},
      {"an import table running into .rsrc",
       damaged(Layout::kResourcesThenRelocations,
               [](Image& i) {
                 // The import directory runs from 0x1FF0 to 0x2010, crossing into .rsrc at 0x2000.
                 i.directories[1] = {0x1FF0, 0x20};
               }),
       "import directory points into the part that is rebuilt"},
      {"a directory past the image, where the new .rsrc goes",
       damaged(Layout::kNeither,
               [](Image& i) {
                 // Directory 11 (bound imports) points at RVA 0x2000, past the plain stub's image,
                 // where the new .rsrc would go.
                 i.directories[11] = {0x2000, 0x10};
               }),
       "bound import directory points into the part that is rebuilt (from RVA 0x2000 on)"},
      {"code holding an address past the image",
       damaged(Layout::kRelocationsLast,
               [](Image& i) { Put32(i.sections[0].data, kTextFixups[0], i.imageBase + 0x5000); }),
       "holds the address of RVA 0x5000"},
      {"the entry point in .reloc",
       damaged(Layout::kResourcesThenRelocations, [](Image& i) { i.entryPoint = 0x3000; }),
       "entry point points into"},
      {"code holding an address in .rsrc",
       damaged(Layout::kResourcesThenRelocations,
               [](Image& i) { Put32(i.sections[0].data, kTextFixups[1], i.imageBase + 0x2010); }),
       "holds the address of RVA 0x2010 (in the part that is rebuilt) at RVA 0x1020"},
      {"code holding an address in .reloc",
       damaged(Layout::kRelocationsLast,
               [](Image& i) { Put32(i.sections[0].data, kTextFixups[0], i.imageBase + 0x2000); }),
       "holds the address of RVA 0x2000"},
      {"a relocation applied in .rsrc",
       damaged(Layout::kResourcesThenRelocations,
               [](Image& i) { Put32(i.sections[2].data, 0, 0x2000); }),
       "a relocation at RVA 0x2010, in the part that is rebuilt"},
      {"a 64-bit relocation",
       damaged(Layout::kResourcesThenRelocations,
               [](Image& i) { Put16(i.sections[2].data, 8, 0xA010); }),
       "base relocation of type 10"},
      {"a relocation block running out",
       damaged(Layout::kResourcesThenRelocations,
               [](Image& i) { Put32(i.sections[2].data, 4, 14); }),
       "has the size 14"},
      {"debug data in .rsrc",
       damaged(Layout::kResourcesThenRelocations,
               [](Image& i) {
                 // A debug directory in .text whose one entry names data in .rsrc.
                 i.sections[0].data.resize(0x60, 0x90);
                 // A debug directory entry is 28 bytes. Offsets 16, 20 and 24 hold the data's size
                 // (8), its RVA (0x2000, in .rsrc) and its file offset (0x400). The directory is
                 // at RVA 0x1030, 0x30 into .text.
                 Put32(i.sections[0].data, 0x30 + 16, 8);
                 Put32(i.sections[0].data, 0x30 + 20, 0x2000);
                 Put32(i.sections[0].data, 0x30 + 24, 0x400);
                 i.directories[6] = {0x1030, 28};
               }),
       "debug data lies in the part that is rebuilt"},
      {"a resource given twice by the stub",
       damaged(Layout::kResourcesThenRelocations, {},
               [&](Bytes& b) {
                 // The second root entry also becomes type 10, with one named entry ITEM, no ID
                 // entries and language 0x407, so both subtrees hold #10/ITEM/1031.
                 Put32(b, rsrcData + kRootEntry2, 10);      // type B is RCDATA too
                 Put16(b, rsrcData + kTypeTableB + 12, 1);  // named "ITEM"
                 Put16(b, rsrcData + kTypeTableB + 14, 0);
                 Put32(b, rsrcData + kTypeEntryB, kHigh | kNameItem);
                 Put32(b, rsrcData + kLanguageEntryB, 0x407);  // in German
               }),
       "the stub has the resource #10/ITEM/1031 twice"},
      {"larger than a stub can be",
       [] {
         Bytes b = Stub().Build();
         // The stub is made one byte longer than kMaxStubSize.
         b.resize(kMaxStubSize + 1);
         return b;
       },
       "more than a stub can be"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case only needs its expected text to appear somewhere in the message.
    const std::string failure = Refusal(c.stub());
    EXPECT_NE(failure.find(c.expected), std::string::npos) << "message: " << failure;
  }
}

TEST(PeWriter, RefusesResourcesTheLoaderCouldNotFind) {
  struct Case {
    const char* name;
    std::vector<PeNewResource> resources;
    const char* expected;
  };
  // Each key breaks one rule: names must be non-empty ASCII with no NUL and must not look like
  // "#12"; IDs must be nonzero; keys must be unique once upper-cased; sizes must stay within 4 GiB
  // and the image limit.
  const Case cases[] = {
      {"empty name", {Sized(kFile, PeResourceName::Name(""), 1)}, "an empty name"},
      {"empty type", {Sized(PeResourceName::Name(""), PeResourceName::Id(1), 1)}, "an empty type"},
      {"name outside ASCII",
       {Sized(kFile,
              PeResourceName::Name("Gr\xC3\xBC\xC3\x9F"
                                   "e"),
              1)},
       "the resource name Gr\xC3\xBC\xC3\x9F"
       "e has characters outside ASCII"},
      {"name with a NUL",
       {Sized(kFile, PeResourceName::Name(std::u16string(u"A\0B", 3)), 1)},
       "the resource name A\\u0000B holds a NUL"},
      {"name read as an ID",
       {Sized(kFile, PeResourceName::Name("#12"), 1)},
       "the resource name #12 would be read as an ID"},
      {"type ID 0", {Sized(PeResourceName::Id(0), PeResourceName::Id(1), 1)}, "the type ID 0"},
      {"name ID 0", {Sized(kFile, PeResourceName::Id(0), 1)}, "the name ID 0"},
      {"given twice",
       {Sized(kFile, PeResourceName::Name("Test1"), 1, 7),
        Sized(kFile, PeResourceName::Name("TEST1"), 2, 7)},
       "the resource FILE/TEST1/7 is given twice"},
      {"over 4 GiB",
       {Sized(kFile, PeResourceName::Name("Big"), std::uint64_t{1} << 32)},
       "4294967296 bytes, more than a resource can hold"},
      {"over the image limit",
       {Sized(kFile, PeResourceName::Name("Big"), kMaxImageSize)},
       "a 32-bit process can be counted on to map"},
  };
  const Bytes stub = Stub().Build();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string failure = Refusal(stub, c.resources);
    EXPECT_NE(failure.find(c.expected), std::string::npos) << "message: " << failure;
  }
}

TEST(PeWriter, TheImageLimitHoldsToTheByte) {
  const Bytes stub = Stub().Build();
  const Bytes item = Pattern(0x5000, 5);
  const auto write = [&](std::uint64_t limit) {
    PeWriteOptions options;
    options.maxImageSize = limit;
    return WriteToMemory(stub, {FromBytes(kFile, PeResourceName::Name("Test1"), 0, item)}, options);
  };
  // With the default limit, the output needs needed bytes of image.
  const Bytes out = write(kMaxImageSize);
  PeMemorySource outSource(out);
  const std::uint32_t needed = ReadPeImage(outSource).sizeOfImage;
  // A limit of exactly needed gives the same file, and one byte less is refused.
  EXPECT_EQ(write(needed), out);
  PeWriteOptions tight;
  tight.maxImageSize = needed - 1;
  EXPECT_NE(Refusal(stub, {Sized(kFile, PeResourceName::Name("Test1"), item.size())}, tight)
                .find("a 32-bit process"),
            std::string::npos);
  // Told apart from the other refusals, for a caller that names what to
  // make smaller.
  PeMemorySink sink;
  // The too-large refusal is thrown as PeImageTooLarge, which a caller can catch separately.
  EXPECT_THROW(WritePeWithResources(
                   stub, {FromBytes(kFile, PeResourceName::Name("Test1"), 0, item)}, sink, tight),
               PeImageTooLarge);
}

TEST(PeWriter, FailsWhenAnItemEndsEarly) {
  const Bytes stub = Stub().Build();
  const Bytes shortData = Text("only this");
  PeNewResource r = FromBytes(kFile, PeResourceName::Name("Test1"), 0, shortData);
  // 9 bytes are given but 14 promised. FromBytes's read returns 0 after the ninth byte, so the
  // writer stops at 9 of 14.
  r.size = shortData.size() + 5;  // promises more than it has
  PeMemorySink sink;
  try {
    WritePeWithResources(stub, {r}, sink);
    // This is reached only when no exception was thrown.
    FAIL() << "an item that ended early was written";
  } catch (const PeError& e) {
    EXPECT_NE(std::string(e.what()).find("FILE/TEST1 ended after 9 of 14 bytes"), std::string::npos)
        << e.what();
  }
}

}  // namespace
