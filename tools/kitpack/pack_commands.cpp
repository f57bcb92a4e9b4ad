// pack, unpack and check: the packer and the launcher's own decompressor
// behind kitpack's command line.
#include "pack_commands.h"

#include <cstdint>
#include <cstdio>
#include <new>
#include <span>
#include <vector>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#endif

#include "cli.h"
#include "compress.h"
#include "console.h"
#include "decode_check.h"
#include "host_files.h"
#include "interrupt.h"
#include "lzh.h"
#include "progress.h"

namespace {

// The size a compressed file declares, or -1. Only a regular file is
// looked into: from a pipe, the bytes read here would be lost to the decode.
std::int64_t DeclaredSize(const std::string& path) {
  if (Inspect(path).kind != PathKind::File) return -1;
  File input(path, "rb");
  CompressedHeaderBytes header{};
  std::int32_t size = 0;
  if (!input.get() || std::fread(header.data(), 1, header.size(), input.get()) != header.size() ||
      ParseCompressedHeader(header, size) != HeaderVerdict::Sound) {
    return -1;
  }
  return size;
}

Progress* unpackProgress = nullptr;

#ifdef _WIN32
// The decompressor's file routines with the names turned into UTF-16 for the
// W functions (the launcher's own take the ANSI code page). The output is
// shared for deletion, so that Ctrl-C can remove it while it is open.
HostFile WideOpenRead(const std::string& path) {
  const HANDLE h = CreateFileW(NativePath(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  return h == INVALID_HANDLE_VALUE ? kNoFile : reinterpret_cast<HostFile>(h);
}
HostFile WideCreateTruncate(const std::string& path) {
  const HANDLE h =
      CreateFileW(NativePath(path).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_DELETE,
                  nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  return h == INVALID_HANDLE_VALUE ? kNoFile : reinterpret_cast<HostFile>(h);
}
bool WideDelete(const std::string& path) {
  return DeleteFileW(NativePath(path).c_str()) != 0;
}
#endif

// `text` with every `from` in it replaced by `to`.
std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

}  // namespace

int Pack(const std::string& in, const std::string& out, const PackOptions& options) {
  if (const std::string problem = InputProblem(in); !problem.empty()) return Fail(problem);
  if (const std::string problem = OutputProblem(out, {in}); !problem.empty()) return Fail(problem);
  File input(in, "rb");
  if (!input.get()) return Fail(SystemError(in));
  const std::int64_t expected = SizeOf(in);
  if (expected > kMaxPackInput) {
    return Fail(in + ": " + std::to_string(expected) +
                " bytes is more than 2147483647, the most this format can hold");
  }

  // Written under a temporary name and renamed at the end, so that a failed
  // pack leaves no OUT behind and an older OUT stays as it was.
  const std::string temp = TemporaryNameOf(out);
  const RemovedOnInterrupt guard(temp);
  bool ok = false;
  std::string error;
  std::int64_t packedSize = 0, inputSize = 0;
  {
    File output(temp, "wb");
    if (!output.get()) return Fail(SystemError(temp));
    Progress progress("packing", expected);
    try {
      // The size is known at the end; the header is written again then.
      const CompressedHeaderBytes placeholder = EncodeCompressedHeader(0);
      bool writeFailed = std::fwrite(placeholder.data(), 1, placeholder.size(), output.get()) !=
                         placeholder.size();
      packedSize = static_cast<std::int64_t>(placeholder.size());
      inputSize =
          PackLzhBody([&](std::uint8_t* buffer,
                          std::size_t count) { return std::fread(buffer, 1, count, input.get()); },
                      [&](const std::uint8_t* bytes, std::size_t count) {
                        packedSize += static_cast<std::int64_t>(count);
                        if (!writeFailed && std::fwrite(bytes, 1, count, output.get()) != count) {
                          writeFailed = true;
                        }
                      },
                      options, [&](std::int64_t done) { progress.Update(done); });
      if (std::ferror(input.get())) {
        error = SystemError(in);
      } else {
        const CompressedHeaderBytes header =
            EncodeCompressedHeader(static_cast<std::int32_t>(inputSize));
        writeFailed = writeFailed || std::fseek(output.get(), 0, SEEK_SET) != 0 ||
                      std::fwrite(header.data(), 1, header.size(), output.get()) != header.size();
        writeFailed = !output.Close() || writeFailed;
        if (writeFailed) error = SystemError(out);
        ok = !writeFailed;
      }
    } catch (const PackError& e) {
      error = in + ": " + e.what();
    } catch (const std::bad_alloc&) {
      error = "kitpack: out of memory";
    }
  }
  if (ok) {
    if (RenameFile(temp, out)) {
      PrintLine(out + ": " + std::to_string(packedSize) + " bytes, " + in + " (" +
                std::to_string(inputSize) + " bytes) packed");
      return 0;
    }
    error = SystemError(out);
  }
  RemoveFile(temp);
  return Fail(error);
}

int Unpack(const std::string& in, const std::string& out) {
  // A missing input is the decompressor's to report, in its own words.
  if (Inspect(in).kind == PathKind::File) {
    if (const std::string problem = OutputProblem(out, {in}); !problem.empty()) {
      return Fail(problem);
    }
  }
  const std::string temp = TemporaryNameOf(out);
  InFileName = in;
  OutFileName = temp;
#ifdef _WIN32
  HostFiles.OpenRead = WideOpenRead;
  HostFiles.CreateTruncate = WideCreateTruncate;
  HostFiles.Delete = WideDelete;
#endif
  // The launcher forces the installer it writes to disk before starting it;
  // a tool's output need not wait for the disk (no more than gzip -d's).
  // The decompressor ignores the flush's result anyway.
  HostFiles.Flush = [](HostFile) { return true; };
  Progress progress("unpacking", DeclaredSize(in));
  unpackProgress = &progress;
  DecompressProgress = [](std::int64_t written) { unpackProgress->Update(written); };
  const RemovedOnInterrupt guard(temp);
  try {
    DecompressFile();
  } catch (const Exception& e) {
    progress.Finish();
    // The decompressor removed what it wrote; the user asked for OUT.
    RemoveFile(temp);
    return Fail(Replaced(e.Message(), temp, out));
  } catch (const std::bad_alloc&) {
    progress.Finish();
    RemoveFile(temp);
    return Fail("kitpack: out of memory");
  }
  progress.Finish();
  if (!RenameFile(temp, out)) {
    const std::string error = SystemError(out);
    RemoveFile(temp);
    return Fail(error);
  }
  return 0;
}

// The header, then the body into a sink that only counts.
int Check(const std::string& path) {
  if (const std::string problem = InputProblem(path); !problem.empty()) return Fail(problem);
  File input(path, "rb");
  if (!input.get()) return Fail(SystemError(path));
  Progress progress("checking", DeclaredSize(path));
  const DecodeReport report =
      DecodeCompressed([&](std::uint8_t* buffer,
                           std::size_t count) { return std::fread(buffer, 1, count, input.get()); },
                       &progress);
  progress.Finish();
  if (std::ferror(input.get())) return Fail(SystemError(path));
  if (!report.sound) return Fail(path + ": " + report.problem);
  PrintLine(path + ": OK, " + std::to_string(report.size) + " bytes from " +
            std::to_string(report.stored));
  return 0;
}
