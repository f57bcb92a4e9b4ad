// The checks of the staging folder before anything is written into it: that
// every path the run uses fits the file calls, and that the folder's volume
// has room for everything the run writes. A run that would end with a
// partial kit on a full disk, or with a file that cannot be created because
// its path is too long, is stopped before its first write, with a report
// that names the folder and what is wrong.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "kit_check.h"
#include "payload.h"

// ------------------------------------------------------------- the paths --

// The Windows file calls the launcher makes (the A functions, without the
// "\\?\" prefix) take paths of at most MAX_PATH (260) UTF-16 units with the
// terminating zero; CreateDirectory twelve fewer, so that an 8.3 name still
// fits below the folder.
inline constexpr std::size_t MaxPathUnits = 260 - 1;
inline constexpr std::size_t MaxFolderUnits = 260 - 12 - 1;

namespace space_detail {

constexpr std::size_t LongestStagedName() {
  std::size_t longest = std::string_view(DecodedInstallerFileName).size();
  for (const PayloadItem& item : PayloadTable) {
    longest = std::max(longest, std::string_view(item.FileName).size());
  }
  return longest;
}

}  // namespace space_detail

// The longest name of a file in the staging folder ("Beispiel.dbqrv").
inline constexpr std::size_t LongestStagedName = space_detail::LongestStagedName();
// Room beyond it for the name of a temporary file beside a staged one (a
// file replaced by writing its successor first, say): twelve more
// characters than the longest name.
inline constexpr std::size_t StagedNameSlack = 12;
// The longest staging folder, in UTF-16 units without a trailing backslash,
// below which every file of the run has a path the file calls take.
inline constexpr std::size_t StagingFolderLimit =
    std::min(MaxFolderUnits, MaxPathUnits - 1 - LongestStagedName - StagedNameSlack);

// ------------------------------------------------------------- the room --

// The allocation unit the room is counted in: NTFS's on every system volume
// of up to 16 TB, and the page of Linux's tmpfs. (Volumes of larger units
// are rare; a file that does not fit on one after all is deleted again.)
inline constexpr std::uint32_t AllocationUnit = 4096;

// What writing a file of `size` bytes takes of a volume: its bytes in whole
// units, and one unit more for what the file system keeps of it besides
// (its record, its entry in the folder's index, an extent block).
constexpr std::uint64_t FileFootprint(std::uint32_t size) {
  return std::uint64_t{size / AllocationUnit + (size % AllocationUnit != 0) + 1} * AllocationUnit;
}

// The bytes the run will write into `stagingFolder`, by the integrity
// record's figures: the footprint of every item and of the decoded
// installer, except the files there already with exactly the size they are
// to have (kept, or replaced with its old bytes freed first), and one unit for the folder
// itself. Zero when the launcher checks nothing (it has no figures).
std::uint64_t StagingBytesNeeded(const std::string& stagingFolder, const KitCheck& check);

// Raises Exception "Der Pfad des temporären Ordners ist zu lang: <folder>"
// (the staging folder's parent) when the staging folder is longer than
// StagingFolderLimit; then Exception "Auf dem Laufwerk von <folder> ist
// nicht genug Platz frei: benötigt <n> MB, frei <m> MB. ..." when the volume
// of the staging folder (of its parent while it does not exist) has less
// room free than StagingBytesNeeded. A volume whose free space cannot be
// told is not checked, and neither is one on which the staging folder
// cannot be made (the first item's create error reports that). Nothing is
// written: a staging folder made to see whether it can be is removed again.
void CheckStagingFolder(const std::string& stagingFolder, const KitCheck& check);
