// How the writer turns a stub into the new image.
//
// The resource section is rebuilt at the end of the image, where it can grow
// without moving anything else: the stub's sections before it (its "kept"
// sections, with the headers) are copied byte for byte, then comes the new
// .rsrc, then the stub's .reloc if that followed the old .rsrc (or was last
// in a stub without resources). A stub laid out otherwise is refused, as is
// anything else that would break when the tail of the image moves.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "pe_image.h"

// The writer never makes an image larger than this, whatever its options:
// every offset and address in it then fits in 31 bits.
inline constexpr std::uint64_t kImageSizeCap = std::uint64_t{1} << 31;

// The page of the 32-bit Windows loader. A section whose raw data starts at
// a multiple of it can be mapped from the file; Wine reads any other section
// into memory whole when the image is loaded.
inline constexpr std::uint32_t kPageSize = 4096;

struct PeRewritePlan {
  std::size_t keptSections = 0;   // the first sections of the table, unchanged
  int relocSection = -1;          // the stub's .reloc that moves behind the new .rsrc, or -1
  std::uint64_t keptEnd = 0;      // the stub's bytes [0, keptEnd) are copied as they are
  std::uint32_t tailRva = 0;      // where the rebuilt part of the image starts in memory:
  std::uint32_t resourceRva = 0;  // where the new .rsrc is mapped, the same
  std::uint64_t resourceFileOffset = 0;
  // What the raw data of the sections the writer makes (their offsets and
  // sizes) is aligned to: the page where the loader maps sections one by
  // one (a section alignment of a page or more), else the file alignment.
  std::uint32_t rawAlignment = 0;
};

// Checks that the stub can be rewritten soundly and plans where things go;
// raises PeError naming what stands in the way.
// `pageAligned` false keeps the stub's file alignment alone, as earlier
// versions of the writer did.
PeRewritePlan PlanRewrite(std::span<const std::uint8_t> stub, const PeImage& image,
                          bool pageAligned = true);

// Raises PeError when anything the plan keeps refers to the part it rebuilds
// (which includes any address past the kept sections, where the new sections
// go): a data directory other than the resources and relocations, the entry
// point, a relocation (where it applies, or the address it holds), debug
// data, the symbol table.
void CheckNothingPointsIntoTail(std::span<const std::uint8_t> stub, const PeImage& image,
                                const PeRewritePlan& plan);

// The new image's section table and the header fields that change.
struct PeNewLayout {
  std::vector<PeSection> sections;  // kept ones, the new .rsrc, maybe the moved .reloc
  std::size_t resourceSection = 0;  // its index
  std::uint32_t resourceSize = 0;
  std::uint32_t sizeOfImage = 0;
  std::uint32_t sizeOfInitializedData = 0;
  std::uint64_t fileSize = 0;
};

// Places the new .rsrc of `resourceSize` bytes and what follows it, each at
// an offset and of a raw size that are multiples of the plan's rawAlignment
// (so that nothing lies between the two); raises
// PeError when the image would be larger than `maxImageSize`.
PeNewLayout FinishLayout(const PeImage& image, const PeRewritePlan& plan,
                         std::uint32_t resourceSize, std::uint64_t maxImageSize);

// The new headers (SizeOfHeaders bytes): the stub's, with the section count
// and table, SizeOfImage, SizeOfInitializedData, the resource and relocation
// data directories updated and the checksum zero.
std::vector<std::uint8_t> NewHeaders(std::span<const std::uint8_t> stub, const PeImage& image,
                                     const PeRewritePlan& plan, const PeNewLayout& layout);
