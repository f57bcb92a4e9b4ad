// pack, unpack and check: the packer and the launcher's own decompressor
// behind kitpack's command line.
#include "pack_commands.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <new>
#include <span>
#include <vector>

#include "cli.h"
#include "compress.h"
#include "decode_check.h"
#include "host_files.h"
#include "lzh.h"
#include "progress.h"

namespace {

// The size a compressed file declares, or -1.
std::int64_t DeclaredSize(const std::string& path) {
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

}  // namespace

int Pack(const std::string& in, const std::string& out, const PackOptions& options) {
  File input(in, "rb");
  if (!input.get()) return Fail(SystemError(in));
  const std::int64_t expected = SizeOf(in);
  if (expected > kMaxPackInput) {
    return Fail(in + ": " + std::to_string(expected) +
                " bytes is more than 2147483647, the most this format can hold");
  }

  // Written under a temporary name and renamed at the end, so that a failed
  // pack leaves no OUT behind and an older OUT stays as it was.
  const std::string temp = out + ".kitpack-part";
  bool ok = false;
  std::string error;
  {
    File output(temp, "wb");
    if (!output.get()) return Fail(SystemError(temp));
    Progress progress("packing", expected);
    try {
      // The size is known at the end; the header is written again then.
      const CompressedHeaderBytes placeholder = EncodeCompressedHeader(0);
      bool writeFailed = std::fwrite(placeholder.data(), 1, placeholder.size(), output.get()) !=
                         placeholder.size();
      const std::int64_t size =
          PackLzhBody([&](std::uint8_t* buffer,
                          std::size_t count) { return std::fread(buffer, 1, count, input.get()); },
                      [&](const std::uint8_t* bytes, std::size_t count) {
                        if (!writeFailed && std::fwrite(bytes, 1, count, output.get()) != count) {
                          writeFailed = true;
                        }
                      },
                      options, [&](std::int64_t done) { progress.Update(done); });
      if (std::ferror(input.get())) {
        error = SystemError(in);
      } else {
        const CompressedHeaderBytes header =
            EncodeCompressedHeader(static_cast<std::int32_t>(size));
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
  std::error_code ec;
  if (ok) {
    std::filesystem::rename(temp, out, ec);
    if (!ec) return 0;
    error = out + ": " + ec.message();
  }
  std::filesystem::remove(temp, ec);
  return Fail(error);
}

int Unpack(const std::string& in, const std::string& out) {
  InFileName = in;
  OutFileName = out;
  // The launcher forces the installer it writes to disk before starting it;
  // a tool's output need not wait for the disk (no more than gzip -d's).
  // The decompressor ignores the flush's result anyway.
  HostFiles.Flush = [](HostFile) { return true; };
  Progress progress("unpacking", DeclaredSize(in));
  unpackProgress = &progress;
  DecompressProgress = [](std::int64_t written) { unpackProgress->Update(written); };
  try {
    DecompressFile();
  } catch (const Exception& e) {
    return Fail(e.Message());
  } catch (const std::bad_alloc&) {
    return Fail("kitpack: out of memory");
  }
  return 0;
}

// The header, then the body into a sink that only counts.
int Check(const std::string& path) {
  File input(path, "rb");
  if (!input.get()) return Fail(SystemError(path));
  Progress progress("checking", DeclaredSize(path));
  const DecodeReport report =
      DecodeCompressed([&](std::uint8_t* buffer,
                           std::size_t count) { return std::fread(buffer, 1, count, input.get()); },
                       &progress);
  if (std::ferror(input.get())) return Fail(SystemError(path));
  if (!report.sound) return Fail(path + ": " + report.problem);
  std::printf("%s: OK, %lld bytes from %lld\n", path.c_str(), static_cast<long long>(report.size),
              static_cast<long long>(report.stored));
  return 0;
}
