// Plans the rewrite of a stub (see pe_rewrite_plan.h): which layout it has,
// whether it can be rewritten soundly, and where the new resource section
// and the moved relocations go.
#include <algorithm>

#include "pe_check.h"
#include "pe_format.h"
#include "pe_rewrite_plan.h"

using namespace pe_format;
using pe_text::Hex;

namespace {

// The index of the section holding the whole directory, -1 for an empty one.
int SectionOfDirectory(const PeImage& image, std::size_t index, const char* what) {
  if (image.directoryCount <= index || image.directories[index].Empty()) return -1;
  const PeDataDirectory& d = image.directories[index];
  const int section = image.SectionOfRva(d.address);
  PE_CHECK(section >= 0 && std::uint64_t{d.address} + d.size <=
                               std::uint64_t{image.sections[section].virtualAddress} +
                                   image.sections[section].MappedSize(),
           std::string("the stub's ") + what + " (RVA " + Hex(d.address) + ", " +
               std::to_string(d.size) + " bytes) do not lie inside one section");
  return section;
}

void CheckStubKind(std::span<const std::uint8_t> stub, const PeImage& image) {
  PE_CHECK(stub.size() <= kMaxStubSize, "the stub is " + std::to_string(stub.size()) +
                                            " bytes, more than a stub can be (" +
                                            std::to_string(kMaxStubSize) + ")");
  PE_CHECK(image.IsI386(),
           "the stub is not a 32-bit Windows program (machine " + Hex(image.machine) + ")");
  PE_CHECK(!image.IsSigned(),
           "the stub is signed: sign the launcher after building it, not the stub");
  PE_CHECK(image.overlaySize == 0,
           "the stub has " + std::to_string(image.overlaySize) + " bytes after its last section" +
               (image.pointerToSymbolTable != 0 ? " (a COFF symbol table: strip the stub)" : ""));
  PE_CHECK(image.directoryCount > kResourceDirectory,
           "the stub's optional header has no entry for a resource directory");
}

// Room for one more section header between the table and the first data.
void CheckHeaderRoom(std::span<const std::uint8_t> stub, const PeImage& image,
                     std::size_t newCount) {
  const std::uint64_t oldEnd =
      image.sectionTableOffset + image.sections.size() * kSectionHeaderSize;
  const std::uint64_t newEnd = image.sectionTableOffset + newCount * kSectionHeaderSize;
  std::uint64_t limit = image.sizeOfHeaders;
  for (const PeSection& s : image.sections) {
    if (s.rawSize != 0) limit = std::min<std::uint64_t>(limit, s.rawOffset);
  }
  const bool unused =
      newEnd <= limit && std::all_of(stub.begin() + static_cast<std::ptrdiff_t>(oldEnd),
                                     stub.begin() + static_cast<std::ptrdiff_t>(newEnd),
                                     [](std::uint8_t b) { return b == 0; });
  PE_CHECK(newCount <= 0xFFFF && unused,
           "the stub's headers have no room for another section header");
}

}  // namespace

PeRewritePlan PlanRewrite(std::span<const std::uint8_t> stub, const PeImage& image,
                          bool pageAligned) {
  CheckStubKind(stub, image);
  const int rsrc = SectionOfDirectory(image, kResourceDirectory, "resources");
  const int reloc = SectionOfDirectory(image, kBaseRelocDirectory, "base relocations");
  const auto n = static_cast<int>(image.sections.size());

  PeRewritePlan plan;
  std::size_t tailStart = 0;
  if (rsrc >= 0) {
    PE_CHECK(rsrc != reloc, "the stub's base relocations lie in its resource section");
    if (rsrc == n - 1) {
      tailStart = static_cast<std::size_t>(rsrc);
    } else if (rsrc == n - 2 && reloc == n - 1) {
      tailStart = static_cast<std::size_t>(rsrc);
      plan.relocSection = reloc;
    } else {
      Raise<PeError>("the stub's resource section is " +
                     pe_text::Section(rsrc, image.sections[rsrc].name) + ", followed by " +
                     pe_text::Section(rsrc + 1, image.sections[rsrc + 1].name) +
                     "; only a .reloc section may follow it");
    }
  } else {
    for (std::size_t i = 0; i < image.sections.size(); ++i) {
      PE_CHECK(image.sections[i].name != ".rsrc",
               "the stub has a " + pe_text::Section(i, ".rsrc") + " but no resource directory");
    }
    tailStart = image.sections.size();
    if (reloc >= 0 && reloc == n - 1) {
      tailStart = static_cast<std::size_t>(reloc);
      plan.relocSection = reloc;
    }
  }
  plan.keptSections = tailStart;
  const std::size_t newCount = tailStart + 1 + (plan.relocSection >= 0 ? 1 : 0);
  if (newCount > image.sections.size()) CheckHeaderRoom(stub, image, newCount);

  plan.keptEnd = image.sizeOfHeaders;
  std::uint64_t keptVirtualEnd = AlignUp(image.sizeOfHeaders, image.sectionAlignment);
  for (std::size_t i = 0; i < tailStart; ++i) {
    const PeSection& s = image.sections[i];
    if (s.rawSize != 0)
      plan.keptEnd = std::max<std::uint64_t>(plan.keptEnd, s.rawOffset + std::uint64_t{s.rawSize});
    keptVirtualEnd =
        std::max(keptVirtualEnd,
                 AlignUp(std::uint64_t{s.virtualAddress} + s.MappedSize(), image.sectionAlignment));
  }
  // Sections are in ascending order, so the kept ones end before the tail,
  // and everything from their end on is what the new .rsrc (and .reloc)
  // will occupy.
  plan.tailRva = static_cast<std::uint32_t>(keptVirtualEnd);
  plan.resourceRva = plan.tailRva;
  // Below a page of section alignment the loader takes the file as one
  // piece, so the page is no concern there. A file alignment is a power of
  // two: the page and it are multiples of the smaller.
  plan.rawAlignment = pageAligned && image.sectionAlignment >= kPageSize
                          ? std::max(kPageSize, image.fileAlignment)
                          : image.fileAlignment;
  plan.resourceFileOffset = AlignUp(plan.keptEnd, plan.rawAlignment);
  CheckNothingPointsIntoTail(stub, image, plan);
  return plan;
}

PeNewLayout FinishLayout(const PeImage& image, const PeRewritePlan& plan,
                         std::uint32_t resourceSize, std::uint64_t maxImageSize) {
  PeNewLayout layout;
  layout.sections.assign(image.sections.begin(),
                         image.sections.begin() + static_cast<std::ptrdiff_t>(plan.keptSections));
  layout.resourceSection = layout.sections.size();
  layout.resourceSize = resourceSize;

  // Everything in 64 bits, checked against the limit before it is narrowed.
  const std::uint64_t rsrcRawSize = AlignUp(resourceSize, plan.rawAlignment);
  std::uint64_t virtualEnd =
      AlignUp(std::uint64_t{plan.resourceRva} + resourceSize, image.sectionAlignment);
  std::uint64_t fileEnd = plan.resourceFileOffset + rsrcRawSize;
  std::uint64_t relocRva = 0, relocOffset = 0;
  if (plan.relocSection >= 0) {
    const PeSection& old = image.sections[plan.relocSection];
    relocRva = virtualEnd;
    relocOffset = fileEnd;
    virtualEnd = AlignUp(relocRva + old.MappedSize(), image.sectionAlignment);
    fileEnd += old.rawSize;
  }
  const std::uint64_t limit = std::min(maxImageSize, kImageSizeCap);
  if (virtualEnd > limit || fileEnd > limit) [[unlikely]] {
    Raise<PeImageTooLarge>("the launcher would take " +
                           std::to_string(std::max(virtualEnd, fileEnd)) +
                           " bytes, more than the " + std::to_string(limit) +
                           " a 32-bit process can be counted on to map");
  }

  PeSection rsrc;
  rsrc.name = ".rsrc";
  rsrc.virtualAddress = plan.resourceRva;
  rsrc.virtualSize = resourceSize;
  rsrc.rawOffset = static_cast<std::uint32_t>(plan.resourceFileOffset);
  rsrc.rawSize = static_cast<std::uint32_t>(rsrcRawSize);
  rsrc.characteristics = kScnCntInitializedData | kScnMemRead;
  layout.sections.push_back(rsrc);
  if (plan.relocSection >= 0) {
    PeSection reloc = image.sections[plan.relocSection];
    reloc.virtualAddress = static_cast<std::uint32_t>(relocRva);
    reloc.rawOffset = reloc.rawSize != 0 ? static_cast<std::uint32_t>(relocOffset) : 0;
    layout.sections.push_back(reloc);
  }
  layout.sizeOfImage = static_cast<std::uint32_t>(virtualEnd);
  layout.fileSize = fileEnd;
  // As the GNU linker counts it: the raw size of every section marked as
  // holding initialized data.
  std::uint64_t initialized = 0;
  for (const PeSection& s : layout.sections) {
    if (s.characteristics & kScnCntInitializedData) initialized += s.rawSize;
  }
  layout.sizeOfInitializedData = static_cast<std::uint32_t>(initialized);
  return layout;
}
