/*
 * Holds the out-of-line halves of the buffered sink and the count checks. WritePending() writes or
 * compares each block of OutBuf, and it alone advances the CRC, DecompressedSize and the progress
 * report. A short read or write raises ELzrw1Exception.
 */
#include "buffered_io.h"

#include <cstring>

#include "crc32.h"
#include "lzh.h"

using namespace compress_state;

namespace compress_detail {

void RaiseReadError() {
  Raise<ELzrw1Exception>(lzrw1_text::ReadError(InFileName));
}

void WritePending() {
  // Positions count from 1, so a full block leaves OutBufPos at 32769, and 32768 bytes are
  // pending.
  const std::int32_t pending = OutBufPos - 1;
  if (DecompressWantsCrc) {
    DecompressedCrc = Crc32Update(DecompressedCrc, OutBuf, static_cast<std::size_t>(pending));
  }
  if (CompareBuf) {
    if (Files.Read(OutFile, CompareBuf, pending) != pending ||
        std::memcmp(CompareBuf, OutBuf, static_cast<std::size_t>(pending)) != 0) {
      throw OutputDiffers{};
    }
  } else {
    CheckWriteCount(Files.Write(OutFile, OutBuf, pending), pending);
  }
  DecompressedSize += pending;
  if (DecompressProgress) DecompressProgress(DecompressedSize);
}

}  // namespace compress_detail

void CheckReadCount(std::int32_t moved, std::int32_t asked) {
  if (moved != asked) Raise<ELzrw1Exception>(lzrw1_text::HeaderReadError(InFileName));
}

void CheckWriteCount(std::int32_t moved, std::int32_t asked) {
  if (moved != asked) Raise<ELzrw1Exception>(lzrw1_text::WriteError(OutFileName));
}
