// The new image's headers: the stub's own, byte for byte, but for the fields
// the rebuilt tail changes (section count and table, SizeOfImage,
// SizeOfInitializedData, the resource and relocation directories) and the
// checksum, which is zero until the whole file has been written.
#include <algorithm>

#include "pe_check.h"
#include "pe_format.h"
#include "pe_rewrite_plan.h"

using namespace pe_format;

namespace {

void StoreSectionHeader(std::uint8_t* h, const PeSection& s) {
  std::fill(h, h + kSectionName + 8, std::uint8_t{0});
  std::copy_n(s.name.begin(), std::min<std::size_t>(s.name.size(), 8), h + kSectionName);
  Store32(h + kSectionVirtualSize, s.virtualSize);
  Store32(h + kSectionVirtualAddress, s.virtualAddress);
  Store32(h + kSectionSizeOfRawData, s.rawSize);
  Store32(h + kSectionPointerToRawData, s.rawOffset);
  Store32(h + kSectionCharacteristics, s.characteristics);
}

}  // namespace

std::vector<std::uint8_t> NewHeaders(std::span<const std::uint8_t> stub, const PeImage& image,
                                     const PeRewritePlan& plan, const PeNewLayout& layout) {
  std::vector<std::uint8_t> headers(stub.begin(), stub.begin() + image.sizeOfHeaders);
  std::uint8_t* const coff = headers.data() + image.peHeaderOffset + kPeSignatureSize;
  std::uint8_t* const opt = coff + kCoffHeaderSize;
  Store16(coff + kCoffNumberOfSections, static_cast<std::uint16_t>(layout.sections.size()));
  Store32(opt + kOptSizeOfInitializedData, layout.sizeOfInitializedData);
  Store32(opt + kOptSizeOfImage, layout.sizeOfImage);
  Store32(opt + kOptCheckSum, 0);

  std::uint8_t* const directories = opt + kOptDataDirectories;
  const PeSection& rsrc = layout.sections[layout.resourceSection];
  Store32(directories + kResourceDirectory * kDataDirectorySize, rsrc.virtualAddress);
  Store32(directories + kResourceDirectory * kDataDirectorySize + 4, layout.resourceSize);
  if (plan.relocSection >= 0) {
    // The relocations move with their section, by as much as it moves.
    const PeSection& before = image.sections[plan.relocSection];
    const PeSection& after = layout.sections.back();
    const std::uint32_t address = image.directories[kBaseRelocDirectory].address;
    Store32(directories + kBaseRelocDirectory * kDataDirectorySize,
            address - before.virtualAddress + after.virtualAddress);
  }

  // The kept sections' headers stay; the new .rsrc's is made from scratch,
  // the moved .reloc's is the stub's with its two addresses changed.
  std::uint8_t* const table = headers.data() + image.sectionTableOffset;
  for (std::size_t i = plan.keptSections; i < layout.sections.size(); ++i) {
    std::uint8_t* h = table + i * kSectionHeaderSize;
    if (i == layout.resourceSection) {
      std::fill(h, h + kSectionHeaderSize, std::uint8_t{0});
      StoreSectionHeader(h, layout.sections[i]);
    } else {
      const std::uint8_t* old =
          stub.data() + image.sectionTableOffset + plan.relocSection * kSectionHeaderSize;
      std::copy_n(old, kSectionHeaderSize, h);
      Store32(h + kSectionVirtualAddress, layout.sections[i].virtualAddress);
      Store32(h + kSectionPointerToRawData, layout.sections[i].rawOffset);
    }
  }
  return headers;
}
