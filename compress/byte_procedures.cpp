// The buffered source and sink as the per-byte procedures of compress.h, for
// the per-byte adapter of lzh and the tests. The file decompressor uses the
// source and sink directly, so a program that only decompresses files, like
// the launcher, does not link these.
#include "buffered_io.h"

using namespace compress_state;

void BufferedRead(std::uint8_t* Buf, std::uint16_t Count, std::uint16_t& Got) {
  std::uint16_t got = 0;
  while (got < Count && compress_detail::ReadOneByte(Buf[got])) ++got;
  Got = got;
}

void BufferedWrite(const std::uint8_t* Buf, std::uint16_t Count, std::uint16_t& Done) {
  if (Count == 0) {  // flush; Done is left as it is
    compress_detail::WritePending();
    OutBufPos = 1;
    return;
  }
  for (std::uint16_t done = 0; done < Count;) {
    const auto piece =
        static_cast<std::uint16_t>(Count - done < IoBufferSize ? Count - done : IoBufferSize);
    compress_detail::WriteBytes(Buf + done, piece);
    done = static_cast<std::uint16_t>(done + piece);
  }
  Done = Count;
}
