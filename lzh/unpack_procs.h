// The decoder behind a pair of per-byte procedures: the interface of a
// source and a sink as plain function pointers, for callers that cannot
// hand over a template argument. Each byte costs two indirect calls, so the
// file decompressor does not use it; the fuzz checks hold it to the
// template's results.
#pragma once

#include <cstdint>

// Byte source: fill `Buf` with up to `Count` bytes and report in `Got` how
// many were delivered; fewer than asked means the input has ended.
using TReadBytesProc = void (*)(std::uint8_t* Buf, std::uint16_t Count, std::uint16_t& Got);
// Byte sink: take `Count` bytes from `Buf` and report in `Done` how many were
// taken; a count of 0 asks the sink to flush.
using TWriteBytesProc = void (*)(const std::uint8_t* Buf, std::uint16_t Count, std::uint16_t& Done);

// Decodes exactly `TextSize` bytes (none when it is 0 or less) from the body
// delivered by `ReadProc`, handing them one by one to `WriteProc`. Raises as
// UnpackStreamWith() (lzh.h); errors of the two procedures pass through.
void UnpackStream(std::int32_t TextSize, TReadBytesProc ReadProc, TWriteBytesProc WriteProc);
