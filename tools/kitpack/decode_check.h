// Decoding a compressed item in memory to tell whether it is sound, without
// writing anything: for `kitpack check`, and for `build` and `verify`, which
// refuse or report an item that does not decode completely, or an installer
// that does not decode to a Windows program. And the decode of a body to an
// output, for `kitpack unpack`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

class Progress;

// Reads up to `count` bytes into `buffer` and returns how many, 0 at the
// end; raises (any exception) when the input cannot be read.
using ChunkReader = std::function<std::size_t(std::uint8_t* buffer, std::size_t count)>;
// Takes the next `count` decoded bytes; raises (any exception) when they
// cannot be written.
using ChunkWriter = std::function<void(const std::uint8_t* bytes, std::size_t count)>;

struct DecodeReport {
  bool sound = false;       // the header is sound and the body gives every byte it declares
  std::string problem;      // what is wrong, when not sound
  std::int32_t size = 0;    // the size the header declares
  std::int64_t stored = 0;  // bytes read, the header included
  std::uint32_t crc = 0;    // CRC-32 of the decoded bytes, when sound
  // Whether the decoded bytes are a Windows program: "MZ", and "PE\0\0"
  // where the DOS header says the PE header is.
  bool windowsProgram = false;
};

// Decodes everything `read` delivers as one compressed file. `progress`, if
// given, is told the bytes decoded so far.
DecodeReport DecodeCompressed(const ChunkReader& read, Progress* progress = nullptr);
// Decodes a body that declares `size` bytes from `read`, which stands just
// after the header, and hands the decoded bytes to `write` in order, in
// blocks of 64 KiB; reads no more than the decoder asks for. Raises
// ElzhException (lzh.h) for a body that does not give every byte, and what
// `read` and `write` raise.
void DecodeBody(std::int32_t size, const ChunkReader& read, const ChunkWriter& write,
                Progress* progress = nullptr);
