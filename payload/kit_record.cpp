// The kit's integrity record, byte by byte. The layout (little-endian):
//
//   offset  size  field
//        0     4  signature "QKCR"
//        4     2  version, 1
//        6     2  number of items, 10
//        8     4  flags: bit 0 set when the installer's decoded size and
//                 CRC-32 below are recorded; bit 1 set when the launcher
//                 is to check nothing (then bit 0 is clear and bytes 12-99
//                 are zero)
//       12   10*8 per item in table order: stored size (0xFFFFFFFF: not
//                 in the kit), CRC-32 of the stored bytes
//       92     4  the installer's decoded size
//       96     4  CRC-32 of the decoded installer
//      100     4  CRC-32 of bytes 0-99
//
// Whatever the bytes, parsing reads only inside the 104 it was given and
// accepts them only when every field is one this version writes.
#include <cstring>

#include "crc32.h"
#include "little_endian.h"
#include "payload.h"

namespace {

constexpr std::uint8_t kSignature[4] = {'Q', 'K', 'C', 'R'};
constexpr std::uint16_t kVersion = 1;
constexpr std::uint32_t kInstallerRecorded = 1;
constexpr std::uint32_t kNoChecks = 2;
constexpr std::size_t kItemsAt = 12;
constexpr std::size_t kInstallerAt = kItemsAt + 8 * PayloadTable.size();
constexpr std::size_t kCrcAt = kInstallerAt + 8;
static_assert(kCrcAt + 4 == KitRecordSize);

}  // namespace

KitRecordBytes EncodeKitRecord(const KitRecord& record) {
  KitRecordBytes bytes{};
  std::memcpy(bytes.data(), kSignature, sizeof kSignature);
  Store16(&bytes[4], kVersion);
  Store16(&bytes[6], static_cast<std::uint16_t>(PayloadTable.size()));
  if (record.NoChecks) {
    Store32(&bytes[8], kNoChecks);  // and no figures
  } else {
    Store32(&bytes[8], record.HasInstaller ? kInstallerRecorded : 0);
    for (std::size_t i = 0; i < PayloadTable.size(); ++i) {
      Store32(&bytes[kItemsAt + 8 * i], record.Items[i].StoredSize);
      Store32(&bytes[kItemsAt + 8 * i + 4], record.Items[i].Crc);
    }
    Store32(&bytes[kInstallerAt], record.HasInstaller ? record.InstallerSize : 0);
    Store32(&bytes[kInstallerAt + 4], record.HasInstaller ? record.InstallerCrc : 0);
  }
  Store32(&bytes[kCrcAt], Crc32(bytes.data(), kCrcAt));
  return bytes;
}

bool ParseKitRecord(const std::uint8_t* bytes, std::size_t size, KitRecord& record) {
  // Named checks, one per field a damaged record could get wrong.
  const bool sizeRight = size == KitRecordSize;
  if (!sizeRight) return false;
  const bool sealed = Load32(bytes + kCrcAt) == Crc32(bytes, kCrcAt);
  const bool signed_ = std::memcmp(bytes, kSignature, sizeof kSignature) == 0;
  const bool knownVersion = Load16(bytes + 4) == kVersion;
  const bool tenItems = Load16(bytes + 6) == PayloadTable.size();
  const std::uint32_t flags = Load32(bytes + 8);
  const bool knownFlags = flags == kNoChecks || (flags & ~kInstallerRecorded) == 0;
  if (!sealed || !signed_ || !knownVersion || !tenItems || !knownFlags) return false;

  KitRecord parsed;
  if (flags == kNoChecks) {
    // Figures in a record that says it checks nothing are none this
    // version writes.
    for (std::size_t at = kItemsAt; at < kCrcAt; ++at) {
      if (bytes[at] != 0) return false;
    }
    parsed.NoChecks = true;
    record = parsed;
    return true;
  }
  for (std::size_t i = 0; i < PayloadTable.size(); ++i) {
    parsed.Items[i] = {Load32(bytes + kItemsAt + 8 * i), Load32(bytes + kItemsAt + 8 * i + 4)};
  }
  parsed.HasInstaller = (flags & kInstallerRecorded) != 0;
  parsed.InstallerSize = Load32(bytes + kInstallerAt);
  parsed.InstallerCrc = Load32(bytes + kInstallerAt + 4);
  // What this version never writes: an installer recorded without its item,
  // figures of an installer not recorded, a CRC-32 of an item left out.
  const std::size_t installer = InstallerItemIndex();
  if (parsed.HasInstaller && parsed.Items[installer].StoredSize == KitItemAbsent) return false;
  if (!parsed.HasInstaller && (parsed.InstallerSize != 0 || parsed.InstallerCrc != 0)) {
    return false;
  }
  for (const KitRecordItem& item : parsed.Items) {
    if (item.StoredSize == KitItemAbsent && item.Crc != 0) return false;
  }
  record = parsed;
  return true;
}

std::size_t InstallerItemIndex() {
  return payload_detail::FindInstaller();
}
