// The decoder's buffered byte source and sink, inline so that the unpack loop
// that DecompressFile() instantiates calls them without a jump.
//
// The source refills InBuf with one read of up to 32768 bytes when it is used
// up; at the end of the file it delivers nothing and tries the file again on
// the next request. The sink collects bytes in OutBuf and writes a full block
// of exactly 32768 bytes when the byte after it arrives; the flush writes the
// rest (possibly 0 bytes).
#pragma once

#include <cstring>

#include "compress.h"
#include "compress_state.h"
#include "lzh.h"

namespace compress_detail {

[[noreturn]] void RaiseReadError();
// Thrown by WritePending() when comparing and the output holds other bytes.
struct OutputDiffers {};
// Writes the OutBufPos - 1 pending bytes in one write and checks the count;
// while comparing (CompareBuf set), reads as many back from OutFile instead
// and throws OutputDiffers when they are not the same.
void WritePending();
// Decodes the body of `size` bytes from the open input, just after its
// header, to the open output, and flushes it (unpack_body.cpp).
void UnpackBody(std::int32_t size);

// Refills InBuf with one read and returns the count, 0 at the end of the
// file (the buffer is then empty, and the next request reads again).
inline std::int32_t RefillInBuf() {
  using namespace compress_state;
  const std::int32_t n = Files.Read(InFile, InBuf, IoBufferSize);
  if (n < 0) RaiseReadError();
  InBufLen = n;
  InBufPos = 1;
  return n;
}

// Delivers one byte; false at the end of the input.
inline bool ReadOneByte(std::uint8_t& byte) {
  using namespace compress_state;
  if (InBufPos > InBufLen && RefillInBuf() == 0) return false;
  byte = InBuf[InBufPos - 1];
  ++InBufPos;
  return true;
}

// Takes `count` bytes, 1 to IoBufferSize.
inline void WriteBytes(const std::uint8_t* bytes, std::uint16_t count) {
  using namespace compress_state;
  if (OutBufPos > IoBufferSize || OutBufPos + count > IoBufferSize + 1) {
    WritePending();
    OutBufPos = 1;
  }
  std::memcpy(OutBuf + (OutBufPos - 1), bytes, count);
  OutBufPos = static_cast<std::uint16_t>(OutBufPos + count);
}

// The source of the unpack loop: InBuf, lent to it (a BufferSource, lzh.h)
// and refilled as by ReadOneByte().
// With DecompressFromBytes it lends the block in memory instead, all of it
// at once: nothing to refill.
struct BufferedSource {
  void Start(const std::uint8_t*& next, const std::uint8_t*& end) const {
    using namespace compress_state;
    if (DecompressFromBytes) {
      next = DecompressInputBytes.data() + InBytesAt;
      end = DecompressInputBytes.data() + DecompressInputBytes.size();
      return;
    }
    end = InBuf + (InBufLen > 0 ? InBufLen : 0);
    next = InBufPos > InBufLen ? end : InBuf + (InBufPos - 1);
  }
  bool Refill(const std::uint8_t*& next, const std::uint8_t*& end) const {
    if (DecompressFromBytes) {
      next = end;
      return false;
    }
    const std::int32_t n = RefillInBuf();
    next = compress_state::InBuf;
    end = next + n;
    return n > 0;
  }
  void Leave(const std::uint8_t* next) const {
    using namespace compress_state;
    if (DecompressFromBytes) {
      InBytesAt = static_cast<std::uint32_t>(next - DecompressInputBytes.data());
      return;
    }
    InBufPos = static_cast<std::uint16_t>(next - InBuf + 1);
  }
};

// The sink of the unpack loop: OutBuf, lent to it as its ring (a RingSink,
// lzh.h). The unpacker writes straight into it and has it
// written out when it is full and the byte after it arrives, so the file
// sees blocks of exactly IoBufferSize bytes at the same moments as when the
// bytes come one at a time. Used only from an empty buffer (OutBufPos 1).
struct BufferedSink {
  static_assert(IoBufferSize >= MinRingSize,
                "the output buffer is the decoder's ring: the window and the slack of a "
                "match's 16-byte copies must fit in it");
  std::uint8_t* RingBegin() const { return compress_state::OutBuf; }
  std::uint8_t* RingEnd() const { return compress_state::OutBuf + IoBufferSize; }
  void WriteRing() const {
    compress_state::OutBufPos = IoBufferSize + 1;
    WritePending();
    compress_state::OutBufPos = 1;
  }
  void Leave(const std::uint8_t* cursor) const {
    compress_state::OutBufPos = static_cast<std::uint16_t>(cursor - compress_state::OutBuf + 1);
  }
};

}  // namespace compress_detail
