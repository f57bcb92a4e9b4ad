// Reading the resource tree of a PE32 file: the directory of types, each
// type's directory of names, each name's directory of languages, and the data
// entries at the leaves.
//
// The tree comes from the file, so it may lie: a subdirectory offset can lead
// back to an ancestor or to a directory already read (which would multiply
// the leaves), a tree can go deeper than three levels, a name or data entry
// can point outside the directory, and a data RVA anywhere. Each directory is
// read once at most and every offset is checked against the resource
// directory's bounds (names and data entries) or the sections' raw data (the
// data itself). Counts of entries, leaves and name characters are bounded.
#include <algorithm>
#include <set>
#include <vector>

#include "pe_check.h"
#include "pe_format.h"
#include "pe_image.h"

using namespace pe_format;
using pe_text::Hex;

namespace {

constexpr int kLevels = 3;  // type, name, language
constexpr const char* kLevelNames[kLevels] = {"type", "name", "language"};

class TreeReader {
 public:
  TreeReader(PeSource& source, const PeImage& image, std::uint32_t size, std::uint64_t fileOffset)
      : source_(source), image_(image), size_(size), base_(fileOffset) {}

  std::vector<PeResourceLeaf> Read() {
    ReadDirectory(0, 0);
    return std::move(leaves_);
  }

 private:
  // Checks that `count` bytes at `offset` (from the directory's start) lie
  // inside the resource directory.
  void CheckInside(std::uint64_t offset, std::uint64_t count, const std::string& what) const {
    PE_CHECK(offset <= size_ && count <= size_ - offset,
             what + " does not fit in the resource directory (" + Hex(size_) + " bytes)");
  }

  void Read(std::uint64_t offset, void* buffer, std::size_t count) {
    source_.ReadAt(base_ + offset, buffer, count);
  }

  void ReadDirectory(std::uint32_t offset, int level) {
    // Never the same directory twice: on the path it is a loop, elsewhere a
    // second way in that would list its leaves again.
    PE_CHECK(std::find(path_.begin(), path_.end(), offset) == path_.end(),
             "the resource directory at " + Hex(offset) + " leads back to itself");
    PE_CHECK(seen_.insert(offset).second,
             "the resource directory at " + Hex(offset) + " is reached twice");
    path_.push_back(offset);

    CheckInside(offset, kResourceTableSize, "the resource directory table at " + Hex(offset));
    std::uint8_t header[kResourceTableSize];
    Read(offset, header, sizeof header);
    const std::size_t named = Load16(header + kResourceTableNamedCount);
    const std::size_t ids = Load16(header + kResourceTableIdCount);
    const std::size_t count = named + ids;
    CheckInside(offset + kResourceTableSize, count * kResourceEntrySize,
                "the entries of the resource directory at " + Hex(offset));
    entries_ += count;
    PE_CHECK(entries_ <= kMaxResourceEntries,
             "the resource tree has more than " + std::to_string(kMaxResourceEntries) + " entries");
    std::vector<std::uint8_t> entries(count * kResourceEntrySize);
    Read(offset + kResourceTableSize, entries.data(), entries.size());

    for (std::size_t i = 0; i < count; ++i) {
      const std::uint32_t key = Load32(&entries[i * kResourceEntrySize]);
      const std::uint32_t target = Load32(&entries[i * kResourceEntrySize + 4]);
      const std::string where =
          "entry " + std::to_string(i + 1) + " of the resource directory at " + Hex(offset);
      // The loader searches names among the first `named` entries and IDs
      // among the rest.
      const bool isName = (key & kResourceHighBit) != 0;
      PE_CHECK(isName == (i < named),
               where + (isName ? " is a name among the IDs" : " is an ID among the names"));
      current_[level] = isName ? ReadName(key & ~kResourceHighBit, where) : ReadId(key, where);
      PE_CHECK(level < kLevels - 1 || !current_[level].isName,
               where + ": a language is a name, not an ID");

      const std::uint32_t targetOffset = target & ~kResourceHighBit;
      if ((target & kResourceHighBit) != 0) {
        PE_CHECK(level < kLevels - 1, where + " leads deeper than three levels");
        ReadDirectory(targetOffset, level + 1);
      } else {
        PE_CHECK(level == kLevels - 1,
                 where + " holds data where a " + kLevelNames[level + 1] + " directory belongs");
        ReadData(targetOffset, where);
      }
    }
    path_.pop_back();
  }

  PeResourceName ReadId(std::uint32_t key, const std::string& where) {
    PE_CHECK(key <= 0xFFFF, where + " has the ID " + Hex(key) + ", above 16 bits");
    return PeResourceName::Id(static_cast<std::uint16_t>(key));
  }

  PeResourceName ReadName(std::uint32_t offset, const std::string& where) {
    CheckInside(offset, 2, "the name of " + where);
    std::uint8_t lengthBytes[2];
    Read(offset, lengthBytes, 2);
    const std::size_t length = Load16(lengthBytes);
    CheckInside(offset + 2u, 2 * length, "the name of " + where);
    nameUnits_ += length;
    PE_CHECK(nameUnits_ <= kMaxResourceNameUnits, "the resource names are longer than " +
                                                      std::to_string(kMaxResourceNameUnits) +
                                                      " characters in all");
    std::vector<std::uint8_t> bytes(2 * length);
    Read(offset + 2u, bytes.data(), bytes.size());
    std::u16string name(length, u'\0');
    for (std::size_t k = 0; k < length; ++k) name[k] = static_cast<char16_t>(Load16(&bytes[2 * k]));
    return PeResourceName::Name(std::move(name));
  }

  void ReadData(std::uint32_t offset, const std::string& where) {
    CheckInside(offset, kResourceDataEntrySize, "the data entry of " + where);
    std::uint8_t entry[kResourceDataEntrySize];
    Read(offset, entry, sizeof entry);
    PeResourceLeaf leaf;
    leaf.type = current_[0];
    leaf.name = current_[1];
    leaf.language = current_[2].id;
    leaf.dataRva = Load32(entry);
    leaf.size = Load32(entry + 4);
    leaf.codePage = Load32(entry + 8);
    PE_CHECK(image_.FileOffsetOfRange(leaf.dataRva, leaf.size, leaf.fileOffset),
             "the data of resource " + leaf.type.ToString() + "/" + leaf.name.ToString() + "/" +
                 std::to_string(leaf.language) + " (" + std::to_string(leaf.size) +
                 " bytes at RVA " + Hex(leaf.dataRva) + ") lies outside the sections' data");
    PE_CHECK(leaves_.size() < kMaxResourceLeaves,
             "the resource tree has more than " + std::to_string(kMaxResourceLeaves) + " leaves");
    leaves_.push_back(std::move(leaf));
  }

  PeSource& source_;
  const PeImage& image_;
  std::uint32_t size_;
  std::uint64_t base_;  // file offset of the directory's start
  std::set<std::uint32_t> seen_;
  std::vector<std::uint32_t> path_;
  PeResourceName current_[kLevels];
  std::size_t entries_ = 0;
  std::size_t nameUnits_ = 0;
  std::vector<PeResourceLeaf> leaves_;
};

}  // namespace

std::vector<PeResourceLeaf> ReadPeResources(PeSource& source, const PeImage& image) {
  if (image.directoryCount <= kResourceDirectory) return {};
  const PeDataDirectory& dir = image.directories[kResourceDirectory];
  if (dir.Empty()) return {};
  PE_CHECK(dir.address != 0 && dir.size >= kResourceTableSize,
           "the resource directory entry (RVA " + Hex(dir.address) + ", " +
               std::to_string(dir.size) + " bytes) is malformed");
  std::uint64_t fileOffset = 0;
  PE_CHECK(image.FileOffsetOfRange(dir.address, dir.size, fileOffset),
           "the resource directory (RVA " + Hex(dir.address) + ", " + std::to_string(dir.size) +
               " bytes) lies outside the sections' data");
  return TreeReader(source, image, dir.size, fileOffset).Read();
}

void ReadPeResourceData(PeSource& source, const PeResourceLeaf& leaf,
                        const std::function<void(const std::uint8_t*, std::size_t)>& consume) {
  constexpr std::size_t kChunk = std::size_t{1} << 16;
  std::vector<std::uint8_t> buffer(std::min<std::size_t>(kChunk, leaf.size));
  for (std::uint32_t done = 0; done < leaf.size;) {
    const std::size_t n = std::min<std::size_t>(kChunk, leaf.size - done);
    source.ReadAt(leaf.fileOffset + done, buffer.data(), n);
    consume(buffer.data(), n);
    done += static_cast<std::uint32_t>(n);
  }
}
