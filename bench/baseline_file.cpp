// The baseline: the reference decoder over 32 KiB input and output buffers
// behind per-byte procedures, on the host's file routines (the same ones the
// product uses, so that only the decoding differs).
#include <cstdint>
#include <cstring>

#include "baseline_decoder.h"
#include "host_files.h"
#include "reference_lzhuf.h"

namespace baseline {
namespace {

// Each refill asks for a whole buffer. Each flush writes at most this many bytes.
constexpr std::int32_t kBufferSize = 32768;

// This state is shared by the four callbacks and Decompress(). Decompress() resets the positions
// and the failure flag before each decode, so only one decode can run at a time.
HostFile inFile = kNoFile;
HostFile outFile = kNoFile;
std::uint8_t inBuf[kBufferSize];
std::uint8_t outBuf[kBufferSize];
std::int32_t inLen = 0, inPos = 0, outPos = 0;
bool failed = false;

// Copies bytes out of inBuf and refills it from the file when it runs out. At the end of the file
// or on a read error it returns early with got below count. A negative read count also sets
// failed.
void ReadBytes(std::uint8_t* buf, std::uint16_t count, std::uint16_t& got) {
  got = 0;
  while (got < count) {
    if (inPos >= inLen) {
      inLen = HostFiles.Read(inFile, inBuf, kBufferSize);
      inPos = 0;
      if (inLen < 0) failed = true;
      if (inLen <= 0) return;
    }
    buf[got++] = inBuf[inPos++];
  }
}

// A count of zero is the final flush: it writes the outPos buffered bytes and leaves done
// untouched. Otherwise outBuf is written only when full, and done reports count even if that write
// fell short; a short write shows only in failed.
void WriteBytes(const std::uint8_t* buf, std::uint16_t count, std::uint16_t& done) {
  if (count == 0) {
    if (HostFiles.Write(outFile, outBuf, outPos) != outPos) failed = true;
    outPos = 0;
    return;
  }
  for (std::uint16_t i = 0; i < count; ++i) {
    if (outPos == kBufferSize) {
      if (HostFiles.Write(outFile, outBuf, outPos) != outPos) failed = true;
      outPos = 0;
    }
    outBuf[outPos++] = buf[i];
  }
  done = count;
}

// The lean callbacks over the same buffers.
int NextByte(void*) {
  // This is the same refill as ReadBytes(), but the end of the input or a read error returns -1.
  if (inPos >= inLen) {
    inLen = HostFiles.Read(inFile, inBuf, kBufferSize);
    inPos = 0;
    if (inLen < 0) failed = true;
    if (inLen <= 0) return -1;
  }
  return inBuf[inPos++];
}

void PutByte(void*, std::uint8_t byte) {
  // The last, partly filled buffer is written by the zero-count WriteBytes() call in Decompress(),
  // which serves both ways of calling.
  if (outPos == kBufferSize) {
    if (HostFiles.Write(outFile, outBuf, outPos) != outPos) failed = true;
    outPos = 0;
  }
  outBuf[outPos++] = byte;
}

using ReadProc = void (*)(std::uint8_t* buf, std::uint16_t count, std::uint16_t& got);
using WriteProc = void (*)(const std::uint8_t* buf, std::uint16_t count, std::uint16_t& done);
using ByteSource = int (*)(void* context);
using ByteSink = void (*)(void* context, std::uint8_t byte);

// The reference decoder's Io over the procedures, called through pointers
// for every byte: a buffer, a count and the count moved...
struct ProcIo {
  ReadProc read;
  WriteProc write;
  bool Next(std::uint8_t& byte) const {
    std::uint16_t got = 0;
    read(&byte, 1, got);
    return got == 1;
  }
  void Put(std::uint8_t byte) const {
    std::uint16_t done = 0;
    write(&byte, 1, done);
  }
};

// ...or the leanest callbacks: the next byte or -1, and one byte out.
struct LeanIo {
  ByteSource read;
  ByteSink write;
  void* context;
  bool Next(std::uint8_t& byte) const {
    const int v = read(context);
    if (v < 0) return false;
    byte = static_cast<std::uint8_t>(v);
    return true;
  }
  void Put(std::uint8_t byte) const { write(context, byte); }
};

bool Decompress(const std::string& in, const std::string& out, bool lean) {
  inFile = HostFiles.OpenRead(in);
  if (inFile == kNoFile) return false;
  outFile = HostFiles.CreateTruncate(out);
  bool ok = outFile != kNoFile;
  std::uint8_t header[8];
  // The header is read straight from the file before any buffered read, so the body begins with
  // the first refill. The four magic bytes come first, then the size in little-endian order: bytes
  // 10 27 00 00 give 0x2710, that is 10000.
  ok = ok && HostFiles.Read(inFile, header, 8) == 8 && std::memcmp(header, "!HZL", 4) == 0;
  if (ok) {
    const std::int32_t size =
        static_cast<std::int32_t>(std::uint32_t{header[4]} | std::uint32_t{header[5]} << 8 |
                                  std::uint32_t{header[6]} << 16 | std::uint32_t{header[7]} << 24);
    inLen = inPos = outPos = 0;
    failed = false;
    if (lean) {
      LeanIo io{NextByte, PutByte, nullptr};
      reference::Unpacker<LeanIo>(io).Run(size);
    } else {
      ProcIo io{ReadBytes, WriteBytes};
      reference::Unpacker<ProcIo>(io).Run(size);
    }
    std::uint16_t done = 0;
    WriteBytes(nullptr, 0, done);
    // The result reflects only the read and write failures recorded in failed, including those of
    // the final flush.
    ok = !failed;
  }
  HostFiles.Close(inFile);
  if (outFile != kNoFile) {
    HostFiles.Flush(outFile);
    HostFiles.Close(outFile);
  }
  return ok;
}

}  // namespace

bool DecompressFile(const std::string& in, const std::string& out) {
  return Decompress(in, out, false);
}

bool DecompressFileLean(const std::string& in, const std::string& out) {
  return Decompress(in, out, true);
}

}  // namespace baseline
