/*
 * Matches the payload table's items to a launcher's resources by type and capitalised name, and
 * reads each found item once from the image. ReadItem hands one reader closure first to the
 * optional in-memory decode and then to a drain loop, so the CRC-32 covers every stored byte of
 * the item either way. FindKitRecord looks up the integrity record and parses it only when its
 * size is exactly the expected one.
 */
#include "kit_items.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "crc32.h"

bool StoredCompressed(const PayloadItem& item) {
  return FormOf(item) != PayloadForm::Plain;
}

bool IsInstaller(const PayloadItem& item) {
  return FormOf(item) == PayloadForm::Installer;
}

std::string StoredResourceName(const PayloadItem& item) {
  std::string name = item.ResourceName;
  for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return name;
}

std::string ItemLabel(const PayloadItem& item) {
  return std::string(item.FileName) + " (" + StoredResourceName(item) + ")";
}

std::vector<FoundItem> FindPayloadItems(const std::vector<PeResourceLeaf>& resources) {
  const PeResourceName type = PeResourceName::Name(PayloadResourceType);
  std::vector<FoundItem> found;
  for (const PayloadItem& item : PayloadTable) {
    // Stored names are in capitals, so the capital name finds the item as
    // the launcher's case-blind lookup does.
    const PeResourceName name = PeResourceName::Name(StoredResourceName(item));
    const auto leaf = std::find_if(resources.begin(), resources.end(),
                                   [&](const auto& r) { return r.type == type && r.name == name; });
    // find_if keeps the first matching leaf in directory order, so with a name in several
    // languages the first one is used.
    if (leaf != resources.end()) found.push_back({&item, *leaf});
  }
  return found;
}

ItemReading ReadItem(PeSource& source, const FoundItem& found, bool decode) {
  ItemReading reading;
  std::uint64_t done = 0;
  const ChunkReader read = [&](std::uint8_t* buffer, std::size_t count) {
    // Reads stop at the leaf's end: with a leaf of 100000 bytes and 65536 already done, a request
    // for 65536 gets 34464, and once done reaches the size every request gets 0, which ends both
    // the decode and the drain.
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(count, found.leaf.size - done));
    if (n > 0) source.ReadAt(found.leaf.fileOffset + done, buffer, n);
    done += n;
    // Every read updates the CRC, whether the decode or the drain asked for it, so the CRC is the
    // same with or without a decode.
    reading.crc = Crc32Update(reading.crc, buffer, n);
    return n;
  };
  // The decode and the drain share `done` and the CRC by reference, so the drain goes on from
  // where the decode stopped and never reads a byte twice.
  if (decode) reading.decoded = DecodeCompressed(read);
  // The rest, which the decode did not need (or all of it, without one).
  std::vector<std::uint8_t> buffer(64 * 1024);
  while (read(buffer.data(), buffer.size()) > 0) {
  }
  return reading;
}

FoundRecord FindKitRecord(PeSource& source, const std::vector<PeResourceLeaf>& resources) {
  FoundRecord found;
  const PeResourceName type = PeResourceName::Id(KitRecordTypeId);
  const PeResourceName name = PeResourceName::Name(KitRecordName);
  const auto leaf = std::find_if(resources.begin(), resources.end(),
                                 [&](const auto& r) { return r.type == type && r.name == name; });
  if (leaf == resources.end()) return found;
  found.present = true;
  // A record of another size is no record of this version; its bytes are
  // not read at all.
  if (leaf->size != KitRecordSize) return found;
  KitRecordBytes bytes{};
  source.ReadAt(leaf->fileOffset, bytes.data(), bytes.size());
  // `sound` is ParseKitRecord's verdict; `record` holds whatever it filled in.
  found.sound = ParseKitRecord(bytes.data(), bytes.size(), found.record);
  return found;
}
