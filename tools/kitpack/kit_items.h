// The payload items as kitpack sees them in a launcher: which resource is
// which item, what it is stored as, and whether it decodes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "decode_check.h"
#include "payload.h"
#include "pe_image.h"

// Whether the kit stores the item compressed (its form in the payload
// table). `item` is an entry of PayloadTable, as are those below.
bool StoredCompressed(const PayloadItem& item);
// Whether the item is the installer, which must decode to a Windows program.
bool IsInstaller(const PayloadItem& item);

// The resource name an item is stored under, in capitals ("TEST1").
std::string StoredResourceName(const PayloadItem& item);
// How reports name an item: its file name and stored name, "Quarvel.ex_ (TEST1)".
std::string ItemLabel(const PayloadItem& item);

// One item found in a launcher.
struct FoundItem {
  const PayloadItem* item;  // its entry in the payload table
  PeResourceLeaf leaf;
};

// The payload items in the launcher's resources, in table order; an item
// the launcher lacks is not in the list. When a name is there in several
// languages, the first in the directory counts, as for the launcher's own
// lookup.
std::vector<FoundItem> FindPayloadItems(const std::vector<PeResourceLeaf>& resources);

// A found item, read once: the CRC-32 of its stored bytes and, when asked
// for, its decode in memory.
struct ItemReading {
  std::uint32_t crc = 0;
  DecodeReport decoded;  // when decoded
};
ItemReading ReadItem(PeSource& source, const FoundItem& found, bool decode);

// The launcher's integrity record, as found.
struct FoundRecord {
  bool present = false;  // the launcher has a resource KITCHECK of type RCDATA
  bool sound = false;    // ...and it is a sound record of this version
  KitRecord record;      // NoChecks: built with --no-record
  // A sound record that says to check the items against it.
  bool Checks() const { return sound && !record.NoChecks; }
};
FoundRecord FindKitRecord(PeSource& source, const std::vector<PeResourceLeaf>& resources);

// For a kit file that is missing: what in the kit folder comes near its
// name, and the fix ("" when nothing does). `entries` are the folder's
// names, `kitDir` the folder as typed. Near: the name in another case, with
// the final "_" missing or one too many, and for a compressed item the file
// it is packed from (Setup.exe for Setup.ex_).
std::string NearNameHint(const std::vector<std::string>& entries, const PayloadItem& item,
                         const std::string& kitDir);
