// pack, unpack and check: the packer and the launcher's own decoder behind
// kitpack's command line, on kitpack's own files (host_fs.h).
#include "pack_commands.h"

#include <cstdint>
#include <cstdio>
#include <new>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli.h"
#include "compress.h"
#include "console.h"
#include "decode_check.h"
#include "lzh.h"
#include "part_file.h"
#include "progress.h"

namespace {

// The size a compressed file declares, or -1. Only a regular file is
// looked into: from a pipe, the bytes read here would be lost to the decode.
std::int64_t DeclaredSize(const std::string& path) {
  if (Inspect(path).kind != PathKind::File) return -1;
  File input(path);
  CompressedHeaderBytes header{};
  std::int32_t size = 0;
  if (!input.get() || std::fread(header.data(), 1, header.size(), input.get()) != header.size() ||
      ParseCompressedHeader(header, size) != HeaderVerdict::Sound) {
    return -1;
  }
  return size;
}

// A failure of unpack, in the words of the launcher's decompressor
// (lzrw1_text in compress.h), which users and scripts know from it.
struct UnpackError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Reads `count` bytes of the header, all or an error.
void ReadHeaderPart(std::FILE* input, const std::string& in, std::uint8_t* bytes,
                    std::size_t count) {
  if (std::fread(bytes, 1, count, input) != count) {
    throw UnpackError(lzrw1_text::HeaderReadError(in));
  }
}

// The header as the decompressor reads it: the signature, and only when it
// is there, the size.
std::int32_t ReadHeader(std::FILE* input, const std::string& in) {
  CompressedHeaderBytes header{};
  std::int32_t size = 0;
  ReadHeaderPart(input, in, header.data(), CompressedSignatureSize);
  if (ParseCompressedHeader(std::span(header).first(CompressedSignatureSize), size) ==
      HeaderVerdict::NoSignature) {
    throw UnpackError(lzrw1_text::NotCompressed(in));
  }
  ReadHeaderPart(input, in, header.data() + CompressedSignatureSize,
                 CompressedHeaderSize - CompressedSignatureSize);
  if (ParseCompressedHeader(header, size) != HeaderVerdict::Sound) {
    throw UnpackError(lzrw1_text::NotCompressed(in));
  }
  return size;
}

}  // namespace

int Pack(const std::string& in, const std::string& out, const PackOptions& options) {
  if (const std::string problem = InputProblem(in); !problem.empty()) return Fail(problem);
  if (const std::string problem = OutputProblem(out, {in}); !problem.empty()) return Fail(problem);
  File input(in);
  if (!input.get()) return Fail(SystemError(in));
  const std::int64_t expected = SizeOf(in);
  if (expected > kMaxPackInput) {
    return Fail(in + ": " + std::to_string(expected) +
                " bytes is more than 2147483647, the most this format can hold");
  }

  PartFile output(out);
  if (!output.Create()) return Fail(SystemError(output.PartName()));
  Progress progress("packing", expected);
  // The progress line blanked before any message.
  const auto failed = [&](const std::string& message) {
    progress.Finish();
    return Fail(message);
  };
  std::int64_t packedSize = 0, inputSize = 0;
  try {
    // The size is known at the end; the header is written again then.
    const CompressedHeaderBytes placeholder = EncodeCompressedHeader(0);
    bool writeFailed =
        std::fwrite(placeholder.data(), 1, placeholder.size(), output.get()) != placeholder.size();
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
    if (std::ferror(input.get())) return failed(SystemError(in));
    const CompressedHeaderBytes header =
        EncodeCompressedHeader(static_cast<std::int32_t>(inputSize));
    writeFailed = writeFailed || std::fseek(output.get(), 0, SEEK_SET) != 0 ||
                  std::fwrite(header.data(), 1, header.size(), output.get()) != header.size();
    writeFailed = !output.Close() || writeFailed;
    if (writeFailed) return failed(SystemError(out));
  } catch (const PackError& e) {
    return failed(in + ": " + e.what());
  } catch (const std::bad_alloc&) {
    return failed("kitpack: out of memory");
  }
  progress.Finish();
  if (!output.Commit()) return Fail(SystemError(out));
  PrintLine(out + ": " + std::to_string(packedSize) + " bytes, " + in + " (" +
            std::to_string(inputSize) + " bytes) packed");
  return 0;
}

// The launcher's decoder over kitpack's own files: the input read and the
// output written by the names as typed (host_fs.h), the output through a
// PartFile like every other.
int Unpack(const std::string& in, const std::string& out) {
  const PathKind kind = Inspect(in).kind;
  // A missing input is the decompressor's to report, in its own words.
  if (kind == PathKind::File) {
    if (const std::string problem = OutputProblem(out, {in}); !problem.empty()) {
      return Fail(problem);
    }
  }
  // As the decompressor, unpack takes no folder for a file.
  if (kind == PathKind::Folder) return Fail(lzrw1_text::InputNotFound(in));
  File input(in);
  if (!input.get()) return Fail(lzrw1_text::InputNotFound(in));
  PartFile output(out);
  if (!output.Create()) return Fail(lzrw1_text::OutputNotOpened(out));
  // A tool's output is not forced to the disk before kitpack ends (no more
  // than gzip -d's); the launcher does that for the installer it starts.
  Progress progress("unpacking", DeclaredSize(in));
  // The progress line blanked before any message.
  const auto failed = [&](const std::string& message) {
    progress.Finish();
    return Fail(message);
  };
  try {
    const std::int32_t size = ReadHeader(input.get(), in);
    DecodeBody(
        size,
        [&](std::uint8_t* buffer, std::size_t count) {
          const std::size_t n = std::fread(buffer, 1, count, input.get());
          if (n < count && std::ferror(input.get())) {
            throw UnpackError(lzrw1_text::ReadError(in));
          }
          return n;
        },
        [&](const std::uint8_t* bytes, std::size_t count) {
          if (std::fwrite(bytes, 1, count, output.get()) != count) {
            throw UnpackError(lzrw1_text::WriteError(out));
          }
        },
        &progress);
    if (!output.Close()) return failed(lzrw1_text::WriteError(out));
  } catch (const UnpackError& e) {
    return failed(e.what());
  } catch (const Exception& e) {  // the decoder's, for a damaged body
    return failed(e.Message());
  } catch (const std::bad_alloc&) {
    return failed("kitpack: out of memory");
  }
  progress.Finish();
  if (!output.Commit()) return Fail(SystemError(out));
  return 0;
}

// The header, then the body into a sink that only counts.
int Check(const std::string& path) {
  if (const std::string problem = InputProblem(path); !problem.empty()) return Fail(problem);
  File input(path);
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
