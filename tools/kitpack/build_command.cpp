// kitpack build: a launcher made from the prebuilt stub and a kit folder,
// with the PE layer (pe_image.h), in five steps: read the stub, read the kit
// (checked, and its integrity record made), the resources to write, the
// write (through a PartFile: OUT appears only when everything succeeded),
// and the check that what was written is what the record says. Every refusal
// of a stub or kit comes before OUT is touched.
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
#include "kit_items.h"
#include "launcher_commands.h"
#include "part_file.h"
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

// Step 1's result: the stub, held whole, and the language of its resources.
struct Stub {
  std::string path;
  std::vector<std::uint8_t> bytes;
  std::uint16_t language = 0;
};

// A kit file: what the check found, and the file as the writer reads it, a
// chunk at a time.
struct KitFile {
  std::string path;  // empty: an item left out (--allow-missing)
  std::uint64_t size = 0;
  std::unique_ptr<File> file;
  std::uint32_t crc = 0;  // of the bytes written
};

// Step 2's result: the ten files (by the payload table's order) and the
// integrity record of what the check read.
struct Kit {
  std::vector<KitFile> files = std::vector<KitFile>(PayloadTable.size());
  KitRecord record;
  std::uint64_t total = 0;  // bytes of all files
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

// Step 1: the stub, beside kitpack unless --stub names one, read and
// checked before the slow work on the kit. "" or what is wrong.
std::string ReadStub(const BuildOptions& options, Stub& stub) {
  stub.path = options.stub;
  if (stub.path.empty()) {
    const std::string beside = JoinPath(ProgramFolder(), kStubFileName);
    if (Inspect(beside).kind != PathKind::File) {
      return std::string("kitpack: no stub: ") + kStubFileName + " is not at " + beside +
             "; name one with --stub STUB";
    }
    stub.path = beside;
  }
  if (const std::string problem = InputProblem(stub.path); !problem.empty()) return problem;
  try {
    File file(stub.path);
    if (!file.get()) return SystemError(stub.path);
    PeFileSource source(file.release(), stub.path);
    stub.bytes = ReadPeStub(source, stub.path);
    CheckPeStub(stub.bytes);
    PeMemorySource memory(stub.bytes);
    const std::vector<PeResourceLeaf> resources = ReadPeResources(memory, ReadPeImage(memory));
    if (const std::string problem = StubProblem(memory, resources); !problem.empty()) {
      return stub.path + ": " + problem;
    }
    stub.language = StubLanguage(resources);
  } catch (const PeError& e) {
    return stub.path + ": " + e.Message();
  }
  return "";
}

// Step 3 (and, with their sizes alone, the size check of step 2): the
// resources to write: the items, each read a chunk at a time as the writer
// asks for it, and the integrity record, in the stub's language.
// `recordBytes`, `writing` and `written` (the bytes of items read so far)
// must outlive them.
std::vector<PeNewResource> KitResources(Kit& kit, const KitRecordBytes& recordBytes,
                                        std::uint16_t language, Progress& writing,
                                        std::int64_t& written) {
  std::vector<PeNewResource> resources;
  for (std::size_t i = 0; i < PayloadTable.size(); ++i) {
    KitFile& file = kit.files[i];
    if (file.path.empty()) continue;
    PeNewResource r;
    r.type = PeResourceName::Name(PayloadResourceType);
    r.name = PeResourceName::Name(StoredResourceName(PayloadTable[i]));
    r.language = language;
    r.size = file.size;
    r.read = [&file, &writing, &written](std::uint8_t* buffer, std::size_t count) -> std::size_t {
      if (!file.file) {
        file.file = std::make_unique<File>(file.path);
        if (!file.file->get()) throw KitReadError(SystemError(file.path));
      }
      const std::size_t n = std::fread(buffer, 1, count, file.file->get());
      if (n < count && std::ferror(file.file->get())) throw KitReadError(SystemError(file.path));
      file.crc = Crc32Update(file.crc, buffer, n);
      written += static_cast<std::int64_t>(n);
      writing.Update(written);
      return n;
    };
    resources.push_back(std::move(r));
  }
  PeNewResource r;
  r.type = PeResourceName::Id(KitRecordTypeId);
  r.name = PeResourceName::Name(KitRecordName);
  r.language = language;
  r.size = recordBytes.size();
  r.read = [&recordBytes, done = std::size_t{0}](std::uint8_t* buffer, std::size_t count) mutable {
    const std::size_t n = std::min(count, recordBytes.size() - done);
    std::memcpy(buffer, recordBytes.data() + done, n);
    done += n;
    return n;
  };
  resources.push_back(std::move(r));
  return resources;
}

// For a kit too large for a launcher: the largest items, by their files,
// and what a publisher can make smaller.
std::string WhatToMakeSmaller(const Kit& kit) {
  std::vector<const KitFile*> files;
  for (const KitFile& file : kit.files) {
    if (!file.path.empty()) files.push_back(&file);
  }
  std::stable_sort(files.begin(), files.end(),
                   [](const KitFile* a, const KitFile* b) { return a->size > b->size; });
  if (files.size() > 3) files.resize(3);
  std::string largest;
  for (const KitFile* file : files) {
    largest +=
        (largest.empty() ? "" : ", ") + file->path + " (" + std::to_string(file->size) + " bytes)";
  }
  return "; the largest items: " + largest +
         "; make the kit smaller: a smaller installer, the compressed items packed with "
         "'kitpack pack' (without --greedy), fewer bytes in each item";
}

// Whether a launcher of the kit's files stays within the size limit, before
// the slow check of the kit: "" or the refusal. The writer makes every
// refusal before it writes a byte or asks for any data, so a write into a
// sink that stops at the first byte is the layout and its checks alone.
std::string SizeProblem(const Stub& stub, Kit& kit, const std::string& out) {
  struct StopAtFirstByte final : PeSink {
    struct Reached {};
    void Write(const void*, std::size_t) override { throw Reached{}; }
    void WriteAt(std::uint64_t, const void*, std::size_t) override { throw Reached{}; }
  } sink;
  const KitRecordBytes recordBytes{};  // the record's size is all that counts here
  Progress none("", 0);
  std::int64_t read = 0;
  try {
    WritePeWithResources(stub.bytes, KitResources(kit, recordBytes, stub.language, none, read),
                         sink);
  } catch (const StopAtFirstByte::Reached&) {
    return "";
  } catch (const PeImageTooLarge& e) {
    return out + ": " + e.Message() + WhatToMakeSmaller(kit);
  } catch (const PeError& e) {
    return out + ": " + e.Message();
  }
  return "";
}

// Step 2: the kit. Every file there (or left out, with --allow-missing), OUT
// free to be written and a launcher of them within the size limit; then one
// pass over each file: the CRC-32 of its bytes for the integrity record and,
// for a compressed item, the decode that tells whether it is sound (and the
// installer's decoded size and CRC-32).
// The problems, one line each; none when the kit is fit to build.
std::vector<std::string> ReadKit(const std::string& kitDir, const std::string& out,
                                 const Stub& stub, const BuildOptions& options, Kit& kit) {
  const PathFacts kitFolder = Inspect(kitDir);
  if (kitFolder.kind == PathKind::Missing) {
    return {kitDir + ": no such folder; make the kit folder first and put the ten files in it"};
  }
  if (kitFolder.kind == PathKind::Unknown) return {kitDir + ": " + kitFolder.problem};
  if (kitFolder.kind != PathKind::Folder) return {kitDir + ": not a folder"};

  std::vector<std::string> problems;
  std::vector<std::string> inputs = {stub.path, kitDir};
  std::vector<std::string> entries;  // of the kit folder, read when a file is missing
  bool listed = false;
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
    kit.files[i].path = path;
    kit.files[i].size = facts.size;
    inputs.push_back(path);
    kit.total += facts.size;
  }
  if (problems.empty()) {
    if (const std::string problem = OutputProblem(out, inputs); !problem.empty()) {
      problems.push_back(problem);
    }
  }
  if (problems.empty()) {
    if (const std::string problem = SizeProblem(stub, kit, out); !problem.empty()) {
      problems.push_back(problem);
    }
  }

  Progress checking("checking the kit", static_cast<std::int64_t>(kit.total));
  std::int64_t checked = 0;
  for (std::size_t i = 0; i < PayloadTable.size() && problems.empty(); ++i) {
    const PayloadItem& item = PayloadTable[i];
    const std::string& path = kit.files[i].path;
    if (path.empty()) continue;
    File input(path);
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
    kit.record.Items[i] = {static_cast<std::uint32_t>(kit.files[i].size), crc};
    if (IsInstaller(item) && report.sound) {
      kit.record.HasInstaller = true;
      kit.record.InstallerSize = static_cast<std::uint32_t>(report.size);
      kit.record.InstallerCrc = report.crc;
    }
    if (options.force || !StoredCompressed(item)) continue;
    if (const std::string problem = CompressedItemProblem(path, item, report); !problem.empty()) {
      problems.push_back(problem);
    }
  }
  checking.Finish();
  // Every launcher has a record, since the launcher takes one without it for
  // damaged; --no-record writes one that says to check nothing (and no
  // figures).
  kit.record.NoChecks = !options.record;
  return problems;
}

// Step 5: the items written are the items checked: a file that changed
// since would make the record lie about it, and the launcher would be
// signed and shipped with a kit it takes for damaged.
void CheckWrittenAsRecorded(const Kit& kit) {
  for (std::size_t i = 0; i < PayloadTable.size(); ++i) {
    const KitFile& file = kit.files[i];
    if (!file.path.empty() && file.crc != kit.record.Items[i].Crc) {
      throw KitReadError(file.path + ": changed while the launcher was built");
    }
  }
}

// Steps 3 to 5: the resources, written with the stub into the part file,
// and checked against the record. "" or what went wrong; `result` says
// what was written.
std::string WriteLauncher(const Stub& stub, Kit& kit, PartFile& launcher, PeWriteResult& result) {
  Progress writing("writing the launcher", static_cast<std::int64_t>(kit.total));
  std::int64_t written = 0;
  try {
    const KitRecordBytes recordBytes = EncodeKitRecord(kit.record);
    const std::vector<PeNewResource> resources =
        KitResources(kit, recordBytes, stub.language, writing, written);
    if (!launcher.Create()) return SystemError(launcher.PartName());
    PeFileSink sink(launcher.get());
    result = WritePeWithResources(stub.bytes, resources, sink);
    if (!launcher.Close()) return SystemError(launcher.Out());
    CheckWrittenAsRecorded(kit);
  } catch (const KitReadError& e) {
    return e.what();
  } catch (const PeImageTooLarge& e) {
    return launcher.Out() + ": " + e.Message() + WhatToMakeSmaller(kit);
  } catch (const PeError& e) {
    return launcher.Out() + ": " + e.Message();
  } catch (const std::bad_alloc&) {
    return "kitpack: out of memory";
  }
  return "";
}

}  // namespace

int Build(const std::string& kitDir, const std::string& out, const BuildOptions& options) {
  Stub stub;
  if (const std::string problem = ReadStub(options, stub); !problem.empty()) return Fail(problem);
  Kit kit;
  if (const std::vector<std::string> problems = ReadKit(kitDir, out, stub, options, kit);
      !problems.empty()) {
    for (const std::string& p : problems) ErrorLine(p);
    return 1;
  }
  PartFile launcher(out);
  PeWriteResult result;
  if (const std::string error = WriteLauncher(stub, kit, launcher, result); !error.empty()) {
    return Fail(error);
  }
  MakeExecutable(launcher.PartName());  // a program, as a linker would leave it (POSIX)
  if (!launcher.Commit()) return Fail(SystemError(out));
  const auto itemCount = std::count_if(kit.files.begin(), kit.files.end(),
                                       [](const KitFile& f) { return !f.path.empty(); });
  PrintLine(out + ": " + std::to_string(result.fileSize) + " bytes, " + std::to_string(itemCount) +
            " items from " + kitDir +
            (options.record ? " with the integrity record" : ", no integrity record"));
  return 0;
}
