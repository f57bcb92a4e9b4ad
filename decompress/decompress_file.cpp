#include <cstring>

#include "buffered_io.h"
#include "compress.h"
#include "heap.h"

std::string InFileName;
std::string OutFileName;

using namespace compress_state;

namespace {

// Releases the two buffers and closes the two files on every way out:
// the input first, then the output, flushed to disk (outcomes ignored).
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
    if (InFile != kNoFile) HostFiles.Close(InFile);
    if (OutFile != kNoFile) {
      HostFiles.Flush(OutFile);
      HostFiles.Close(OutFile);
    }
    InFile = OutFile = kNoFile;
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
  Raise<ELzrw1Exception>("Lzrw1 : " + InFileName + " : NOT A COMPRESSED FILE !");
}

// Reads `count` bytes of the header directly from the input file.
void ReadHeaderPart(std::uint8_t* bytes, std::size_t count) {
  const auto asked = static_cast<std::int32_t>(count);
  CheckReadCount(HostFiles.Read(InFile, bytes, asked), asked);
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

int DecompressFile() {
  DecompressionResources resources;

  InFile = HostFiles.OpenRead(InFileName);
  if (InFile == kNoFile) {
    Raise<ELzrw1Exception>("Lzrw1 : Inputfile " + InFileName + " not found !");
  }
  OutFile = HostFiles.CreateTruncate(OutFileName);
  if (OutFile == kNoFile) {
    Raise<ELzrw1Exception>("Lzrw1 : Outputfile " + OutFileName + " can not be opened !");
  }

  try {
    compress_detail::UnpackBody(ReadHeader());
  } catch (...) {
    // No partial output stays behind: close without flushing, then delete.
    HostFiles.Close(OutFile);
    OutFile = kNoFile;
    HostFiles.Delete(OutFileName);
    throw;
  }
  return 1;
}
