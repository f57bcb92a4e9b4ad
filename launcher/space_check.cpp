#include "space_check.h"

#include "host.h"
#include "host_texts.h"
#include "launch_sequence.h"
#include "report_text.h"

namespace {

// The length of `path` in UTF-16 units, as the A functions measure it after
// turning it into UTF-16 in the code page the program runs in: UTF-8, which
// its manifest asks for (Windows before 10 version 1903 keeps the system's
// own code page, for which this is near enough).
std::size_t PathUnits(const std::string& path) {
  std::size_t units = 0;
  for (const char c : path) {
    const auto lead = static_cast<unsigned char>(c);
    // A character's first byte; one of four bytes takes two units.
    units += (lead & 0xC0) != 0x80;
    units += lead >= 0xF0;
  }
  return units;
}

// Whole MB of 1,048,576 bytes (as Windows shows them), rounded up or down.
std::string WholeMegabytes(std::uint64_t bytes, std::uint64_t roundUp) {
  return DecimalText(static_cast<int>((bytes + roundUp) >> 20));
}

}  // namespace

std::uint64_t StagingBytesNeeded(const std::string& stagingFolder, const KitCheck& check) {
  if (!check.Item(0)) return 0;
  const std::string staging = WithBackslash(stagingFolder);
  std::uint64_t needed = AllocationUnit;
  for (std::size_t i = 0; i <= PayloadTable.size(); ++i) {
    const bool installer = i == PayloadTable.size();
    if (installer && !check.ChecksInstaller()) break;
    const std::uint32_t size = installer ? check.InstallerSize() : check.Item(i)->StoredSize;
    if (size == KitItemAbsent) continue;
    // A file of its size already is kept, or replaced, its old bytes freed
    // before the new ones are written.
    std::string path = staging;
    path += installer ? DecodedInstallerFileName : PayloadTable[i].FileName;
    if (HostServices.FileSize(path) != size) needed += FileFootprint(size);
  }
  return needed;
}

void CheckStagingFolder(const std::string& stagingFolder, const KitCheck& check) {
  const std::string temp(stagingFolder.data(),
                         std::min(stagingFolder.find_last_of('\\'), stagingFolder.size()));
  // Both reports name a folder; that of the room also the two figures.
  unsigned report = IDS_PATH_TOO_LONG;
  const std::string* folder = &temp;
  std::uint64_t needed = 0, free = 0;
  if (PathUnits(stagingFolder) <= StagingFolderLimit) {
    // The folder itself when it exists (it may be a volume of its own),
    // otherwise the one it will be made in.
    const bool exists = HostServices.FreeSpace(stagingFolder, free);
    if (!exists && !HostServices.FreeSpace(temp, free)) return;
    needed = StagingBytesNeeded(stagingFolder, check);
    if (needed <= free) return;
    // A folder that cannot be made at all (on a read-only volume, or with a
    // file in its way) is no matter of room: the first item's create error
    // tells of it, as always. One that can is made only to see that, and
    // goes again.
    if (exists) {
      folder = &stagingFolder;
    } else {
      if (!HostServices.ForceDirectories(stagingFolder)) return;
      HostServices.RemoveFolder(stagingFolder);
    }
    report = IDS_NOT_ENOUGH_SPACE;
  }
  Raise<Exception>(
      FormatText(HostServices.LoadText(report),
                 {*folder, WholeMegabytes(needed, (1 << 20) - 1), WholeMegabytes(free, 0)}));
}
