// compress: the kit's compressed file format and its file decompressor.
//
// A compressed file is the signature "!HZL", the uncompressed size as a signed
// 32-bit little-endian number, then an LZHUF body (lzh.h) up to the end of the
// file. There is no trailer and no check value. The header is written and
// read by one pair of functions, EncodeCompressedHeader() and
// ParseCompressedHeader(), for the decompressor, kitpack and the tests alike.
//
// DecompressFile() turns the file named by InFileName into OutFileName,
// reading and writing through two 32 KiB buffers. The module keeps its state
// at module level, one decompression at a time; compress_state.h describes
// all of it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "exception.h"
#include "host_files.h"

// The decompressor's errors. The class name and the texts of its messages
// ("Lzrw1 : ... NOT A COMPRESSED FILE !", "Lzrw1 : Outputfile ... can not be
// opened !", ...) keep the spelling of the launcher's first version word for
// word, although the format is no LZRW1: users' reports quote them, so they
// are not to be corrected.
QUARVEL_EXCEPTION_CLASS(ELzrw1Exception);

// Those messages about a file, by the full path they name: the decompressor
// raises them, and kitpack's unpack, which decodes over files of its own,
// reports its failures in the same words.
namespace lzrw1_text {
// `before`, the path and `after`.
std::string AboutFile(const char* before, const std::string& path, const char* after);
// The input cannot be opened.
inline std::string InputNotFound(const std::string& in) {
  return AboutFile("Lzrw1 : Inputfile ", in, " not found !");
}
// The output cannot be created.
inline std::string OutputNotOpened(const std::string& out) {
  return AboutFile("Lzrw1 : Outputfile ", out, " can not be opened !");
}
// No signature, or a header cut short.
inline std::string NotCompressed(const std::string& in) {
  return AboutFile("Lzrw1 : ", in, " : NOT A COMPRESSED FILE !");
}
// The header cannot be read.
inline std::string HeaderReadError(const std::string& in) {
  return AboutFile("Lzrw1 : ERROR READING FROM ", in, " !");
}
// The body cannot be read.
inline std::string ReadError(const std::string& in) {
  return AboutFile("Lzrw1/LZH : READ ERROR ON ", in, " !");
}
// The output cannot be written.
inline std::string WriteError(const std::string& out) {
  return AboutFile("Lzrw1 : ERROR WRITING TO ", out, " !");
}
}  // namespace lzrw1_text

// ---------------------------------------------------------------- header --

inline constexpr std::size_t CompressedHeaderSize = 8;
inline constexpr std::size_t CompressedSignatureSize = 4;

using CompressedHeaderBytes = std::array<std::uint8_t, CompressedHeaderSize>;

// The header of a file whose body decodes to `size` bytes.
CompressedHeaderBytes EncodeCompressedHeader(std::int32_t size);

enum class HeaderVerdict {
  Sound,         // signature and size: `size` is set
  NoSignature,   // not "!HZL" (or fewer than four bytes)
  Incomplete,    // the signature, but fewer than eight bytes
  NegativeSize,  // a size with its top bit set, which no file of the format has
};

// Reads as much of a header as `bytes` holds (the first four bytes alone
// tell the signature) and sets `size` when the verdict is Sound.
HeaderVerdict ParseCompressedHeader(std::span<const std::uint8_t> bytes, std::int32_t& size);

// ---------------------------------------------------------- decompressor --

inline constexpr std::uint16_t IoBufferSize = 32768;

// Full paths of the two files; set before each call.
extern std::string InFileName;
extern std::string OutFileName;

// Set: DecompressFile() and DecodedOutputIsCurrent() take the compressed
// input from DecompressInputBytes, a block in memory that stays valid and
// unchanged during the call, instead of from the file InFileName, which then
// only names the input in messages (a block shorter than the header is
// reported as a file that short would be). The launcher decodes its
// installer straight from the checked item this way, while its file is
// still being written.
extern bool DecompressFromBytes;
extern std::span<const std::uint8_t> DecompressInputBytes;

// Decompresses InFileName into OutFileName and returns 1, or raises
// (ELzrw1Exception or ElzhException). After an error raised once the output
// was created, the output file is deleted. Every file operation goes through
// `files`, copied for the call: a caller that waits out holds, or a test
// that injects faults, hands its own routines in.
int DecompressFile(const HostFileOps& files = HostFiles);
// Whether OutFileName already holds exactly the bytes InFileName decodes to.
// The file is read shared for reading (so a running program can be
// compared) and compared block by block as the input is decoded; nothing is
// written, and nothing is raised: any failure, a damaged input or a lack of
// memory included, answers false (DecompressFile() then meets it again). When true,
// DecompressedSize and, with DecompressWantsCrc, DecompressedCrc are those
// of the decode, as after DecompressFile(). The files through `files`, as
// there.
bool DecodedOutputIsCurrent(const HostFileOps& files = HostFiles);

// The decoder's byte source and sink over the open files, in the form of
// the per-byte procedures (TReadBytesProc and TWriteBytesProc of lzh's
// unpack_procs.h); only valid during DecompressFile(). DecompressFile()
// itself does not use them (byte_procedures.cpp).
void BufferedRead(std::uint8_t* Buf, std::uint16_t Count, std::uint16_t& Got);
void BufferedWrite(const std::uint8_t* Buf, std::uint16_t Count, std::uint16_t& Done);

// When set, told the number of bytes written to the output so far after each
// block of it is written (every 32 KiB): for progress displays.
extern void (*DecompressProgress)(std::int64_t written);

// The bytes written to the output so far, and after DecompressFile() all of
// them. When DecompressWantsCrc is set before DecompressFile(), the CRC-32 of
// the output is computed block by block as it is written (no second pass
// over the file) into DecompressedCrc.
extern std::int64_t DecompressedSize;
extern bool DecompressWantsCrc;
extern std::uint32_t DecompressedCrc;

// Raise the "ERROR READING FROM" / "ERROR WRITING TO" error when a read or
// write moved another count than asked.
void CheckReadCount(std::int32_t moved, std::int32_t asked);
void CheckWriteCount(std::int32_t moved, std::int32_t asked);
