// kitpack build: a launcher made from the prebuilt stub and a kit folder,
// with the PE layer (pe_image.h). Every refusal comes before OUT is touched;
// OUT is written under a temporary name and appears only when everything
// succeeded.
#include "launcher_commands.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <span>
#include <stdexcept>
#include <vector>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <unistd.h>
#endif

#include "cli.h"
#include "compress.h"
#include "crc32.h"
#include "kit_items.h"
#include "pe_image.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kStubFileName = "Setup_Quarvel-stub.exe";

// The folder of the running kitpack program, or empty when it cannot be
// told.
fs::path OwnFolder() {
#ifdef _WIN32
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return {};
    if (n < path.size()) {
      path.resize(n);
      break;
    }
    path.resize(path.size() * 2);
  }
  return fs::path(path).parent_path();
#else
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : self.parent_path();
#endif
}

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

}  // namespace

int Build(const std::string& kitDir, const std::string& out, const BuildOptions& options) {
  std::string stubPath = options.stub;
  if (stubPath.empty()) {
    const fs::path beside = OwnFolder() / kStubFileName;
    if (!fs::is_regular_file(beside)) {
      return Fail(std::string("kitpack: no stub: ") + kStubFileName + " is not at " +
                  beside.string() + "; name one with --stub STUB");
    }
    stubPath = beside.string();
  }
  // The stub first: its refusal comes before the slow work on the kit.
  std::vector<std::uint8_t> stub;
  std::uint16_t language = 0;
  try {
    stub = ReadPeStub(stubPath);
    CheckPeStub(stub);
    PeMemorySource stubSource(stub);
    language = StubLanguage(ReadPeResources(stubSource, ReadPeImage(stubSource)));
  } catch (const PeError& e) {
    return Fail(stubPath + ": " + e.Message());
  }
  if (!fs::is_directory(kitDir)) return Fail(kitDir + ": not a folder");

  // Every refusal comes before OUT is touched.
  std::vector<std::string> problems;
  std::vector<KitFile> files(PayloadTable.size());
  KitRecord record;
  for (std::size_t i = 0; i < PayloadTable.size(); ++i) {
    const PayloadItem& item = PayloadTable[i];
    const std::string path = (fs::path(kitDir) / item.FileName).string();
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) {
      if (!options.allowMissing) problems.push_back(path + ": missing kit file");
      continue;
    }
    files[i].path = path;
    files[i].size = static_cast<std::uint64_t>(fs::file_size(path, ec));
    if (ec) problems.push_back(path + ": " + ec.message());
    if (files[i].size >= KitItemAbsent) {
      problems.push_back(path + ": " + std::to_string(files[i].size) +
                         " bytes, more than an item can hold");
      continue;
    }
    // One pass over the file: the CRC-32 of its bytes for the integrity
    // record and, for a compressed item, the decode that tells whether it is
    // sound (and the installer's decoded size and CRC-32).
    File input(path, "rb");
    if (!input.get()) {
      problems.push_back(SystemError(path));
      continue;
    }
    std::uint32_t crc = 0;
    const ChunkReader read = [&](std::uint8_t* buffer, std::size_t count) {
      const std::size_t n = std::fread(buffer, 1, count, input.get());
      crc = Crc32Update(crc, buffer, n);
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
    if (!report.sound) {
      problems.push_back(path + ": " + report.problem + " (--force takes it as it is)");
    } else if (IsInstaller(item) && !report.windowsProgram) {
      problems.push_back(path +
                         ": does not decode to a Windows program (--force takes it as it is)");
    }
  }
  if (!problems.empty()) {
    for (const std::string& p : problems) std::fprintf(stderr, "%s\n", p.c_str());
    return 1;
  }

  const std::string temp = out + ".kitpack-part";
  std::string error;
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
      r.read = [&kit](std::uint8_t* buffer, std::size_t count) -> std::size_t {
        if (!kit.file) {
          kit.file = std::make_unique<File>(kit.path, "rb");
          if (!kit.file->get()) throw KitReadError(SystemError(kit.path));
        }
        const std::size_t n = std::fread(buffer, 1, count, kit.file->get());
        if (n < count && std::ferror(kit.file->get())) {
          throw KitReadError(SystemError(kit.path));
        }
        kit.crc = Crc32Update(kit.crc, buffer, n);
        return n;
      };
      resources.push_back(std::move(r));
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
    WritePeWithResources(stub, resources, sink);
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
  std::error_code ec;
  if (error.empty()) {
    // A program, as a linker would leave it (this matters on POSIX only).
    fs::permissions(temp, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                    fs::perm_options::add, ec);
    fs::rename(temp, out, ec);
    if (!ec) return 0;
    error = out + ": " + ec.message();
  }
  fs::remove(temp, ec);
  return Fail(error);
}
