// Reading a PE32 file's headers: DOS header, PE signature, COFF header,
// optional header and section table, each field checked against the bounds it
// lives in before anything relies on it, and the facts the tools need: the
// sections, the data directories, where the checksum is, whether the file is
// signed and what lies after its last section.
#include <algorithm>
#include <vector>

#include "pe_check.h"
#include "pe_format.h"
#include "pe_image.h"

using namespace pe_format;
using pe_text::Hex;

namespace {

// Clearing the lowest set bit with v & (v - 1) leaves zero only when one bit was set (0x1000 &
// 0x0FFF = 0); zero itself is excluded by hand.
bool IsPowerOfTwo(std::uint32_t v) {
  return v != 0 && (v & (v - 1)) == 0;
}

// Runs before ReadSections and the image-size check, which divide by and round to the section
// alignment, so a zero alignment never reaches them.
void ReadAlignments(PeImage& image) {
  const std::uint32_t sa = image.sectionAlignment, fa = image.fileAlignment;
  PE_CHECK(IsPowerOfTwo(sa) && sa <= (std::uint32_t{1} << 30),
           "the section alignment " + Hex(sa) + " is not a power of two up to 1 GiB");
  // Both being powers of two, fa <= sa also means the file alignment divides the section
  // alignment.
  PE_CHECK(IsPowerOfTwo(fa) && fa <= sa,
           "the file alignment " + Hex(fa) + " is not a power of two up to the section alignment");
  // At most 64 KiB, and at least 512 bytes unless it equals a section
  // alignment below the page size.
  PE_CHECK(fa <= 0x10000 && (fa == sa || fa >= 0x200),
           "the file alignment " + Hex(fa) + " is outside 0x200..0x10000");
}

// The caller has checked that the table lies inside sizeOfHeaders, which lies inside the file, so
// this single read covers all `count` headers (up to 65,535 of 40 bytes).
void ReadSections(PeSource& source, PeImage& image, std::uint16_t count) {
  std::vector<std::uint8_t> table(std::size_t{count} * kSectionHeaderSize);
  source.ReadAt(image.sectionTableOffset, table.data(), table.size());
  // The first section may not start below the headers rounded up: with headers of 0x400 and
  // alignment 0x1000, its address must be at least 0x1000.
  std::uint64_t nextAddress = AlignUp(image.sizeOfHeaders, image.sectionAlignment);
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t* h = table.data() + i * kSectionHeaderSize;
    PeSection s;
    s.name.assign(reinterpret_cast<const char*>(h + kSectionName), 8);
    // A name without a NUL keeps all 8 bytes; otherwise it is cut at the first NUL.
    s.name.erase(std::find(s.name.begin(), s.name.end(), '\0'), s.name.end());
    s.virtualSize = Load32(h + kSectionVirtualSize);
    s.virtualAddress = Load32(h + kSectionVirtualAddress);
    s.rawSize = Load32(h + kSectionSizeOfRawData);
    s.rawOffset = Load32(h + kSectionPointerToRawData);
    s.characteristics = Load32(h + kSectionCharacteristics);
    const std::string label = pe_text::Section(i, s.name);

    // In memory: aligned, in ascending order without overlap, inside the image.
    PE_CHECK(s.virtualAddress % image.sectionAlignment == 0,
             label + " address " + Hex(s.virtualAddress) + " is not aligned");
    PE_CHECK(s.virtualAddress >= nextAddress, label + " address " + Hex(s.virtualAddress) +
                                                  " overlaps the headers or the section before it");
    // Summed in 64 bits, so an address near 4 GiB plus its size cannot wrap past the image-size
    // check.
    const std::uint64_t end =
        AlignUp(std::uint64_t{s.virtualAddress} + s.MappedSize(), image.sectionAlignment);
    PE_CHECK(end <= image.sizeOfImage,
             label + " ends at " + Hex(end) + ", past the image size " + Hex(image.sizeOfImage));
    // A section mapping 0 bytes has end equal to its own address; the +1 still forces the next one
    // strictly higher.
    nextAddress = std::max<std::uint64_t>(end, std::uint64_t{s.virtualAddress} + 1);

    // In the file: inside it and after the headers.
    if (s.rawSize != 0) {
      PE_CHECK(std::uint64_t{s.rawOffset} + s.rawSize <= image.fileSize,
               label + " data lies outside the file");
      PE_CHECK(s.rawOffset >= image.sizeOfHeaders, label + " data overlaps the headers");
      // Grows from sizeOfHeaders, set by the caller, to the furthest end of any section's raw
      // data.
      image.sectionDataEnd = std::max(image.sectionDataEnd, std::uint64_t{s.rawOffset} + s.rawSize);
    }
    image.sections.push_back(std::move(s));
  }
}

// The certificate table lies after the section data (its address is a file
// offset); whatever else lies there is overlay.
void ReadTail(PeImage& image) {
  // Needs sectionDataEnd, so it runs after ReadSections.
  const PeDataDirectory& cert = image.directories[kSecurityDirectory];
  std::uint64_t certStart = image.fileSize, certEnd = image.fileSize;
  // With no certificate, certStart = certEnd = fileSize, so only the bytes after the section data
  // count as overlay.
  if (!cert.Empty()) {
    PE_CHECK(cert.size != 0 && std::uint64_t{cert.address} + cert.size <= image.fileSize,
             "the certificate table lies outside the file");
    PE_CHECK(cert.address >= image.sectionDataEnd,
             "the certificate table overlaps the headers or section data");
    certStart = cert.address;
    certEnd = std::uint64_t{cert.address} + cert.size;
  }
  // Neither subtraction can go below zero: the checks above keep sectionDataEnd <= certStart and
  // certEnd <= fileSize. Example: data ends at 0x5000, certificate at 0x5200..0x5600, file 0x5800
  // gives 0x200 + 0x200 = 0x400.
  image.overlaySize = (certStart - image.sectionDataEnd) + (image.fileSize - certEnd);
  // With no gap before the certificate, the first overlay byte lies after it (at fileSize when
  // there is none).
  image.overlayOffset = certStart > image.sectionDataEnd ? image.sectionDataEnd : certEnd;
}

}  // namespace

// Each read below comes after a check that the bytes it reads lie inside the file or the header
// they belong to.
PeImage ReadPeImage(PeSource& source) {
  PeImage image;
  image.fileSize = source.Size();

  std::uint8_t dos[kDosHeaderSize];
  PE_CHECK(image.fileSize >= kDosHeaderSize, "not a Windows program (too short for a DOS header)");
  source.ReadAt(0, dos, sizeof dos);
  PE_CHECK(dos[0] == 'M' && dos[1] == 'Z', "not a Windows program (no MZ signature)");
  image.peHeaderOffset = Load32(dos + kDosLfanew);
  // In 64 bits, so an e_lfanew near 4 GiB cannot wrap the bound check; that check also covers the
  // signature just before the COFF header.
  const std::uint64_t coffOffset = std::uint64_t{image.peHeaderOffset} + kPeSignatureSize;
  PE_CHECK(coffOffset + kCoffHeaderSize <= image.fileSize,
           "not a Windows program (its PE header offset " + Hex(image.peHeaderOffset) +
               " lies outside the file)");

  std::uint8_t signature[kPeSignatureSize];
  source.ReadAt(image.peHeaderOffset, signature, sizeof signature);
  PE_CHECK(signature[0] == 'P' && signature[1] == 'E' && signature[2] == 0 && signature[3] == 0,
           "not a Windows program (no PE signature at " + Hex(image.peHeaderOffset) + ")");

  std::uint8_t coff[kCoffHeaderSize];
  source.ReadAt(coffOffset, coff, sizeof coff);
  image.machine = Load16(coff + kCoffMachine);
  image.characteristics = Load16(coff + kCoffCharacteristics);
  image.pointerToSymbolTable = Load32(coff + kCoffPointerToSymbolTable);
  const std::uint16_t sectionCount = Load16(coff + kCoffNumberOfSections);
  const std::uint16_t optSize = Load16(coff + kCoffSizeOfOptionalHeader);

  const std::uint64_t optOffset = coffOffset + kCoffHeaderSize;
  // optSize >= 2 keeps the magic inside the header that SizeOfOptionalHeader declares.
  PE_CHECK(optOffset + 2 <= image.fileSize && optSize >= 2,
           "not a Windows program (no optional header)");
  std::uint8_t magic[2];
  source.ReadAt(optOffset, magic, 2);
  // Tested before the PE32 magic, so a 64-bit file gets its own message.
  PE_CHECK(Load16(magic) != kMagicPe32Plus,
           "not a 32-bit Windows program (it has a PE32+ header, for 64 bits)");
  PE_CHECK(Load16(magic) == kMagicPe32,
           "not a Windows program (optional header magic " + Hex(Load16(magic)) + ")");
  // 96 bytes cover every fixed field read below; the last, NumberOfRvaAndSizes, sits at 92..95.
  PE_CHECK(optSize >= kOptDataDirectories,
           "the optional header is too short (" + std::to_string(optSize) + " bytes)");
  PE_CHECK(optOffset + optSize <= image.fileSize, "the optional header lies outside the file");
  std::vector<std::uint8_t> opt(optSize);
  source.ReadAt(optOffset, opt.data(), opt.size());

  image.sizeOfInitializedData = Load32(&opt[kOptSizeOfInitializedData]);
  image.entryPoint = Load32(&opt[kOptAddressOfEntryPoint]);
  image.imageBase = Load32(&opt[kOptImageBase]);
  image.sectionAlignment = Load32(&opt[kOptSectionAlignment]);
  image.fileAlignment = Load32(&opt[kOptFileAlignment]);
  image.sizeOfImage = Load32(&opt[kOptSizeOfImage]);
  image.sizeOfHeaders = Load32(&opt[kOptSizeOfHeaders]);
  image.checksum = Load32(&opt[kOptCheckSum]);
  image.checksumOffset = optOffset + kOptCheckSum;
  image.subsystem = Load16(&opt[kOptSubsystem]);
  image.directoryCount = Load32(&opt[kOptNumberOfRvaAndSizes]);
  // The count is checked first, so the product that follows stays small. Entries past the count
  // stay zero in the array and read as Empty.
  PE_CHECK(image.directoryCount <= kMaxDataDirectories &&
               kOptDataDirectories + image.directoryCount * kDataDirectorySize <= optSize,
           "the optional header claims " + std::to_string(image.directoryCount) +
               " data directories, more than it holds");
  for (std::size_t i = 0; i < image.directoryCount; ++i) {
    const std::uint8_t* d = &opt[kOptDataDirectories + i * kDataDirectorySize];
    image.directories[i] = {Load32(d), Load32(d + 4)};
  }
  ReadAlignments(image);

  // The table follows the optional header at its declared size, whatever that is.
  image.sectionTableOffset = optOffset + optSize;
  const std::uint64_t tableEnd =
      image.sectionTableOffset + std::uint64_t{sectionCount} * kSectionHeaderSize;
  // Together with the next check, this keeps the table ReadSections reads inside the file.
  PE_CHECK(tableEnd <= image.sizeOfHeaders, "the section table (" + std::to_string(sectionCount) +
                                                " sections) runs past the headers' size " +
                                                Hex(image.sizeOfHeaders));
  PE_CHECK(image.sizeOfHeaders <= image.fileSize,
           "the headers' size " + Hex(image.sizeOfHeaders) + " runs past the end of the file");
  PE_CHECK(
      image.sizeOfImage % image.sectionAlignment == 0 && image.sizeOfHeaders <= image.sizeOfImage,
      "the image size " + Hex(image.sizeOfImage) + " is not aligned or smaller than the headers");
  image.sectionDataEnd = image.sizeOfHeaders;
  ReadSections(source, image, sectionCount);
  ReadTail(image);
  return image;
}

// Linear search; ReadSections keeps sections ascending without overlap, so at most one matches.
int PeImage::SectionOfRva(std::uint32_t rva) const {
  for (std::size_t i = 0; i < sections.size(); ++i) {
    const PeSection& s = sections[i];
    if (rva >= s.virtualAddress && rva - s.virtualAddress < s.MappedSize()) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

// A range must fit in both the raw data and the mapped size. Example: raw 0x200, virtual 0x180 at
// 0x1000 gives a limit of 0x180, so 0x80 bytes at 0x1100 fit and 0x81 do not. The first section
// holding the start decides, and a zero-length range may sit at the very end.
bool PeImage::FileOffsetOfRange(std::uint32_t rva, std::uint32_t size,
                                std::uint64_t& offset) const {
  for (const PeSection& s : sections) {
    if (rva < s.virtualAddress) continue;
    const std::uint64_t start = rva - s.virtualAddress;
    // Backed by the file, and mapped: inside both sizes.
    const std::uint64_t limit = std::min(s.rawSize, s.MappedSize());
    if (start < limit || (size == 0 && start == limit && limit != 0)) {
      if (start + size > limit) return false;
      offset = s.rawOffset + start;
      return true;
    }
  }
  return false;
}
