#include <cstring>

#include "buffered_io.h"
#include "compress.h"
#include "heap.h"

using namespace compress_state;

namespace {

// Releases the two buffers and closes the input on every way out (outcome
// ignored). The output is not its business: DecompressFile() flushes and
// closes it, checked, when the decode succeeded, and closes it at once when
// it failed.
class DecompressionResources {
 public:
  DecompressionResources() {
    InBuf = static_cast<std::uint8_t*>(Heap.GetMem(IoBufferSize));
    OutBuf = InBuf ? static_cast<std::uint8_t*>(Heap.GetMem(IoBufferSize)) : nullptr;
    if (!OutBuf) {
      ReleaseBuffers();
      Raise<ELzrw1Exception>("Lzrw1 : no memory for I/O Buffers !!");
    }
    InFile = OutFile = kNoFile;
  }
  ~DecompressionResources() {
    if (InFile != kNoFile) Files.Close(InFile);
    InFile = kNoFile;
    ReleaseBuffers();
  }
  DecompressionResources(const DecompressionResources&) = delete;
  DecompressionResources& operator=(const DecompressionResources&) = delete;

 private:
  static void ReleaseBuffers() {
    Heap.FreeMem(InBuf);
    Heap.FreeMem(OutBuf);
    InBuf = OutBuf = nullptr;
  }
};

[[noreturn]] void RaiseNotCompressed() {
  Raise<ELzrw1Exception>(lzrw1_text::NotCompressed(InFileName));
}

// Reads `count` bytes of the header directly from the input file, or from
// the block in memory: a block that ends early moves fewer, as a short file.
void ReadHeaderPart(std::uint8_t* bytes, std::size_t count) {
  const auto asked = static_cast<std::int32_t>(count);
  if (DecompressFromBytes) {
    const std::size_t left = DecompressInputBytes.size() - InBytesAt;
    const std::size_t moved = left < count ? left : count;
    std::memcpy(bytes, DecompressInputBytes.data() + InBytesAt, moved);
    InBytesAt += static_cast<std::uint32_t>(moved);
    CheckReadCount(static_cast<std::int32_t>(moved), asked);
    return;
  }
  CheckReadCount(Files.Read(InFile, bytes, asked), asked);
}

// Opens the input as `open` does, unless it is in memory: true when it is
// there to be read.
bool OpenInput(HostFile (*open)(const std::string&)) {
  InBytesAt = 0;
  if (DecompressFromBytes) return true;
  InFile = open(InFileName);
  return InFile != kNoFile;
}

// The header, in two reads: the signature, and only when it is there, the
// size. Raises the read error or "NOT A COMPRESSED FILE".
std::int32_t ReadHeader() {
  CompressedHeaderBytes header{};
  std::int32_t size = 0;
  ReadHeaderPart(header.data(), CompressedSignatureSize);
  if (ParseCompressedHeader(std::span(header).first(CompressedSignatureSize), size) ==
      HeaderVerdict::NoSignature) {
    RaiseNotCompressed();
  }
  ReadHeaderPart(header.data() + CompressedSignatureSize,
                 CompressedHeaderSize - CompressedSignatureSize);
  if (ParseCompressedHeader(header, size) != HeaderVerdict::Sound) RaiseNotCompressed();
  return size;
}

}  // namespace

int DecompressFile(const HostFileOps& files) {
  Files = files;
  DecompressionResources resources;

  if (!OpenInput(Files.OpenRead)) {
    Raise<ELzrw1Exception>(lzrw1_text::InputNotFound(InFileName));
  }
  OutFile = Files.CreateTruncate(OutFileName);
  if (OutFile == kNoFile) {
    Raise<ELzrw1Exception>(lzrw1_text::OutputNotOpened(OutFileName));
  }

  try {
    compress_detail::UnpackBody(ReadHeader());
    // What the disk did not take is a write error like any other: a
    // program that may not be whole is never left to be started.
    const bool flushed = Files.Flush(OutFile);
    const HostFile out = OutFile;
    OutFile = kNoFile;
    const bool closed = Files.Close(out);
    CheckWriteCount(flushed && closed ? 1 : 0, 1);
  } catch (...) {
    // No partial output stays behind: close without flushing, then delete.
    if (OutFile != kNoFile) Files.Close(OutFile);
    OutFile = kNoFile;
    Files.Delete(OutFileName);
    throw;
  }
  return 1;
}

namespace {

// Closes what the comparison opened and releases its buffers, on every way
// out; outcomes ignored, nothing was written.
class ComparisonResources {
 public:
  ComparisonResources() {
    InFile = kNoFile;
    InBuf = OutBuf = CompareBuf = nullptr;
  }
  ~ComparisonResources() {
    if (InFile != kNoFile) Files.Close(InFile);
    Files.Close(OutFile);
    InFile = OutFile = kNoFile;
    Heap.FreeMem(InBuf);
    Heap.FreeMem(OutBuf);
    Heap.FreeMem(CompareBuf);
    InBuf = OutBuf = CompareBuf = nullptr;
  }
  ComparisonResources(const ComparisonResources&) = delete;
  ComparisonResources& operator=(const ComparisonResources&) = delete;
};

}  // namespace

bool DecodedOutputIsCurrent(const HostFileOps& files) {
  Files = files;
  OutFile = Files.OpenShared(OutFileName);
  if (OutFile == kNoFile) return false;
  const ComparisonResources resources;
  try {
    // Shared too: an installer that runs may be reading its kit.
    if (!OpenInput(Files.OpenShared)) return false;
    // The size in the header rules a file of another size out unread.
    const std::int32_t size = ReadHeader();
    if (Files.Size(OutFile) != size) return false;
    InBuf = static_cast<std::uint8_t*>(Heap.GetMem(IoBufferSize));
    OutBuf = static_cast<std::uint8_t*>(Heap.GetMem(IoBufferSize));
    CompareBuf = static_cast<std::uint8_t*>(Heap.GetMem(IoBufferSize));
    if (!InBuf || !OutBuf || !CompareBuf) return false;
    compress_detail::UnpackBody(size);
    return true;
  } catch (...) {
    // Other bytes (OutputDiffers), or a failure, which the decode anew
    // meets again and raises.
  }
  return false;
}
