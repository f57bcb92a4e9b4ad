// kitpack build: a launcher made from the prebuilt stub and a kit folder,
// with the PE layer (pe_image.h). Every refusal comes before OUT is touched;
// OUT is written under a temporary name and appears only when everything
// succeeded.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <span>
#include <stdexcept>
#include <vector>

#include "cli.h"
#include "compress.h"
#include "console.h"
#include "crc32.h"
#include "interrupt.h"
#include "kit_items.h"
#include "launcher_commands.h"
#include "pe_image.h"
#include "progress.h"
#include "stub_marker.h"

namespace {

constexpr const char* kStubFileName = "Setup_Quarvel-stub.exe";

// The language the stub's resources are in (that of its version block, or
// of its first resource): the items are written in the same one.
std::uint16_t StubLanguage(const std::vector<PeResourceLeaf>& resources) {
  for (const PeResourceLeaf& leaf : resources) {
    if (leaf.type == PeResourceName::Id(kResourceTypeVersion)) return leaf.language;
  }
  return resources.empty() ? 0 : resources.front().language;
}

// A kit file opened for the writer, read a chunk at a time.
struct KitFile {
  std::string path;
  std::uint64_t size = 0;
  std::unique_ptr<File> file;
  std::uint32_t crc = 0;  // of the bytes written
};

// A kit file or OUT that cannot be read or written; the message names it.
struct KitReadError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// What is wrong with a compressed kit file, and the fix.
std::string CompressedItemProblem(const std::string& path, const PayloadItem& item,
                                  const DecodeReport& report) {
  const std::string repack = "pack it with 'kitpack pack FILE " + path + "'";
  if (!report.sound) {
    if (report.stored < 8 || report.problem.starts_with("not a compressed file")) {
      return path + ": " + report.problem + ": " + repack;
    }
    return path + ": " + report.problem + " (the file is damaged or cut short): " + repack +
           " again";
  }
  if (IsInstaller(item) && !report.windowsProgram) {
    return path + ": does not decode to a Windows program: " + item.FileName +
           " is the installer, " + repack + " where FILE is the installer's program";
  }
  return "";
}

}  // namespace

int Build(const std::string& kitDir, const std::string& out, const BuildOptions& options) {
  std::string stubPath = options.stub;
  if (stubPath.empty()) {
    const std::string beside = JoinPath(ProgramFolder(), kStubFileName);
    if (Inspect(beside).kind != PathKind::File) {
      return Fail(std::string("kitpack: no stub: ") + kStubFileName + " is not at " + beside +
                  "; name one with --stub STUB");
    }
    stubPath = beside;
  }
  // The stub first: its refusal comes before the slow work on the kit.
  if (const std::string problem = InputProblem(stubPath); !problem.empty()) return Fail(problem);
  std::vector<std::uint8_t> stub;
  std::uint16_t language = 0;
  try {
    File stubFile(stubPath, "rb");
    if (!stubFile.get()) return Fail(SystemError(stubPath));
    PeFileSource stubSource(stubFile.release(), stubPath);
    stub = ReadPeStub(stubSource, stubPath);
    CheckPeStub(stub);
    PeMemorySource memory(stub);
    const std::vector<PeResourceLeaf> resources = ReadPeResources(memory, ReadPeImage(memory));
    if (const std::string problem = StubProblem(memory, resources); !problem.empty()) {
      return Fail(stubPath + ": " + problem);
    }
    language = StubLanguage(resources);
  } catch (const PeError& e) {
    return Fail(stubPath + ": " + e.Message());
  }
  const PathFacts kitFolder = Inspect(kitDir);
  if (kitFolder.kind == PathKind::Missing) {
    return Fail(kitDir + ": no such folder; make the kit folder first and put the ten files in it");
  }
  if (kitFolder.kind == PathKind::Unknown) return Fail(kitDir + ": " + kitFolder.problem);
  if (kitFolder.kind != PathKind::Folder) return Fail(kitDir + ": not a folder");

  // Every refusal comes before OUT is touched.
  std::vector<std::string> problems;
  std::vector<KitFile> files(PayloadTable.size());
  std::vector<std::string> inputs = {stubPath, kitDir};
  std::vector<std::string> entries;  // of the kit folder, read when a file is missing
  bool listed = false;
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < PayloadTable.size(); ++i) {
    const PayloadItem& item = PayloadTable[i];
    const std::string path = JoinPath(kitDir, item.FileName);
    const PathFacts facts = Inspect(path);
    if (facts.kind == PathKind::Missing) {
      if (options.allowMissing) continue;
      if (!listed) entries = FolderEntries(kitDir);
      listed = true;
      const std::string hint = NearNameHint(entries, item, kitDir);
      problems.push_back(path + ": missing kit file" + (hint.empty() ? "" : "; " + hint));
      continue;
    }
    if (facts.kind == PathKind::Unknown) {
      problems.push_back(path + ": " + facts.problem);
      continue;
    }
    if (facts.kind == PathKind::Folder) {
      problems.push_back(path + ": a folder, not a kit file");
      continue;
    }
    if (facts.size >= KitItemAbsent) {
      problems.push_back(path + ": " + std::to_string(facts.size) +
                         " bytes, more than an item can hold");
      continue;
    }
    files[i].path = path;
    files[i].size = facts.size;
    inputs.push_back(path);
    total += facts.size;
  }
  if (problems.empty()) {
    if (const std::string problem = OutputProblem(out, inputs); !problem.empty()) {
      problems.push_back(problem);
    }
  }

  // One pass over each file: the CRC-32 of its bytes for the integrity
  // record and, for a compressed item, the decode that tells whether it is
  // sound (and the installer's decoded size and CRC-32).
  KitRecord record;
  Progress checking("checking the kit", static_cast<std::int64_t>(total));
  std::int64_t checked = 0;
  for (std::size_t i = 0; i < PayloadTable.size() && problems.empty(); ++i) {
    const PayloadItem& item = PayloadTable[i];
    const std::string& path = files[i].path;
    if (path.empty()) continue;
    File input(path, "rb");
    if (!input.get()) {
      problems.push_back(SystemError(path));
      continue;
    }
    std::uint32_t crc = 0;
    const ChunkReader read = [&](std::uint8_t* buffer, std::size_t count) {
      const std::size_t n = std::fread(buffer, 1, count, input.get());
      crc = Crc32Update(crc, buffer, n);
      checked += static_cast<std::int64_t>(n);
      checking.Update(checked);
      return n;
    };
    DecodeReport report;
    if (StoredCompressed(item)) report = DecodeCompressed(read);
    // The rest, which a decode that failed early did not read.
    std::vector<std::uint8_t> buffer(64 * 1024);
    while (read(buffer.data(), buffer.size()) > 0) {
    }
    if (std::ferror(input.get())) {
      problems.push_back(SystemError(path));
      continue;
    }
    record.Items[i] = {static_cast<std::uint32_t>(files[i].size), crc};
    if (IsInstaller(item) && report.sound) {
      record.HasInstaller = true;
      record.InstallerSize = static_cast<std::uint32_t>(report.size);
      record.InstallerCrc = report.crc;
    }
    if (options.force || !StoredCompressed(item)) continue;
    if (const std::string problem = CompressedItemProblem(path, item, report); !problem.empty()) {
      problems.push_back(problem);
    }
  }
  checking.Finish();
  if (!problems.empty()) {
    for (const std::string& p : problems) ErrorLine(p);
    return 1;
  }

  const std::string temp = TemporaryNameOf(out);
  std::string error;
  PeWriteResult result;
  std::size_t itemCount = 0;
  Progress writing("writing the launcher", static_cast<std::int64_t>(total));
  std::int64_t written = 0;
  const RemovedOnInterrupt guard(temp);  // until it is renamed or removed
  try {
    std::vector<PeNewResource> resources;
    for (std::size_t i = 0; i < PayloadTable.size(); ++i) {
      KitFile& kit = files[i];
      if (kit.path.empty()) continue;
      PeNewResource r;
      r.type = PeResourceName::Name(PayloadResourceType);
      r.name = PeResourceName::Name(StoredResourceName(PayloadTable[i]));
      r.language = language;
      r.size = kit.size;
      r.read = [&kit, &writing, &written](std::uint8_t* buffer, std::size_t count) -> std::size_t {
        if (!kit.file) {
          kit.file = std::make_unique<File>(kit.path, "rb");
          if (!kit.file->get()) throw KitReadError(SystemError(kit.path));
        }
        const std::size_t n = std::fread(buffer, 1, count, kit.file->get());
        if (n < count && std::ferror(kit.file->get())) {
          throw KitReadError(SystemError(kit.path));
        }
        kit.crc = Crc32Update(kit.crc, buffer, n);
        written += static_cast<std::int64_t>(n);
        writing.Update(written);
        return n;
      };
      resources.push_back(std::move(r));
      ++itemCount;
    }
    // The integrity record, beside the items in their language. Every
    // launcher has one, since the launcher takes one without it for damaged;
    // --no-record writes one that says to check nothing (and no figures).
    record.NoChecks = !options.record;
    const KitRecordBytes recordBytes = EncodeKitRecord(record);
    {
      PeNewResource r;
      r.type = PeResourceName::Id(KitRecordTypeId);
      r.name = PeResourceName::Name(KitRecordName);
      r.language = language;
      r.size = recordBytes.size();
      r.read = [&recordBytes, done = std::size_t{0}](std::uint8_t* buffer,
                                                     std::size_t count) mutable {
        const std::size_t n = std::min(count, recordBytes.size() - done);
        std::memcpy(buffer, recordBytes.data() + done, n);
        done += n;
        return n;
      };
      resources.push_back(std::move(r));
    }

    File output(temp, "wb");
    if (!output.get()) return Fail(SystemError(temp));
    PeFileSink sink(output.get());
    result = WritePeWithResources(stub, resources, sink);
    if (!output.Close()) throw KitReadError(SystemError(out));
    // The items written are the items checked: a file that changed since
    // would make the record lie about it.
    for (std::size_t i = 0; i < PayloadTable.size(); ++i) {
      if (!files[i].path.empty() && files[i].crc != record.Items[i].Crc) {
        throw KitReadError(files[i].path + ": changed while the launcher was built");
      }
    }
  } catch (const KitReadError& e) {
    error = e.what();
  } catch (const PeError& e) {
    error = out + ": " + e.Message();
  } catch (const std::bad_alloc&) {
    error = "kitpack: out of memory";
  }
  writing.Finish();
  if (error.empty()) {
    MakeExecutable(temp);  // a program, as a linker would leave it (POSIX)
    if (RenameFile(temp, out)) {
      PrintLine(out + ": " + std::to_string(result.fileSize) + " bytes, " +
                std::to_string(itemCount) + " items from " + kitDir +
                (options.record ? " with the integrity record" : ", no integrity record"));
      return 0;
    }
    error = SystemError(out);
  }
  RemoveFile(temp);
  return Fail(error);
}
