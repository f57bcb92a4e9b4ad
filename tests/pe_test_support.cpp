// Shared helpers of the PE layer's tests (see pe_test_support.h).
#include "pe_test_support.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>

namespace {

// Formats as upper-case hex with no leading zeros and no prefix, the form the listing lines use;
// 255 gives "FF" and 0 gives "0".
std::string Hex(std::uint64_t v) {
  char text[24];
  std::snprintf(text, sizeof text, "%llX", static_cast<unsigned long long>(v));
  return text;
}

// Wraps a string in single quotes for the shell, turning each quote inside into '\'' (close,
// escaped quote, reopen), so it's becomes 'it'\''s'.
std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Empty lines are dropped, so a trailing newline or a blank line adds no entry.
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

}  // namespace

std::string FixturePath(const std::string& layout) {
  const std::string dir = PE_FIXTURE_DIR;
  // The layout is joined into the name, so "plain" gives <dir>/probe_plain.exe; the folder is
  // empty when no fixtures were built.
  return dir.empty() ? "" : dir + "/probe_" + layout + ".exe";
}

bool HaveFixtures() {
  return !std::string(PE_FIXTURE_DIR).empty();
}

std::FILE* OpenPeFile(const std::string& path) {
  return std::fopen(path.c_str(), "rb");
}

// The stream and the name go to the file source, which decides what a path that cannot be opened
// yields.
Bytes ReadPeStubFile(const std::string& path) {
  PeFileSource source(OpenPeFile(path), path);
  return ReadPeStub(source, path);
}

// Reads the whole file, and gives nullopt only when the file cannot be opened.
std::optional<Bytes> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return Bytes{std::istreambuf_iterator<char>(in), {}};
}

void WriteBytes(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  // A fatal gtest assertion ends only this helper; the failure is recorded and the calling test
  // goes on.
  ASSERT_TRUE(out.good()) << path;
}

// This is 64-bit FNV-1a: it starts from the offset basis, then XORs in each byte and multiplies by
// the FNV prime. An empty range gives the basis.
std::uint64_t Fnv1a64(const std::uint8_t* data, std::size_t size) {
  std::uint64_t h = 0xCBF29CE484222325ull;
  for (std::size_t i = 0; i < size; ++i) h = (h ^ data[i]) * 0x100000001B3ull;
  return h;
}

std::vector<std::string> OurListing(const Bytes& file) {
  PeMemorySource source(file);
  const PeImage image = ReadPeImage(source);
  std::vector<std::string> out;
  out.push_back("image " + Hex(image.sizeOfImage) + " " + Hex(image.sizeOfInitializedData));
  // The checksum is computed again with the stored field at checksumOffset left out, and the last
  // field is 1 only when the two agree.
  const std::uint32_t computed = ComputePeChecksum(source, image.checksumOffset);
  out.push_back("checksum " + Hex(image.checksum) + " " + Hex(computed) + " " +
                (image.checksum == computed ? "1" : "0"));
  for (const PeSection& s : image.sections) {
    out.push_back("section " + s.name + " " + Hex(s.virtualAddress) + " " + Hex(s.virtualSize) +
                  " " + Hex(s.rawOffset) + " " + Hex(s.rawSize) + " " + Hex(s.characteristics));
  }
  for (std::size_t i = 0; i < image.directoryCount; ++i) {
    const PeDataDirectory& d = image.directories[i];
    // Empty directories get no line.
    if (!d.Empty())
      out.push_back("directory " + std::to_string(i) + " " + Hex(d.address) + " " + Hex(d.size));
  }
  for (const PeResourceLeaf& leaf : ReadPeResources(source, image)) {
    // This is the same FNV-1a as Fnv1a64, fed chunk by chunk as ReadPeResourceData streams the
    // data, so a resource never has to be whole in memory.
    std::uint64_t hash = 0xCBF29CE484222325ull;
    ReadPeResourceData(source, leaf, [&](const std::uint8_t* p, std::size_t n) {
      for (std::size_t i = 0; i < n; ++i) hash = (hash ^ p[i]) * 0x100000001B3ull;
    });
    char h[20];
    // Unlike Hex, the hash is zero-padded to 16 digits.
    std::snprintf(h, sizeof h, "%016llX", static_cast<unsigned long long>(hash));
    out.push_back("resource " + leaf.type.ToString() + " " + leaf.name.ToString() + " " +
                  Hex(leaf.language) + " " + Hex(leaf.size) + " " + Hex(leaf.codePage) + " " + h);
  }
  return out;
}

std::vector<std::string> SecondOpinion(const std::string& path) {
  // stderr is merged into the output so that a Python error shows in the failure message. A
  // failure is nonfatal and yields an empty listing.
  const CommandResult r =
      RunCommand("/usr/bin/python3 " + Quote(PE_SECOND_OPINION) + " " + Quote(path) + " 2>&1");
  EXPECT_EQ(r.status, 0) << "pefile's second opinion failed:\n" << r.output;
  return r.status == 0 ? SplitLines(r.output) : std::vector<std::string>{};
}

std::vector<std::string> LinesOf(const std::vector<std::string>& listing, const std::string& kind) {
  std::vector<std::string> lines;
  for (const std::string& line : listing) {
    // This is a starts-with test: rfind from position 0 can only match at 0.
    if (line.rfind(kind, 0) == 0) lines.push_back(line);
  }
  return lines;
}

CommandResult RunCommand(const std::string& command) {
  CommandResult result;
  // popen reads only the command's stdout, so callers redirect stderr inside the command string.
  std::FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return result;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
    result.output.append(buffer, n);
  const int status = pclose(pipe);
  // status stays -1 when popen or pclose fails or when the command was killed by a signal;
  // otherwise it is the exit code.
  if (status != -1 && WIFEXITED(status)) result.status = WEXITSTATUS(status);
  return result;
}

std::string WineUnavailable() {
  if (std::string(PE_WINE).empty()) return "wine is not installed";
  // PE_WINE32_BLOCKED is run as a command, and an exit status of 0 means 32-bit programs cannot
  // start here.
  if (RunCommand(std::string(PE_WINE32_BLOCKED) + " 2>/dev/null").status == 0) {
    return "this machine's kernel does not start 32-bit programs";
  }
  return "";
}

CommandResult RunUnderWine(const std::string& exe, const std::vector<std::string>& arguments) {
  // A prefix of its own keeps the host's Wine setup out of the run. WINEDEBUG=-all quiets Wine's
  // logging, DISPLAY is left empty, and timeout stops a hung probe after 600 seconds.
  std::string command = "WINEPREFIX=" + Quote(PE_WINE_PREFIX) +
                        " WINEDEBUG=-all DISPLAY= timeout 600 " + Quote(PE_WINE) + " " + Quote(exe);
  for (const std::string& a : arguments) command.append(" ").append(Quote(a));
  // stderr is dropped so that output holds only the probe's stdout, which the tests compare byte
  // for byte.
  return RunCommand(command + " 2>/dev/null");
}

PeNewResource FromBytes(PeResourceName type, PeResourceName name, std::uint16_t language,
                        const Bytes& bytes, std::size_t chunk) {
  PeNewResource r;
  r.type = std::move(type);
  r.name = std::move(name);
  r.language = language;
  r.size = bytes.size();
  // The position is shared by every copy of the read function, so a resource made here can be read
  // through only once across all copies. A second write needs a fresh FromBytes.
  auto position = std::make_shared<std::size_t>(0);
  r.read = [&bytes, position, chunk](std::uint8_t* buffer, std::size_t count) {
    // Each call gives the smallest of count, chunk and what is left of bytes. With 10 bytes and a
    // chunk of 3, the calls give 3, 3, 3, 1, then 0 at the end.
    const std::size_t n = std::min({count, chunk, bytes.size() - *position});
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(*position), n, buffer);
    *position += n;
    return n;
  };
  return r;
}

Bytes WriteToMemory(const Bytes& stub, const std::vector<PeNewResource>& resources,
                    const PeWriteOptions& options) {
  PeMemorySink sink;
  WritePeWithResources(stub, resources, sink, options);
  return sink.bytes;
}

std::vector<PeResourceLeaf> LeavesOf(const Bytes& file) {
  PeMemorySource source(file);
  return ReadPeResources(source, ReadPeImage(source));
}

Bytes DataOf(const Bytes& file, const PeResourceLeaf& leaf) {
  PeMemorySource source(file);
  Bytes data;
  // The chunks delivered by ReadPeResourceData are appended in order into one buffer.
  ReadPeResourceData(source, leaf, [&](const std::uint8_t* p, std::size_t n) {
    data.insert(data.end(), p, p + n);
  });
  return data;
}
