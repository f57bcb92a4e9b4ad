// kitpack list, extract and verify: the kit a launcher carries, read back
// with the PE layer (pe_image.h), which treats the file as hostile, and the
// launcher's own decoder.
#include <algorithm>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "cli.h"
#include "command_words.h"
#include "compress.h"
#include "console.h"
#include "kit_items.h"
#include "launcher_commands.h"
#include "part_file.h"
#include "pe_image.h"
#include "stub_marker.h"

namespace {

// The launcher's stream, opened by its name as typed; raises PeError with
// the system's reason.
std::FILE* OpenLauncherFile(const std::string& path) {
  // A non-empty reason from InputReason is raised before any open is tried; a failed open then
  // raises the host's error.
  if (const std::string reason = InputReason(path); !reason.empty()) Raise<PeError>(reason);
  std::FILE* file = OpenForReading(path);
  if (!file) Raise<PeError>(HostError());
  return file;
}

// The launcher's headers and resources, or a message.
struct OpenLauncher {
  // The fields are built in this order: the image is read from `source`, and the resources from
  // both, so reordering them would read from members not yet constructed.
  PeFileSource source;
  PeImage image;
  std::vector<PeResourceLeaf> resources;
  explicit OpenLauncher(const std::string& path)
      : source(OpenLauncherFile(path), path),
        image(ReadPeImage(source)),
        resources(ReadPeResources(source, image)) {}
};

// Eight upper-case hex digits, zero-padded (0x1A2B gives "00001A2B"); the ninth byte holds the
// terminator.
std::string Hex32(std::uint32_t value) {
  char text[9];
  std::snprintf(text, sizeof text, "%08X", value);
  return text;
}

}  // namespace

int List(const std::string& launcher) {
  try {
    OpenLauncher file(launcher);
    const std::vector<FoundItem> items = FindPayloadItems(file.resources);
    // With no kit items the file is refused at once, before its integrity record is looked for.
    if (items.empty()) return Fail(launcher + ": not a launcher (it carries no kit items)");
    const FoundRecord record = FindKitRecord(file.source, file.resources);
    std::fputs(TableHeading("list").c_str(), stdout);
    for (const FoundItem& found : items) {
      std::string form = "plain";
      std::string decoded = "";
      if (StoredCompressed(*found.item)) {
        CompressedHeaderBytes header{};
        // Reads at most the header's length and never more than the item holds; an empty item
        // reads nothing, and any verdict but Sound shows it as damaged.
        const std::size_t n = std::min<std::size_t>(header.size(), found.leaf.size);
        if (n > 0) file.source.ReadAt(found.leaf.fileOffset, header.data(), n);
        std::int32_t size = 0;
        if (ParseCompressedHeader(std::span(header).first(n), size) == HeaderVerdict::Sound) {
          form = "compressed";
          decoded = std::to_string(size);
        } else {
          form = "damaged";
        }
      }
      // Passing false reads the item for its CRC-32 only, without decoding it.
      const std::uint32_t crc = ReadItem(file.source, found, false).crc;
      std::string check = "?";  // the record is missing or damaged itself
      if (record.Checks()) {
        const KitRecordItem& want =
            record.record.Items[static_cast<std::size_t>(found.item - PayloadTable.data())];
        // "ok" needs both the stored size and the CRC-32 to match the record.
        check = want.StoredSize == found.leaf.size && want.Crc == crc ? "ok" : "DAMAGED";
      } else if (record.sound) {
        check = "-";  // built with --no-record: nothing to check against
      }
      std::fputs(
          TableRow("list", {StoredResourceName(*found.item), found.item->FileName,
                            std::to_string(found.leaf.size), form, decoded, Hex32(crc), check})
              .c_str(),
          stdout);
    }
    // The missing items are listed only when fewer than all were found, in table order.
    if (items.size() < PayloadTable.size()) {
      std::printf("%zu of %zu items; missing:", items.size(), PayloadTable.size());
      for (const PayloadItem& item : PayloadTable) {
        const bool there = std::any_of(items.begin(), items.end(),
                                       [&](const FoundItem& f) { return f.item == &item; });
        if (!there) std::printf(" %s", item.FileName);
      }
      std::printf("\n");
    }
    // One closing line for each state of the record; a sound, checking record without an installer
    // entry adds no line.
    if (!record.present) {
      std::printf("the integrity record (%s) is MISSING: the launcher takes itself for damaged\n",
                  KitRecordName);
    } else if (!record.sound) {
      std::printf("the integrity record (%s) is DAMAGED\n", KitRecordName);
    } else if (record.record.NoChecks) {
      std::printf("built with --no-record: the launcher checks nothing before it writes\n");
    } else if (record.record.HasInstaller) {
      std::printf("integrity record: %s decodes to %s, %u bytes, CRC-32 %s\n", InstallerFileName,
                  DecodedInstallerFileName, record.record.InstallerSize,
                  Hex32(record.record.InstallerCrc).c_str());
    }
  } catch (const PeError& e) {
    // A PeError ends the listing with status 1; rows already printed stay on stdout.
    return Fail(launcher + ": " + e.Message());
  }
  return 0;
}

int Extract(const std::string& launcher, const std::string& dir) {
  // Failures are added up in `status` while the other items are still written, so one bad item
  // gives 1 without stopping the rest.
  int status = 0;
  try {
    OpenLauncher file(launcher);
    const std::vector<FoundItem> items = FindPayloadItems(file.resources);
    if (items.empty()) return Fail(launcher + ": not a launcher (it carries no kit items)");
    if (!MakeFolders(dir)) return Fail(dir + ": cannot make the folder: " + HostError());
    std::uint64_t bytes = 0;
    std::size_t extracted = 0;
    for (const FoundItem& found : items) {
      // The name comes from the payload table, never from the file: nothing
      // is written outside DIR.
      const std::string path = JoinPath(dir, found.item->FileName);
      if (const std::string problem = OutputProblem(path, {launcher}); !problem.empty()) {
        // An item whose target path has a problem is reported and skipped.
        status = Fail(problem);
        continue;
      }
      // Through a PartFile, as pack writes: an item cut short by an error
      // or Ctrl-C is never left under the item's name. A fault of the
      // launcher's file ends the extraction, and takes the part file along.
      PartFile output(path);
      if (!output.Create()) {
        status = Fail(SystemError(path));
        continue;
      }
      bool written = true;
      ReadPeResourceData(file.source, found.leaf, [&](const std::uint8_t* data, std::size_t n) {
        // After the first short write `written` stays false and later chunks are dropped, while
        // the resource is still read to its end.
        if (written && std::fwrite(data, 1, n, output.get()) != n) written = false;
      });
      // Close comes first, so a failed flush also counts as a failure; without a Commit the
      // PartFile removes the part file as it goes out of scope.
      if (output.Close() && written && output.Commit()) {
        bytes += found.leaf.size;
        ++extracted;
      } else {
        status = Fail(SystemError(path));
      }
    }
    // Each table item that the launcher lacks gets its own failure line after the items present
    // have been written.
    for (const PayloadItem& item : PayloadTable) {
      if (std::none_of(items.begin(), items.end(),
                       [&](const FoundItem& f) { return f.item == &item; })) {
        status = Fail(launcher + ": " + ItemLabel(item) + " is not in the launcher");
      }
    }
    // The summary is printed even when some items failed; it counts only the items committed.
    PrintLine(dir + ": " + std::to_string(extracted) + " items, " + std::to_string(bytes) +
              " bytes, from " + launcher);
  } catch (const PeError& e) {
    return Fail(launcher + ": " + e.Message());
  }
  return status;
}

int Verify(const std::string& launcher) {
  // Problems are collected rather than stopping at the first one, so a single run names every
  // fault it can reach.
  std::vector<std::string> problems;
  bool noChecks = false;
  try {
    OpenLauncher file(launcher);
    const std::vector<FoundItem> items = FindPayloadItems(file.resources);
    // A header checksum of zero is not compared; only a non-zero one is recomputed and checked.
    if (file.image.checksum != 0) {
      const std::uint32_t sum = ComputePeChecksum(file.source, file.image.checksumOffset);
      if (sum != file.image.checksum) {
        problems.push_back("the program file's checksum is " + Hex32(sum) + ", not " +
                           Hex32(file.image.checksum) + " as its header says: it was changed");
      }
    }
    if (!CarriesStubMarker(file.source, file.resources)) {
      problems.push_back(std::string("not made from a Setup_Quarvel stub (it lacks the ") +
                         kStubMarkerName + " marker): it would not unpack its kit");
    }
    const FoundRecord record = FindKitRecord(file.source, file.resources);
    // NoChecks counts only from a sound record; a damaged record gives no warning about
    // --no-record.
    noChecks = record.sound && record.record.NoChecks;
    if (!record.present) {
      // Every launcher kitpack builds has one; without it the launcher
      // refuses to run, as for a damaged one.
      problems.push_back(std::string("the integrity record (") + KitRecordName +
                         ") is missing: the launcher trusts none of its items");
    } else if (!record.sound) {
      problems.push_back(std::string("the integrity record (") + KitRecordName +
                         ") is damaged: the launcher trusts none of its items");
    }
    for (std::size_t i = 0; i < PayloadTable.size(); ++i) {
      const PayloadItem& item = PayloadTable[i];
      // Without a checking record, `want` is null, and an item is then judged only by whether it
      // is present and decodes.
      const KitRecordItem* want = record.Checks() ? &record.record.Items[i] : nullptr;
      const auto found = std::find_if(items.begin(), items.end(),
                                      [&](const FoundItem& f) { return f.item == &item; });
      if (found == items.end()) {
        problems.push_back(ItemLabel(item) + ": missing");
        continue;
      }
      try {
        // An item that the record says the kit lacks, yet the launcher carries, is counted as
        // damaged without being read.
        if (want && want->StoredSize == KitItemAbsent) {
          problems.push_back(ItemLabel(item) + ": damaged: the record says the kit has none");
          continue;
        }
        // One pass over the item: its CRC-32 and its decode.
        const ItemReading reading = ReadItem(file.source, *found, StoredCompressed(item));
        // A size or CRC-32 mismatch is the item's only problem; its decode is not judged further.
        if (want && (found->leaf.size != want->StoredSize || reading.crc != want->Crc)) {
          problems.push_back(ItemLabel(item) + ": damaged: " + std::to_string(found->leaf.size) +
                             " bytes with CRC-32 " + Hex32(reading.crc) + ", the record says " +
                             std::to_string(want->StoredSize) + " bytes with " + Hex32(want->Crc));
          continue;
        }
        // A plain item is finished once it matches the record.
        if (!StoredCompressed(item)) continue;
        const DecodeReport& report = reading.decoded;
        if (!report.sound) {
          problems.push_back(ItemLabel(item) + ": " + report.problem);
        } else if (IsInstaller(item) && !report.windowsProgram) {
          problems.push_back(ItemLabel(item) + ": does not decode to a Windows program");
        } else if (IsInstaller(item) && record.Checks() && record.record.HasInstaller &&
                   (static_cast<std::uint32_t>(report.size) != record.record.InstallerSize ||
                    report.crc != record.record.InstallerCrc)) {
          problems.push_back(ItemLabel(item) + ": decodes to a damaged " +
                             DecodedInstallerFileName + " (CRC-32 " + Hex32(report.crc) +
                             ", the record says " + Hex32(record.record.InstallerCrc) + ")");
        }
      } catch (const PeError& e) {
        // A read fault in one item is recorded, and the next item is still checked.
        problems.push_back(ItemLabel(item) + ": " + e.Message());
      }
    }
  } catch (const PeError& e) {
    // A PeError outside the item loop, such as one from opening the file, ends the checks with
    // whatever problems were found so far.
    problems.push_back(e.Message());
  }
  if (problems.empty()) {
    // Sound, but not fit to ship: said on stderr too, where a script's log
    // keeps it apart from the OK.
    if (noChecks) {
      // A launcher built with --no-record still passes, but the warning goes to stderr as well as
      // the note on the OK line.
      ErrorLine(launcher +
                ": warning: built with --no-record: the launcher checks none of its items "
                "before it writes them");
    }
    PrintLine(launcher + ": OK, all " + std::to_string(PayloadTable.size()) + " items sound" +
              (noChecks ? " (built with --no-record: the launcher does not check them)"
                        : " and as recorded"));
    return 0;
  }
  // Every problem gets its own stderr line, prefixed with the launcher's name, and the status is
  // 1.
  for (const std::string& p : problems) ErrorLine(launcher + ": " + p);
  return 1;
}
