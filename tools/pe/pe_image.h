// Reading and writing the resources of 32-bit Windows program files (PE32).
//
// kitpack builds a launcher by writing the kit's files as resources into a
// copy of a prebuilt launcher stub, and lists, extracts and verifies them in
// a finished launcher. This is the layer underneath: a reader that treats
// every file as hostile (every offset, size and count is checked against the
// bounds it lives in before it is used, and any fault raises PeError naming
// what is wrong), and a writer that rebuilds the resource section at the end
// of the image the way the Windows loader expects it.
//
// Launchers can be as large as what a 32-bit process can map, so the reader
// works on a random-access source and never holds the file, and the writer
// takes each new resource through a callback a chunk at a time and writes its
// output sequentially. Only the stub is held in memory; stubs are small.
#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "exception.h"

// Every fault of a file read or a write refused.
QUARVEL_EXCEPTION_CLASS(PeError);
// The writer's refusal of an image over the size limit, told apart for the
// callers that say what to make smaller.
class PeImageTooLarge : public PeError {
 public:
  using PeError::PeError;
  const char* ClassName() const override { return "PeImageTooLarge"; }
};

// The largest image (SizeOfImage, and file size) the writer makes. A 32-bit
// process has 2 GiB of user address space (the launcher is not large-address
// aware), and the image needs one free contiguous range of its full size:
// below it sit the first 4 MiB (the default base is 0x00400000), above it the
// system DLLs, and the stacks, heaps and mapped files of the process take
// their share before the loader could relocate the image elsewhere. The
// limit leaves a wide margin below the largest image that still starts, on
// Windows, which places its 32-bit system DLLs lower, as under Wine
// (doc/performance.md has the trial's figures).
inline constexpr std::uint64_t kMaxImageSize = std::uint64_t{3} << 29;  // 1.5 GiB
// The largest stub the writer takes (it holds the stub in memory).
inline constexpr std::uint64_t kMaxStubSize = std::uint64_t{64} << 20;
// Bounds of a resource tree the reader accepts: entries visited, leaves
// yielded and UTF-16 code units of names read. Real programs have dozens of
// resources; the bounds keep a hostile tree from costing more than a few MiB.
inline constexpr std::size_t kMaxResourceEntries = std::size_t{1} << 18;
inline constexpr std::size_t kMaxResourceLeaves = std::size_t{1} << 16;
inline constexpr std::size_t kMaxResourceNameUnits = std::size_t{1} << 22;

// ---------------------------------------------------------------------------
// Sources and sinks

// Random access to the bytes of a file.
class PeSource {
 public:
  virtual ~PeSource() = default;
  virtual std::uint64_t Size() const = 0;
  // Reads `count` bytes at `offset`; raises PeError unless all are there.
  virtual void ReadAt(std::uint64_t offset, void* buffer, std::size_t count) = 0;
};

class PeMemorySource final : public PeSource {
 public:
  explicit PeMemorySource(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  std::uint64_t Size() const override { return bytes_.size(); }
  void ReadAt(std::uint64_t offset, void* buffer, std::size_t count) override;

 private:
  std::span<const std::uint8_t> bytes_;
};

// A file read from a stream the caller opened (by whatever route its names
// need, such as the W functions on Windows) and hands over: the source
// closes it. Raises PeError when the stream is null (the file could not be
// opened; errno tells why). `name` is how messages name the file.
class PeFileSource final : public PeSource {
 public:
  PeFileSource(std::FILE* file, std::string name);
  ~PeFileSource() override;
  PeFileSource(const PeFileSource&) = delete;
  PeFileSource& operator=(const PeFileSource&) = delete;
  std::uint64_t Size() const override { return size_; }
  void ReadAt(std::uint64_t offset, void* buffer, std::size_t count) override;

 private:
  std::string path_;
  std::FILE* file_ = nullptr;
  std::uint64_t size_ = 0;
  std::uint64_t position_ = 0;  // where the stream stands, to skip needless seeks
};

// Where the writer puts the new file: sequential writes from offset 0, then
// one write at an earlier offset (the checksum). Raise PeError on failure.
class PeSink {
 public:
  virtual ~PeSink() = default;
  virtual void Write(const void* data, std::size_t count) = 0;
  virtual void WriteAt(std::uint64_t offset, const void* data, std::size_t count) = 0;
};

// A stream the caller opened for writing ("wb") and closes; the new file
// starts at its offset 0. WriteAt flushes, so that every write error has
// shown by the time the writer returns (the caller still checks fclose).
class PeFileSink final : public PeSink {
 public:
  explicit PeFileSink(std::FILE* file) : file_(file) {}
  void Write(const void* data, std::size_t count) override;
  void WriteAt(std::uint64_t offset, const void* data, std::size_t count) override;

 private:
  std::FILE* file_;
};

// ---------------------------------------------------------------------------
// Headers

inline constexpr std::uint16_t kMachineI386 = 0x014C;
// Indexes of the data directories this layer uses.
inline constexpr std::size_t kResourceDirectory = 2;
inline constexpr std::size_t kSecurityDirectory = 4;  // its address is a file offset
inline constexpr std::size_t kBaseRelocDirectory = 5;

struct PeSection {
  std::string name;  // up to 8 bytes, trailing NULs removed
  std::uint32_t virtualAddress = 0;
  std::uint32_t virtualSize = 0;
  std::uint32_t rawOffset = 0;  // PointerToRawData
  std::uint32_t rawSize = 0;    // SizeOfRawData
  std::uint32_t characteristics = 0;
  // What the loader maps: VirtualSize, or SizeOfRawData where that is 0.
  std::uint32_t MappedSize() const { return virtualSize != 0 ? virtualSize : rawSize; }
};

struct PeDataDirectory {
  std::uint32_t address = 0;  // an RVA; a file offset for the certificate table
  std::uint32_t size = 0;
  bool Empty() const { return address == 0 && size == 0; }
};

// The checked facts of a PE32 file's headers.
struct PeImage {
  std::uint64_t fileSize = 0;
  std::uint32_t peHeaderOffset = 0;  // e_lfanew: "PE\0\0", then the COFF header
  std::uint16_t machine = 0;
  std::uint16_t characteristics = 0;  // of the COFF header
  std::uint32_t pointerToSymbolTable = 0;
  std::uint32_t imageBase = 0;
  std::uint32_t entryPoint = 0;  // RVA, 0 for none
  std::uint32_t sectionAlignment = 0;
  std::uint32_t fileAlignment = 0;
  std::uint32_t sizeOfImage = 0;
  std::uint32_t sizeOfHeaders = 0;
  std::uint32_t sizeOfInitializedData = 0;
  std::uint16_t subsystem = 0;
  std::uint32_t checksum = 0;
  std::uint64_t checksumOffset = 0;  // of the CheckSum field in the file
  std::uint64_t sectionTableOffset = 0;
  std::vector<PeSection> sections;   // in table order, which is ascending by address
  std::uint32_t directoryCount = 0;  // NumberOfRvaAndSizes (at most 16)
  std::array<PeDataDirectory, 16> directories{};
  // The end of the headers and of every section's raw data.
  std::uint64_t sectionDataEnd = 0;
  // Bytes after sectionDataEnd that are not the certificate table, and where
  // the first of them lies.
  std::uint64_t overlaySize = 0;
  std::uint64_t overlayOffset = 0;

  bool IsI386() const { return machine == kMachineI386; }
  bool IsSigned() const { return directories[kSecurityDirectory].size != 0; }
  // The index of the section whose mapped range holds `rva`, or -1.
  int SectionOfRva(std::uint32_t rva) const;
  // The file offset of `size` bytes at `rva`, when they all lie in the raw
  // data of one section (and inside what the loader maps of it); else false.
  bool FileOffsetOfRange(std::uint32_t rva, std::uint32_t size, std::uint64_t& offset) const;
};

// Reads and checks the DOS header, PE signature, COFF and optional headers
// and the section table. A PE32+ file is "not a 32-bit Windows program".
PeImage ReadPeImage(PeSource& source);

// ---------------------------------------------------------------------------
// Resources

// Well-known resource types.
inline constexpr std::uint16_t kResourceTypeIcon = 3;
inline constexpr std::uint16_t kResourceTypeString = 6;
inline constexpr std::uint16_t kResourceTypeRcData = 10;
inline constexpr std::uint16_t kResourceTypeGroupIcon = 14;
inline constexpr std::uint16_t kResourceTypeVersion = 16;
inline constexpr std::uint16_t kResourceTypeManifest = 24;

// A resource type or name: a 16-bit ID or a UTF-16 string.
struct PeResourceName {
  bool isName = false;
  std::uint16_t id = 0;
  std::u16string name;

  static PeResourceName Id(std::uint16_t id) { return {false, id, {}}; }
  static PeResourceName Name(std::u16string name) { return {true, 0, std::move(name)}; }
  // A name given in ASCII (or any UTF-8, converted to UTF-16).
  static PeResourceName Name(std::string_view utf8);

  // "#10" for an ID; a name in UTF-8, control characters as \uXXXX.
  std::string ToString() const;

  friend bool operator==(const PeResourceName&, const PeResourceName&) = default;
  // The order of a resource directory: names before IDs, names by their
  // UTF-16 code units, IDs by value.
  friend std::strong_ordering operator<=>(const PeResourceName& a, const PeResourceName& b);
};

// One resource: the leaf of the type -> name -> language tree.
struct PeResourceLeaf {
  PeResourceName type;
  PeResourceName name;
  std::uint16_t language = 0;
  std::uint32_t dataRva = 0;
  std::uint32_t size = 0;
  std::uint32_t codePage = 0;
  std::uint64_t fileOffset = 0;  // of the data
};

// The resources of the image, in directory order (type, then name, then
// language, each in the order of its directory). Empty when the image has no
// resource directory.
std::vector<PeResourceLeaf> ReadPeResources(PeSource& source, const PeImage& image);

// Passes the leaf's data to `consume` a chunk (at most 64 KiB) at a time.
void ReadPeResourceData(PeSource& source, const PeResourceLeaf& leaf,
                        const std::function<void(const std::uint8_t*, std::size_t)>& consume);

// ---------------------------------------------------------------------------
// Checksum

// The PE checksum, over the bytes of a file given in order: 16-bit
// little-endian words summed with the carries folded back in, plus the file
// length. The caller passes the checksum field's bytes as zeros.
class PeChecksum {
 public:
  void Add(const void* data, std::size_t count);
  std::uint32_t Value() const;  // for the bytes added so far as the whole file

 private:
  std::uint64_t sum_ = 0;
  std::uint64_t length_ = 0;
};

// The checksum of the whole source, the 4 bytes at `checksumOffset` taken as
// zero, read in chunks.
std::uint32_t ComputePeChecksum(PeSource& source, std::uint64_t checksumOffset);

// ---------------------------------------------------------------------------
// Writer

struct PeNewResource {
  PeResourceName type;  // names are stored in capitals, so they must be ASCII
  PeResourceName name;
  std::uint16_t language = 0;
  std::uint64_t size = 0;
  std::uint32_t codePage = 0;
  // Fills `buffer` with the next `count` bytes of the data and returns how
  // many it gave. Called in order, after every refusal has been made, until
  // `size` bytes came; a short answer fails the write.
  std::function<std::size_t(std::uint8_t* buffer, std::size_t count)> read;
};

struct PeWriteOptions {
  std::uint64_t maxImageSize = kMaxImageSize;  // taken as at most 2 GiB
  // The raw data of the sections written start at page multiples (4,096
  // bytes) of the file, so that a loader can map them instead of reading
  // them at load; false: at the stub's file alignment, as earlier versions
  // wrote them (for comparisons).
  bool pageAligned = true;
};

struct PeWriteResult {
  std::uint64_t fileSize = 0;
  std::uint32_t sizeOfImage = 0;
  std::uint32_t checksum = 0;
  std::size_t resourceCount = 0;  // the stub's kept ones and the new ones
};

// Writes `stub` with `resources` added to `sink`: the stub's resources are
// kept (one with the same type, name and language as a new one is replaced),
// the resource section is rebuilt at the end of the image (a .reloc section
// that followed it moves behind it), the raw data of both at page multiples
// of the file (see PeWriteOptions::pageAligned), the headers and the checksum are
// updated. Raises PeError for a stub it cannot rewrite soundly (not a 32-bit
// Windows program, signed, data after the last section, a layout other than
// the resource section last or followed by .reloc alone, no room for a new
// section header) and for an image over the size limit (PeImageTooLarge),
// before anything is written. The same input gives the same bytes.
PeWriteResult WritePeWithResources(std::span<const std::uint8_t> stub,
                                   const std::vector<PeNewResource>& resources, PeSink& sink,
                                   const PeWriteOptions& options = {});

// Raises PeError, as WritePeWithResources() would, when `stub` is no stub
// it can rewrite; for refusing a stub before the slow work of a build.
void CheckPeStub(std::span<const std::uint8_t> stub);

// Reads a stub file whole; refuses one larger than kMaxStubSize.
std::vector<std::uint8_t> ReadPeStub(PeFileSource& source, const std::string& name);
