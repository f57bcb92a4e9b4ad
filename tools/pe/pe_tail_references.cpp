// What may not refer to the part of a stub that the writer rebuilds.
//
// The writer drops the stub's resource section and moves its .reloc, and puts
// the new .rsrc right after the kept sections. That is sound only when
// nothing else in the image refers to any address from there on:
// no data directory but the resources' and the relocations' own, not the
// entry point, no debug data, no symbol table, and no relocation, neither
// where it applies nor in the address it holds (the only addresses a program
// holds that this layer can see). The relocations' contents stay valid
// because they describe only the kept sections, which do not move.
#include "pe_check.h"
#include "pe_format.h"
#include "pe_rewrite_plan.h"

using namespace pe_format;
using pe_text::Hex;

namespace {

constexpr const char* kDirectoryNames[kMaxDataDirectories] = {"export",
                                                              "import",
                                                              "resource",
                                                              "exception",
                                                              "certificate",
                                                              "base relocation",
                                                              "debug",
                                                              "architecture",
                                                              "global pointer",
                                                              "TLS",
                                                              "load configuration",
                                                              "bound import",
                                                              "import address",
                                                              "delay import",
                                                              "CLR runtime",
                                                              "reserved"};

constexpr std::size_t kDebugDirectory = 6;
constexpr std::size_t kDebugEntrySize = 28;
constexpr std::size_t kDebugSizeOfData = 16;
constexpr std::size_t kDebugAddressOfRawData = 20;
constexpr std::size_t kDebugPointerToRawData = 24;

// The stub's bytes of a directory, which must lie in the file's section data.
const std::uint8_t* DirectoryBytes(std::span<const std::uint8_t> stub, const PeImage& image,
                                   std::size_t index) {
  const PeDataDirectory& d = image.directories[index];
  std::uint64_t offset = 0;
  PE_CHECK(image.FileOffsetOfRange(d.address, d.size, offset),
           std::string("the stub's ") + kDirectoryNames[index] + " directory (RVA " +
               Hex(d.address) + ") lies outside the sections' data");
  return stub.data() + offset;
}

void CheckRelocations(std::span<const std::uint8_t> stub, const PeImage& image,
                      std::uint32_t tail) {
  const PeDataDirectory& d = image.directories[kBaseRelocDirectory];
  const std::uint8_t* blocks = DirectoryBytes(stub, image, kBaseRelocDirectory);
  for (std::uint32_t pos = 0; pos < d.size;) {
    PE_CHECK(d.size - pos >= kRelocBlockHeaderSize,
             "the stub's base relocations end in a partial block");
    const std::uint32_t page = Load32(blocks + pos);
    const std::uint32_t blockSize = Load32(blocks + pos + 4);
    PE_CHECK(blockSize >= kRelocBlockHeaderSize && blockSize <= d.size - pos && blockSize % 2 == 0,
             "the stub's base relocation block at RVA " + Hex(d.address + pos) + " has the size " +
                 std::to_string(blockSize));
    for (std::uint32_t k = pos + kRelocBlockHeaderSize; k < pos + blockSize; k += 2) {
      const std::uint16_t entry = Load16(blocks + k);
      const unsigned type = entry >> 12;
      const std::uint64_t target = std::uint64_t{page} + (entry & 0xFFFu);
      if (type == kRelocAbsolute) continue;
      PE_CHECK(type == kRelocHighLow, "the stub has a base relocation of type " +
                                          std::to_string(type) + " at RVA " + Hex(target) +
                                          ", not one of a 32-bit x86 program");
      PE_CHECK(target + 4 <= tail,
               "the stub has a relocation at RVA " + Hex(target) + ", in the part that is rebuilt");
      std::uint64_t offset = 0;
      if (!image.FileOffsetOfRange(static_cast<std::uint32_t>(target), 4, offset)) continue;
      // An address past the kept sections, up to the largest image the
      // writer makes, would come to point into the new sections.
      const std::uint32_t held = Load32(stub.data() + offset) - image.imageBase;
      PE_CHECK(held < tail || held >= kImageSizeCap, "the stub holds the address of RVA " +
                                                         Hex(held) + " (in the part that is " +
                                                         "rebuilt) at RVA " + Hex(target));
    }
    pos += blockSize;
  }
}

void CheckDebugData(std::span<const std::uint8_t> stub, const PeImage& image,
                    const PeRewritePlan& plan) {
  const PeDataDirectory& d = image.directories[kDebugDirectory];
  const std::uint8_t* entries = DirectoryBytes(stub, image, kDebugDirectory);
  for (std::uint32_t pos = 0; d.size - pos >= kDebugEntrySize; pos += kDebugEntrySize) {
    const std::uint32_t size = Load32(entries + pos + kDebugSizeOfData);
    const std::uint32_t rva = Load32(entries + pos + kDebugAddressOfRawData);
    const std::uint32_t offset = Load32(entries + pos + kDebugPointerToRawData);
    if (size == 0) continue;
    PE_CHECK((rva == 0 || std::uint64_t{rva} + size <= plan.tailRva) &&
                 std::uint64_t{offset} + size <= plan.keptEnd,
             "the stub's debug data lies in the part that is rebuilt");
  }
}

}  // namespace

void CheckNothingPointsIntoTail(std::span<const std::uint8_t> stub, const PeImage& image,
                                const PeRewritePlan& plan) {
  const std::uint32_t tail = plan.tailRva;
  const std::string rebuilt =
      " points into the part that is rebuilt (from RVA " + Hex(tail) + " on)";
  for (std::size_t i = 0; i < image.directoryCount; ++i) {
    const PeDataDirectory& d = image.directories[i];
    if (i == kResourceDirectory || i == kSecurityDirectory || i == kBaseRelocDirectory || d.Empty())
      continue;
    PE_CHECK(std::uint64_t{d.address} + d.size <= tail,
             std::string("the stub's ") + kDirectoryNames[i] + " directory" + rebuilt);
  }
  PE_CHECK(image.entryPoint < tail, "the stub's entry point" + rebuilt);
  PE_CHECK(image.pointerToSymbolTable == 0 || image.pointerToSymbolTable < plan.keptEnd,
           "the stub's COFF symbol table lies in the part that is rebuilt: strip the stub");
  if (image.directoryCount > kBaseRelocDirectory &&
      !image.directories[kBaseRelocDirectory].Empty()) {
    CheckRelocations(stub, image, tail);
  }
  if (image.directoryCount > 6 && !image.directories[kDebugDirectory].Empty())
    CheckDebugData(stub, image, plan);
}
