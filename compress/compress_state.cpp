// The definitions of the compress module's state; compress_state.h says
// what each is.
#include "compress_state.h"

#include <string>

#include "compress.h"

std::string InFileName;
std::string OutFileName;
bool DecompressFromBytes = false;
std::span<const std::uint8_t> DecompressInputBytes;
bool DecompressWantsCrc = false;
void (*DecompressProgress)(std::int64_t written) = nullptr;
std::int64_t DecompressedSize = 0;
std::uint32_t DecompressedCrc = 0;

namespace compress_state {

// Overwritten with the caller's routines at the start of each DecompressFile() and
// DecodedOutputIsCurrent() call.
HostFileOps Files = PlatformFiles;
HostFile InFile = kNoFile;
HostFile OutFile = kNoFile;
std::uint8_t* InBuf = nullptr;
std::uint8_t* OutBuf = nullptr;
std::uint8_t* CompareBuf = nullptr;
// A length of 0 with position 1 reads as used up, so the first byte asked for triggers a refill.
// UnpackBody() resets the positions before each decode.
std::int32_t InBufLen = 0;
std::uint16_t InBufPos = 1;
std::uint16_t OutBufPos = 1;
std::uint32_t InBytesAt = 0;

}  // namespace compress_state
