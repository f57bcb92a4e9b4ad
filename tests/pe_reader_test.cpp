// The PE reader: what it reads from real cross-built programs agrees with
// pefile's reading; the facts of a hand-made image are exact; every damaged
// header, tree and bound of a hostile file ends in PeError naming the fault;
// the checksum is the PE checksum however the bytes are split; the file and
// memory sources read alike.
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>

#include "fuzz/pe_reader_check.h"
#include "mini_pe.h"
#include "pe_test_support.h"
#include "temp_dir.h"

namespace {

using namespace mini_pe;

// One fixture name for each mini_pe layout, in the same order as the Layout values; FixturePath
// turns each into the path of a cross-built program.
const char* const kLayouts[] = {"rsrc_reloc", "rsrc_last", "reloc_last", "plain"};

// The text of the PeError reading `file` raises, or "" when it reads.
std::string ReadFailure(const Bytes& file, bool resources = true) {
  // Only PeError is caught, so any other exception escapes and fails the test. When `resources` is
  // false, only the headers are read, so a header case is judged by ReadPeImage alone.
  try {
    PeMemorySource source(file);
    const PeImage image = ReadPeImage(source);
    if (resources) {
      // DataOf is called on every leaf so that a PeError raised while taking a leaf's bytes also
      // counts as a refusal; the bytes themselves are thrown away.
      for (const PeResourceLeaf& leaf : ReadPeResources(source, image)) DataOf(file, leaf);
    }
  } catch (const PeError& e) {
    return e.what();
  }
  return "";
}

// For each layout, the second opinion must report no warnings. Its relocation and warning lines
// are then dropped, and the rest must match our listing line for line.
TEST(PeReader, ReadsTheCrossBuiltProgramsAsPefileDoes) {
  if (!HaveFixtures()) GTEST_SKIP() << "no i686-w64-mingw32 cross compiler";
  for (const char* layout : kLayouts) {
    SCOPED_TRACE(layout);
    const std::optional<Bytes> file = ReadBytes(FixturePath(layout));
    ASSERT_TRUE(file);
    std::vector<std::string> theirs = SecondOpinion(FixturePath(layout));
    EXPECT_EQ(LinesOf(theirs, "warning "), std::vector<std::string>{});
    std::erase_if(theirs, [](const std::string& l) {
      return l.rfind("relocation ", 0) == 0 || l.rfind("warning ", 0) == 0;
    });
    EXPECT_EQ(OurListing(*file), theirs);
    // The linker sets the checksum; both readers take it for valid.
    EXPECT_EQ(LinesOf(theirs, "checksum ").at(0).back(), '1');
  }
}

// Worked layout of the stub: 0x138 + 3 × 40 = 0x1B0 header bytes round up to 0x200. .text maps at
// 0x1000, .rsrc (0xCB bytes) at 0x2000 and .reloc at 0x3000, so the image ends at 0x4000. In the
// file, each section takes 0x200 bytes after the headers, which puts .rsrc at 0x400 and makes the
// file 0x800 bytes long.
TEST(PeReader, FactsOfAHandMadeImage) {
  const Image stub = Stub();
  Bytes file = stub.Build();
  PeMemorySource source(file);
  const PeImage image = ReadPeImage(source);
  EXPECT_TRUE(image.IsI386());
  EXPECT_FALSE(image.IsSigned());
  EXPECT_EQ(image.checksumOffset, kChecksumField);
  EXPECT_EQ(image.sectionTableOffset, kSectionTable);
  EXPECT_EQ(image.sizeOfHeaders, 0x200u);
  EXPECT_EQ(image.sizeOfImage, 0x4000u);
  EXPECT_EQ(image.sectionAlignment, 0x1000u);
  EXPECT_EQ(image.fileAlignment, 0x200u);
  EXPECT_EQ(image.entryPoint, 0x1000u);
  ASSERT_EQ(image.sections.size(), 3u);
  EXPECT_EQ(image.sections[1].name, ".rsrc");
  EXPECT_EQ(image.sections[1].virtualAddress, 0x2000u);
  EXPECT_EQ(image.sections[1].virtualSize, 0xCBu);
  EXPECT_EQ(image.sections[1].rawOffset, 0x400u);
  EXPECT_EQ(image.sections[1].rawSize, 0x200u);
  EXPECT_EQ(image.sections[2].name, ".reloc");
  EXPECT_EQ(image.directories[kResourceDirectory].address, 0x2000u);
  EXPECT_EQ(image.directories[kBaseRelocDirectory].address, 0x3000u);
  EXPECT_EQ(image.sectionDataEnd, file.size());
  EXPECT_EQ(image.overlaySize, 0u);
  EXPECT_EQ(image.SectionOfRva(0x2FFF), -1);  // past .rsrc's mapped size, before .reloc
  // .rsrc maps only its 0xCB bytes, 0x2000 to 0x20CA, so 0x20CA is its last byte, and 0x2FFF falls
  // in the gap before .reloc.
  EXPECT_EQ(image.SectionOfRva(0x20CA), 1);

  // Leaves come out in tree order, type 10 before type 16. Each leaf's file offset is .rsrc's raw
  // offset 0x400 plus the data's place in the tree.
  const std::vector<PeResourceLeaf> leaves = ReadPeResources(source, image);
  ASSERT_EQ(leaves.size(), 2u);
  EXPECT_EQ(leaves[0].type, PeResourceName::Id(10));
  EXPECT_EQ(leaves[0].name, PeResourceName::Name(u"ITEM"));
  EXPECT_EQ(leaves[0].language, 0x407);
  EXPECT_EQ(leaves[0].dataRva, 0x2000u + kDataA);
  EXPECT_EQ(leaves[0].fileOffset, 0x400u + kDataA);
  EXPECT_EQ(DataOf(file, leaves[0]), Bytes({'h', 'e', 'l', 'l', 'o'}));
  EXPECT_EQ(leaves[1].type, PeResourceName::Id(16));
  EXPECT_EQ(leaves[1].name, PeResourceName::Id(1));
  EXPECT_EQ(leaves[1].language, 0x409);
  EXPECT_EQ(DataOf(file, leaves[1]), Bytes({'a', 'b', 'c'}));

  // No resource directory: no resources, and no error.
  Image bare = Stub(Layout::kNeither);
  EXPECT_TRUE(LeavesOf(bare.Build()).empty());
}

// `before`, `certificate` and `after` bytes are appended in that order. The overlay is whatever is
// not the certificate: the bytes before it if there are any, otherwise the bytes after it.
TEST(PeReader, TellsOverlayFromTheCertificateTable) {
  struct Case {
    const char* name;
    std::size_t before, certificate, after;  // bytes appended after the sections
    std::uint64_t overlay;
  };
  const Case cases[] = {
      {"nothing after the sections", 0, 0, 0, 0},
      {"plain overlay", 100, 0, 0, 100},
      {"certificate only", 0, 64, 0, 0},
      {"overlay before the certificate", 8, 64, 0, 8},
      {"overlay after the certificate", 0, 64, 5, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Image stub = Stub();
    // This first build only measures the file. Setting directory 4 changes header bytes but not
    // the length, so `end` still holds for the second build.
    const std::uint32_t end = static_cast<std::uint32_t>(stub.Build().size());
    // The certificate entry holds a file offset, not an RVA, so it is pointed just past the
    // `before` bytes.
    if (c.certificate)
      stub.directories[4] = {end + static_cast<std::uint32_t>(c.before),
                             static_cast<std::uint32_t>(c.certificate)};
    Bytes file = stub.Build();
    // Every appended byte is 0xEE, including the certificate's; the test only checks where the
    // reader puts the overlay.
    file.resize(file.size() + c.before + c.certificate + c.after, 0xEE);
    PeMemorySource source(file);
    const PeImage image = ReadPeImage(source);
    EXPECT_EQ(image.IsSigned(), c.certificate != 0);
    EXPECT_EQ(image.overlaySize, c.overlay);
    if (c.overlay) {
      EXPECT_EQ(image.overlayOffset, c.before ? end : end + c.certificate);
    }
  }
}

// `expected` is matched as a substring, so a case pins down the part of the message that names the
// fault, not its whole wording.
struct Damage {
  const char* name;
  std::function<void(Bytes&)> apply;
  const char* expected;  // part of the message
};

// The pristine file must read fully, resources included, before any case is run. Each case then
// damages a fresh copy, so the cases never affect one another.
void ExpectRefused(const Bytes& pristine, const std::vector<Damage>& cases, bool resources) {
  ASSERT_EQ(ReadFailure(pristine), "");
  for (const Damage& d : cases) {
    SCOPED_TRACE(d.name);
    Bytes file = pristine;
    d.apply(file);
    const std::string failure = ReadFailure(file, resources);
    EXPECT_NE(failure.find(d.expected), std::string::npos) << "message: " << failure;
  }
}

// Passing `resources` = false means these cases are judged by the header checks alone.
TEST(PeReader, RefusesDamagedHeaders) {
  const Bytes pristine = Stub().Build();
  // The second 40-byte section header, reported as section 2. As Build writes it, +12 holds the
  // address, +16 the raw size and +20 the raw offset.
  const std::size_t rsrcHeader = kSectionTable + 40;
  // Worked cases: an optional header of 96 + 8 bytes has room for one directory while the count
  // says 16. With 0x3000 as the image size, .reloc at 0x3000 is reported as ending at 0x4000,
  // which lies past it.
  const std::vector<Damage> cases = {
      {"empty", [](Bytes& b) { b.clear(); }, "too short for a DOS header"},
      {"no MZ", [](Bytes& b) { b[0] = 'Z'; }, "no MZ signature"},
      {"PE header offset past the end", [](Bytes& b) { Put32(b, 0x3C, 0xFFFFFFF0); },
       "PE header offset 0xFFFFFFF0 lies outside"},
      {"no PE signature", [](Bytes& b) { b[kLfanew + 1] = 'X'; }, "no PE signature"},
      {"cut in the optional header", [](Bytes& b) { b.resize(kOpt + 40); },
       "optional header lies outside the file"},
      {"cut in the section table", [](Bytes& b) { b.resize(kSectionTable + 50); },
       "runs past the end of the file"},
      {"cut in the last section", [](Bytes& b) { b.pop_back(); },
       "section 3 (.reloc) data lies outside the file"},
      {"PE32+", [](Bytes& b) { Put16(b, kOpt, 0x20B); }, "not a 32-bit Windows program"},
      {"unknown magic", [](Bytes& b) { Put16(b, kOpt, 0x107); }, "optional header magic 0x107"},
      {"optional header too short", [](Bytes& b) { Put16(b, kCoff + 16, 80); },
       "optional header is too short"},
      {"17 data directories", [](Bytes& b) { Put32(b, kOpt + 92, 17); },
       "claims 17 data directories"},
      {"directories beyond the optional header", [](Bytes& b) { Put16(b, kCoff + 16, 96 + 8); },
       "claims 16 data directories"},
      {"section table past the headers", [](Bytes& b) { Put16(b, kCoff + 2, 20); },
       "section table (20 sections) runs past"},
      {"headers larger than the file", [](Bytes& b) { Put32(b, kOpt + 60, 0x100000); },
       "runs past the end of the file"},
      {"file alignment not a power of two", [](Bytes& b) { Put32(b, kOpt + 36, 0x300); },
       "file alignment 0x300"},
      {"section alignment zero", [](Bytes& b) { Put32(b, kOpt + 32, 0); }, "section alignment 0x0"},
      {"file alignment tiny", [](Bytes& b) { Put32(b, kOpt + 36, 0x20); },
       "outside 0x200..0x10000"},
      {"image size unaligned", [](Bytes& b) { Put32(b, kOpt + 56, 0x4001); },
       "image size 0x4001 is not aligned"},
      {"image size too small", [](Bytes& b) { Put32(b, kOpt + 56, 0x3000); },
       "section 3 (.reloc) ends at 0x4000, past the image size"},
      {"section data past the end", [&](Bytes& b) { Put32(b, rsrcHeader + 20, 0x100000); },
       "section 2 (.rsrc) data lies outside the file"},
      {"section size past the end", [&](Bytes& b) { Put32(b, rsrcHeader + 16, 0xFFFFFE00); },
       "section 2 (.rsrc) data lies outside the file"},
      {"section data in the headers", [&](Bytes& b) { Put32(b, rsrcHeader + 20, 0x100); },
       "section 2 (.rsrc) data overlaps the headers"},
      {"sections overlap", [&](Bytes& b) { Put32(b, rsrcHeader + 12, 0x1000); },
       "section 2 (.rsrc) address 0x1000 overlaps"},
      {"section address unaligned", [&](Bytes& b) { Put32(b, rsrcHeader + 12, 0x2100); },
       "address 0x2100 is not aligned"},
      {"section name unprintable",
       [&](Bytes& b) {
         // 0x1B replaces the section name's first byte. The data offset is also moved past the end
         // so that an error message names the section; the name is expected to appear as "?rsrc".
         b[rsrcHeader] = 0x1B;
         Put32(b, rsrcHeader + 20, 0x100000);
       },
       "section 2 (?rsrc)"},
      {"certificate past the end",
       [](Bytes& b) {
         // Directory 4, the certificate table, is set to 16 bytes at 0x800, which is exactly the
         // end of the 0x800-byte file.
         Put32(b, kOpt + 96 + 32, 0x800);
         Put32(b, kOpt + 100 + 32, 0x10);
       },
       "certificate table lies outside the file"},
      {"certificate inside a section",
       [](Bytes& b) {
         // 0x400 is where .rsrc's raw data starts, so the table would sit inside a section's data.
         Put32(b, kOpt + 96 + 32, 0x400);
         Put32(b, kOpt + 100 + 32, 0x10);
       },
       "certificate table overlaps"},
  };
  ExpectRefused(pristine, cases, false);
}

// Offsets in the tree are relative to .rsrc's data. An entry's second word with kHigh set names a
// subdirectory; without kHigh it names a data entry.
TEST(PeReader, RefusesDamagedResourceTrees) {
  const Bytes pristine = Stub().Build();
  const std::size_t r = 0x400;  // .rsrc's data in the file
  const auto at = [r](std::size_t offset) { return r + offset; };
  const std::vector<Damage> cases = {
      {"a directory leading back to itself",
       [&](Bytes& b) { Put32(b, at(kTypeEntryA + 4), kHigh | kTypeTableA); },
       "at 0x20 leads back to itself"},
      {"a directory leading back to the root",
       [&](Bytes& b) { Put32(b, at(kTypeEntryA + 4), kHigh | 0); }, "at 0x0 leads back to itself"},
      {"a directory reached twice",
       [&](Bytes& b) { Put32(b, at(kRootEntry2 + 4), kHigh | kTypeTableA); },
       "at 0x20 is reached twice"},
      {"four levels", [&](Bytes& b) { Put32(b, at(kLanguageEntryA + 4), kHigh | kLanguageTableB); },
       "deeper than three levels"},
      {"data where a name directory belongs",
       [&](Bytes& b) { Put32(b, at(kRootEntry1 + 4), kDataEntryA); },
       "holds data where a name directory belongs"},
      {"a name among the IDs",
       [&](Bytes& b) {
         // Type table A now counts its one entry as an ID, but that entry's key still carries
         // kHigh and a name offset.
         Put16(b, at(kTypeTableA + 12), 0);
         Put16(b, at(kTypeTableA + 14), 1);
       },
       "is a name among the IDs"},
      {"an ID among the names",
       [&](Bytes& b) {
         // The root now claims one name followed by one ID, but its first entry's key is the plain
         // ID 10.
         Put16(b, at(12), 1);
         Put16(b, at(14), 1);
       },
       "is an ID among the names"},
      {"a named language",
       [&](Bytes& b) {
         // Language table A now holds a named entry, and its key is pointed at the "ITEM" name.
         Put16(b, at(kLanguageTableA + 12), 1);
         Put16(b, at(kLanguageTableA + 14), 0);
         Put32(b, at(kLanguageEntryA), kHigh | kNameItem);
       },
       "a language is a name"},
      {"an ID over 16 bits", [&](Bytes& b) { Put32(b, at(kRootEntry1), 0x10000); },
       "has the ID 0x10000"},
      {"a table outside the directory",
       [&](Bytes& b) { Put32(b, at(kRootEntry1 + 4), kHigh | 0x7FFFFFF0); },
       "the resource directory table at 0x7FFFFFF0 does not fit"},
      {"entries running out of the directory", [&](Bytes& b) { Put16(b, at(14), 0xFFFF); },
       "entries of the resource directory at 0x0"},
      {"a name offset out of bounds",
       [&](Bytes& b) { Put32(b, at(kTypeEntryA), kHigh | 0x7FFF0000); },
       "the name of entry 1 of the resource directory at 0x20"},
      {"a name longer than the directory", [&](Bytes& b) { Put16(b, at(kNameItem), 0xFFFF); },
       "the name of entry 1"},
      {"a data entry out of bounds", [&](Bytes& b) { Put32(b, at(kLanguageEntryA + 4), 0xC8); },
       "the data entry of entry 1 of the resource directory at 0x50"},
      {"data outside every section", [&](Bytes& b) { Put32(b, at(kDataEntryA), 0x7FFF0000); },
       "#10/ITEM/1031 (5 bytes at RVA 0x7FFF0000) lies outside"},
      {"data in the gap after a section", [&](Bytes& b) { Put32(b, at(kDataEntryA), 0x2F00); },
       "lies outside the sections' data"},
      {"data running past its section", [&](Bytes& b) { Put32(b, at(kDataEntryA + 4), 0x200); },
       "lies outside the sections' data"},
      {"data size wrapping around", [&](Bytes& b) { Put32(b, at(kDataEntryA + 4), 0xFFFFFFFF); },
       "lies outside the sections' data"},
      {"directory outside every section", [](Bytes& b) { Put32(b, kOpt + 96 + 16, 0x9000); },
       "resource directory (RVA 0x9000, 203 bytes) lies outside"},
      {"directory longer than its section", [](Bytes& b) { Put32(b, kOpt + 100 + 16, 0x1000); },
       "resource directory (RVA 0x2000, 4096 bytes) lies outside"},
      {"directory smaller than a table", [](Bytes& b) { Put32(b, kOpt + 100 + 16, 8); },
       "is malformed"},
      {"directory cut short", [](Bytes& b) { Put32(b, kOpt + 100 + 16, 0x48); },
       "does not fit in the resource directory (0x48 bytes)"},
  };
  // With resources read, damage to the tree or to a leaf's data must be refused as well.
  ExpectRefused(pristine, cases, true);
}

// Trees that are well-formed but would cost without bound: each ends at its
// limit with an error, quickly.
TEST(PeReader, BoundsTheWorkOfAHostileTree) {
  // `tree` takes the RVA of .rsrc because data entries hold RVAs, not tree offsets.
  struct Case {
    const char* name;
    std::function<Bytes(std::uint32_t rva)> tree;
    const char* expected;
  };
  const Case cases[] = {
      {"names longer than the bound in all",
       [](std::uint32_t) {
         // 70 types, each named by the same string of 65535 characters,
         // each with an empty table of its own.
         const std::size_t types = 70, nameAt = 16 + 8 * types + 16 * types;
         // Layout: a 16-byte root, 70 entries of 8 bytes, 70 empty 16-byte tables, then the name.
         // The 'A' filler supplies the name's code units. Each name fits inside the directory, but
         // the 70 references to it add up to 70 × 65535 = 4,587,450 code units.
         Bytes t(nameAt + 2 + 2 * 65535, 'A');
         // Zeroes the root and the empty tables, so only the name area keeps the filler.
         std::fill(t.begin(), t.begin() + static_cast<std::ptrdiff_t>(nameAt), 0);
         // All 70 root entries are counted as named entries.
         Put16(t, 12, static_cast<std::uint16_t>(types));
         for (std::size_t i = 0; i < types; ++i) {
           // Every key points at the same name; each target is that entry's own empty table after
           // the root's entries.
           Put32(t, 16 + 8 * i, kHigh | static_cast<std::uint32_t>(nameAt));
           Put32(t, 20 + 8 * i, kHigh | static_cast<std::uint32_t>(16 + 8 * types + 16 * i));
         }
         Put16(t, nameAt, 0xFFFF);
         return t;
       },
       "resource names are longer than"},
      {"more leaves than the bound",
       [](std::uint32_t rva) {
         // One type, two names, 40000 languages each, all sharing one data entry.
         const std::size_t languages = 40000;
         // The type table starts at 24, just past the root and its one entry. Its two entries end
         // at 56, and each name table then takes 16 + 8 × 40000 = 320016 bytes, so the data entry
         // sits at 640088.
         const std::size_t type = 24, tables = type + 16 + 2 * 8;
         const std::size_t data = tables + 2 * (16 + 8 * languages);
         Bytes t(data + 16 + 4, 0);
         Put16(t, 14, 1);
         Put32(t, 16, 10);
         Put32(t, 20, kHigh | type);
         Put16(t, type + 14, 2);
         // Two names with 40000 languages each give 80000 leaves, past the 65536 allowed, while
         // every count still fits its 16-bit field.
         for (std::uint32_t n = 0; n < 2; ++n) {
           const std::size_t table = tables + n * (16 + 8 * languages);
           Put32(t, type + 16 + 8 * n, n + 1);
           Put32(t, type + 20 + 8 * n, kHigh | static_cast<std::uint32_t>(table));
           Put16(t, table + 14, static_cast<std::uint16_t>(languages));
           for (std::size_t l = 0; l < languages; ++l) {
             Put32(t, table + 16 + 8 * l, static_cast<std::uint32_t>(l));
             // Without kHigh, every language entry is a leaf, and all 80000 of them share one data
             // entry.
             Put32(t, table + 20 + 8 * l, static_cast<std::uint32_t>(data));
           }
         }
         // The four data bytes sit right after the 16-byte data entry, so that the shared leaf
         // itself is valid.
         Put32(t, data, rva + static_cast<std::uint32_t>(data) + 16);
         Put32(t, data + 4, 4);
         return t;
       },
       "more than 65536 leaves"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The layout with neither .rsrc nor .reloc leaves section 1 free for the hostile tree, and
    // directory 2 covers all of it.
    Image image = Stub(Layout::kNeither);
    image.sections.push_back({".rsrc", kData, {}, 0});
    const std::uint32_t rva = image.Rva(1);
    image.sections[1].data = c.tree(rva);
    image.directories[2] = {rva, static_cast<std::uint32_t>(image.sections[1].data.size())};
    const std::string failure = ReadFailure(image.Build());
    EXPECT_NE(failure.find(c.expected), std::string::npos) << failure;
  }
}

// Worked case: 0xFF 0xFF 0xFF 0xFF sums to 0x1FFFE, and folding the carry gives 0xFFFF; adding the
// length 4 gives 0x10003.
TEST(PeChecksum, SumsWordsWithCarriesFoldedPlusTheLength) {
  struct Case {
    const char* name;
    Bytes bytes;
    std::uint32_t expected;
  };
  const Case cases[] = {
      {"nothing", {}, 0},
      {"one byte is the low half of a word", {0x01}, 0x0001 + 1},
      {"little-endian words", {0x01, 0x02, 0x03}, 0x0201 + 0x0003 + 3},
      {"a carry folds back in", {0xFF, 0xFF, 0x01, 0x00}, 0x0001 + 4},
      {"all ones stays 0xFFFF", {0xFF, 0xFF, 0xFF, 0xFF}, 0xFFFF + 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PeChecksum checksum;
    checksum.Add(c.bytes.data(), c.bytes.size());
    EXPECT_EQ(checksum.Value(), c.expected);
  }
}

TEST(PeChecksum, IsTheSameHoweverTheBytesAreSplitAndSkipsItsOwnField) {
  Bytes file = Stub().Build();
  for (std::size_t i = 0; i < file.size(); ++i)
    file[i] = static_cast<std::uint8_t>(file[i] + i * 131);
  PeChecksum whole;
  whole.Add(file.data(), file.size());
  // Odd step sizes split words between calls, so Add must keep a leftover low byte for the next
  // call.
  for (std::size_t step : {1u, 2u, 3u, 7u, 4096u}) {
    PeChecksum parts;
    for (std::size_t at = 0; at < file.size(); at += step)
      parts.Add(file.data() + at, std::min(step, file.size() - at));
    EXPECT_EQ(parts.Value(), whole.Value()) << "step " << step;
  }
  // ComputePeChecksum takes the field as zeros, whatever it holds, even at an
  // odd offset and across its chunks.
  for (std::size_t field : {kChecksumField, std::size_t{0x10001}, std::size_t{0x1FFFE}}) {
    Bytes big(0x30000);
    // The expected value sums the buffer with the field zeroed. The field is then overwritten, and
    // ComputePeChecksum must still give the zeroed sum.
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i * 7919 >> 3);
    std::fill_n(big.begin() + static_cast<std::ptrdiff_t>(field), 4, 0);
    PeChecksum zeroed;
    zeroed.Add(big.data(), big.size());
    Put32(big, field, 0xDEADBEEF);
    PeMemorySource source(big);
    EXPECT_EQ(ComputePeChecksum(source, field), zeroed.Value()) << "field at " << field;
  }
  PeMemorySource small(file);
  // A field three bytes from the end would run one byte past it, so the call raises instead.
  EXPECT_THROW(ComputePeChecksum(small, file.size() - 3), PeError);
}

TEST(PeSource, FileAndMemoryReadAlikeAndRefuseReadsPastTheEnd) {
  TempDir dir;
  const Bytes file = Stub().Build();
  const std::string path = dir / "stub.exe";
  WriteBytes(path, file);
  PeFileSource fromFile(OpenPeFile(path), path);
  PeMemorySource fromMemory(file);
  EXPECT_EQ(fromFile.Size(), file.size());
  EXPECT_EQ(OurListing(ReadBytes(path).value()), OurListing(file));
  for (PeSource* source :
       {static_cast<PeSource*>(&fromFile), static_cast<PeSource*>(&fromMemory)}) {
    std::uint8_t buffer[16];
    source->ReadAt(file.size() - 16, buffer, 16);
    EXPECT_TRUE(std::equal(buffer, buffer + 16, file.end() - 16));
    // A seek back after reading the end; a file source that only read forward would fail here.
    source->ReadAt(3, buffer, 2);  // backwards, after a read at the end
    EXPECT_EQ(buffer[0], file[3]);
    EXPECT_THROW(source->ReadAt(file.size() - 15, buffer, 16), PeError);
    // The offset plus the count wraps around 64 bits, and this must still be refused rather than
    // read.
    EXPECT_THROW(source->ReadAt(~std::uint64_t{0}, buffer, 2), PeError);
  }
  const std::string missing = dir / "missing.exe";
  // A missing file raises PeError from the expression as a whole, before any read.
  EXPECT_THROW(PeFileSource(OpenPeFile(missing), missing), PeError);
}

TEST(PeSource, ReadsAStubWholeUpToTheLimit) {
  TempDir dir;
  const std::string path = dir / "stub.exe";
  const Bytes file = Stub().Build();
  WriteBytes(path, file);
  EXPECT_EQ(ReadPeStubFile(path), file);
  // One byte over the limit (a sparse file: nothing is written or read).
  ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(kMaxStubSize + 1)), 0);
  try {
    ReadPeStubFile(path);
    FAIL() << "a stub over the limit was read";
  } catch (const PeError& e) {
    EXPECT_NE(std::string(e.what()).find("more than a stub can be"), std::string::npos) << e.what();
  }
}

// Lists names before IDs, orders names by UTF-16 code unit and IDs by value, and shows each as
// UTF-8 text with control characters escaped.
TEST(PeResourceName, OrdersAndShowsLikeTheLoader) {
  // Names before IDs; names by code units, so 'Z' before 'a' and a short
  // prefix first; IDs by value.
  const PeResourceName ordered[] = {PeResourceName::Name(u"AB"),     PeResourceName::Name(u"ABC"),
                                    PeResourceName::Name(u"Z"),      PeResourceName::Name(u"a"),
                                    PeResourceName::Name(u"\u00C4"), PeResourceName::Id(1),
                                    PeResourceName::Id(10),          PeResourceName::Id(0xFFFF)};
  for (std::size_t i = 0; i + 1 < std::size(ordered); ++i) {
    EXPECT_LT(ordered[i], ordered[i + 1]) << i;
  }
  EXPECT_EQ(PeResourceName::Id(24).ToString(), "#24");
  // A UTF-8 name is stored as UTF-16, and ToString converts it back.
  EXPECT_EQ(PeResourceName::Name("Stra\xC3\x9F"
                                 "e")
                .name,
            u"Stra\u00DFe");
  EXPECT_EQ(PeResourceName::Name(u"Stra\u00DFe").ToString(),
            "Stra\xC3\x9F"
            "e");
  EXPECT_EQ(PeResourceName::Name(u"a\x1B[2Jb").ToString(), "a\\u001B[2Jb");
  // A lone high surrogate cannot be encoded as UTF-8, so it is shown as the replacement character.
  EXPECT_EQ(PeResourceName::Name(std::u16string{u'x', char16_t(0xD800)}).ToString(),
            "x\xEF\xBF\xBD");
  // A four-byte UTF-8 character becomes a surrogate pair.
  EXPECT_EQ(PeResourceName::Name("\xF0\x9F\x98\x80").name, std::u16string(u"\U0001F600"));
  // Each of these inputs is malformed UTF-8, and each must raise PeError rather than be stored.
  for (const char* bad : {"\xC3", "\xC0\x80", "\xED\xA0\x80", "\xF8\x88\x80\x80\x80", "a\x80"}) {
    EXPECT_THROW(PeResourceName::Name(std::string_view(bad)), PeError) << bad;
  }
}

// The fuzz property on the hand-made stubs and the cross-built programs.
TEST(PeReader, TheFuzzPropertyHoldsForTheFixtures) {
  std::vector<Bytes> files;
  for (Layout l : {Layout::kResourcesThenRelocations, Layout::kResourcesLast,
                   Layout::kRelocationsLast, Layout::kNeither}) {
    files.push_back(Stub(l).Build());
  }
  if (HaveFixtures()) {
    for (const char* layout : kLayouts) files.push_back(ReadBytes(FixturePath(layout)).value());
  }
  // An empty string means every property checked by the fuzz target held for that file.
  for (const Bytes& f : files) EXPECT_EQ(fuzz_checks::PeReaderProperties(f.data(), f.size()), "");
}

}  // namespace
