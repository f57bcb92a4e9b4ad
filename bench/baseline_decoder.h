// The yardstick of the decoder benchmark: the reference decoder of the tests
// (tests/reference_lzhuf.h), the plain reading of the format, over the
// per-byte calls a straightforward decoder has.
//
// Its byte source and sink are procedures called through pointers for every
// single byte, the unpack loop walks the tree bit by bit and copies matches
// byte by byte, and the files are read and written through 32 KiB buffers.
// The product decoder is lzh/ with the buffered source and sink of
// compress/.
#pragma once

#include <string>

namespace baseline {

// Decodes the compressed file `in` ("!HZL", size, body) into `out`; false
// when a file cannot be opened, read or written or is no compressed file.
// DecompressFile() calls procedures of the decompressor's own interface (a
// buffer, a count and the count moved); DecompressFileLean() the leanest
// per-byte callbacks, as a plain C decoder would have them (the next byte or
// -1; one byte out): cheaper calls, so a harder yardstick.
bool DecompressFile(const std::string& in, const std::string& out);
bool DecompressFileLean(const std::string& in, const std::string& out);

}  // namespace baseline
