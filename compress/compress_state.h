// The state of the compress module, all of it, described once.
//
// The module works one decompression at a time and keeps what it needs at
// module level, as the launcher and the tools have always driven it: the
// caller sets InFileName and OutFileName (and, if it likes, the settings
// below them) and calls DecompressFile(), which allocates the buffers,
// opens the files and leaves everything released and closed on every way
// out. compress.h declares what callers set and read; this header declares
// the internals, which only the module's files and its tests touch. All of
// it is defined in compress_state.cpp.
//
// What callers set and read (compress.h):
//   InFileName, OutFileName  full paths of the compressed input and of the
//                            file it decodes to; set before each call, kept
//                            until the caller changes them
//   DecompressWantsCrc       set: compute the CRC-32 of the output as it is
//                            written, into DecompressedCrc
//   DecompressProgress       set: told the bytes written after each block
//   DecompressedSize         the bytes written so far, all of them after a
//                            call (or compared, after DecodedOutputIsCurrent)
//   DecompressedCrc          their CRC-32, with DecompressWantsCrc
//
// The internals, valid only during one call:
//   Files            the file routines the caller passed, a copy of its own
//                    for the call: nothing another thread does to a table
//                    reaches it
//   InFile, OutFile  the open files, kNoFile outside a call
//   InBuf, OutBuf    IoBufferSize bytes each: the input's read buffer, and
//                    the output's write buffer, which the unpack loop also
//                    uses as its window (buffered_io.h)
//   CompareBuf       while an existing output is compared with the decode
//                    rather than written: the bytes read back from OutFile
//   InBytesAt        with DecompressFromBytes: the offset of the next input
//                    byte in DecompressInputBytes; InFile and InBuf are then
//                    not used
//   InBufLen         valid bytes in InBuf
//   InBufPos         position of the next byte of InBuf to hand out
//   OutBufPos        position of the next free byte of OutBuf
//
// The two positions count from 1, not 0: a position beyond the length says
// "used up" (InBufPos > InBufLen), OutBufPos - 1 is the number of bytes
// waiting to be written, and a full block is written exactly when
// OutBufPos would pass IoBufferSize + 1. The rules of the buffered source
// and sink are stated in these terms, and the tests that hold the fast loop
// to the byte-at-a-time procedures set and read them so; 16 bits hold every
// value they take (1 to IoBufferSize + 1).
#pragma once

#include <cstdint>

#include "host_files.h"

namespace compress_state {

extern HostFileOps Files;
extern HostFile InFile;
extern HostFile OutFile;
extern std::uint8_t* InBuf;
extern std::uint8_t* OutBuf;
extern std::uint8_t* CompareBuf;
extern std::int32_t InBufLen;
extern std::uint16_t InBufPos;
extern std::uint16_t OutBufPos;
extern std::uint32_t InBytesAt;

}  // namespace compress_state
