// kitpack: packs files into the kit's compressed format and checks them.
//
//   kitpack pack IN OUT     writes "!HZL", the size, and an LZHUF body of IN
//   kitpack unpack IN OUT   decodes with the launcher's own decompressor
//   kitpack check FILE...   decodes each FILE without writing anything
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN  // leaves out the RPC headers and their global `byte`
#include <windows.h>
#else
#include <unistd.h>
#endif

#include "compress.h"
#include "host_files.h"
#include "lzh.h"
#include "lzh_packer.h"

namespace {

constexpr const char* kUsage =
    "Usage: kitpack pack [--greedy] IN OUT\n"
    "       kitpack unpack IN OUT\n"
    "       kitpack check FILE...\n"
    "       kitpack --help | --version\n"
    "\n"
    "Packs files into the compressed format of a Setup_Quarvel kit (\"!HZL\",\n"
    "the size, an LZHUF body) and restores or checks such files.\n"
    "\n"
    "  pack     write IN packed to OUT; OUT appears only when packing succeeded\n"
    "           --greedy  take the longest match in the window at every position\n"
    "                     (faster, larger)\n"
    "  unpack   decode IN to OUT with the launcher's decompressor; on failure\n"
    "           OUT does not remain\n"
    "  check    decode each FILE in memory and report its size, or what is wrong\n"
    "\n"
    "Exit status: 0 success, 1 failure, 2 wrong usage.\n";

constexpr std::int64_t kProgressThreshold = 4 << 20;  // show progress from 4 MiB on

int UsageError(const std::string& what) {
  std::fprintf(stderr, "kitpack: %s\nTry 'kitpack --help'.\n", what.c_str());
  return 2;
}

int Fail(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  return 1;
}

std::string SystemError(const std::string& path) {
  return path + ": " + std::strerror(errno);
}

// Whether stderr is a terminal someone watches. On Windows that is a console:
// the C library's _isatty() also says yes for NUL and other character
// devices, and progress written there costs much time for nothing.
bool StderrIsTerminal() {
#ifdef _WIN32
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
#else
  return isatty(STDERR_FILENO) != 0;
#endif
}

// Progress on stderr, only on a terminal and only for long work; the line is
// drawn again only when the percentage changes.
class Progress {
 public:
  Progress(const char* verb, std::int64_t total)
      : verb_(verb), total_(total), shown_(total >= kProgressThreshold && StderrIsTerminal()) {}
  ~Progress() {
    // Blanks over the line rather than an escape sequence, which older
    // Windows consoles print as it is.
    if (shown_ && width_ > 0) std::fprintf(stderr, "\r%*s\r", width_, "");
  }
  void Update(std::int64_t done) {
    if (!shown_) return;
    const int percent = total_ > 0 ? static_cast<int>(done * 100 / total_) : 100;
    if (percent == percent_) return;
    percent_ = percent;
    width_ = std::fprintf(stderr, "\r%s: %3d%% (%.1f of %.1f MB)", verb_, percent,
                          static_cast<double>(done) / 1e6, static_cast<double>(total_) / 1e6) -
             1;
    std::fflush(stderr);
  }

 private:
  const char* verb_;
  std::int64_t total_;
  bool shown_;
  int percent_ = -1;  // the percentage on the line, or -1 before the first
  int width_ = 0;     // characters on the line
};

class File {
 public:
  File(const std::string& path, const char* mode) : f_(std::fopen(path.c_str(), mode)) {}
  ~File() {
    if (f_) std::fclose(f_);
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  std::FILE* get() const { return f_; }
  bool Close() {
    std::FILE* f = f_;
    f_ = nullptr;
    return std::fclose(f) == 0;
  }

 private:
  std::FILE* f_;
};

std::int64_t SizeOf(const std::string& path) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  return ec ? -1 : static_cast<std::int64_t>(size);
}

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

// Decodes one compressed file in memory: the header, then the body into a
// sink that only counts.
int Check(const std::string& path) {
  File input(path, "rb");
  if (!input.get()) return Fail(SystemError(path));
  CompressedHeaderBytes header{};
  const std::size_t got = std::fread(header.data(), 1, header.size(), input.get());
  std::int32_t size = 0;
  switch (ParseCompressedHeader(std::span(header).first(got), size)) {
    case HeaderVerdict::Sound:
      break;
    case HeaderVerdict::NegativeSize:
      return Fail(path + ": not a compressed file (negative size)");
    case HeaderVerdict::NoSignature:
    case HeaderVerdict::Incomplete:
      return Fail(path + ": not a compressed file");
  }

  std::vector<std::uint8_t> buffer(IoBufferSize);
  std::size_t pos = 0, len = 0;
  std::int64_t bodyBytes = 0;
  auto source = [&](std::uint8_t& byte) {
    if (pos == len) {
      len = std::fread(buffer.data(), 1, buffer.size(), input.get());
      pos = 0;
      bodyBytes += static_cast<std::int64_t>(len);
      if (len == 0) return false;
    }
    byte = buffer[pos++];
    return true;
  };
  std::int64_t produced = 0;
  Progress progress("checking", size);
  auto sink = [&](std::uint8_t) {
    if ((++produced & 0xFFFFF) == 0) progress.Update(produced);
  };
  try {
    UnpackStreamWith(size, source, sink);
  } catch (const Exception& e) {
    return Fail(path + ": " + e.Message());
  }
  if (std::ferror(input.get())) return Fail(SystemError(path));
  std::printf("%s: OK, %lld bytes from %lld\n", path.c_str(), static_cast<long long>(size),
              static_cast<long long>(bodyBytes + 8));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return UsageError("no command given");
  const std::string command = args[0];
  if (command == "--help" || command == "-h") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (command == "--version") {
    std::puts("kitpack 1.0.0.13");
    return 0;
  }
  if (command == "pack") {
    PackOptions options;
    std::vector<std::string> files;
    for (std::size_t i = 1; i < args.size(); ++i) {
      if (args[i] == "--greedy") {
        options.parse = PackParse::Greedy;
        options.maxChain = kUnlimitedChain;
      } else if (args[i].size() > 1 && args[i][0] == '-') {
        return UsageError("unknown option '" + args[i] + "'");
      } else {
        files.push_back(args[i]);
      }
    }
    if (files.size() != 2) return UsageError("pack takes IN and OUT");
    return Pack(files[0], files[1], options);
  }
  if (command == "unpack") {
    if (args.size() != 3) return UsageError("unpack takes IN and OUT");
    return Unpack(args[1], args[2]);
  }
  if (command == "check") {
    if (args.size() < 2) return UsageError("check takes one FILE or more");
    int status = 0;
    for (std::size_t i = 1; i < args.size(); ++i) status = std::max(status, Check(args[i]));
    return status;
  }
  return UsageError("unknown command '" + command + "'");
}
