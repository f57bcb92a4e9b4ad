// The extraction of one payload item to one file. Items are written byte
// for byte; the extraction never looks into one.
#pragma once

#include <cstdint>
#include <string>

#include "host_files.h"
#include "payload.h"

// Items are written in pieces of at most this many bytes.
inline constexpr std::uint32_t ItemWritePieceSize = 8u << 20;
// Staged files are read back in blocks of this many bytes to compare them.
inline constexpr std::uint32_t ComparedBlockSize = 32768;

// Whether the file `path` exists and holds exactly the `size` bytes at
// `data`. The file is opened shared for reading, so that one another
// program reads or runs can be compared; any failure answers false. The
// file through `files`.
bool FileHoldsBytes(const HostFileOps& files, const std::string& path, const std::uint8_t* data,
                    std::uint32_t size);

// Writes the item `ResourceName` of `ResourceType` to `FileName` and returns
// true, or returns false and leaves the file as it is when it holds exactly
// the item's bytes already. Raises EResNotFound (no such item), EKitDamaged
// (its size or CRC-32 is not the `Expected` one, when given; nothing is
// written then), EFCreateError (the file cannot be created) or EWriteError
// (a short or failed write, or a failed close: the file is deleted then);
// the file is closed and the item released on every way out. Every file
// operation goes through `files`.
bool ExtractPayloadItem(const HostFileOps& files, const char* ResourceType,
                        const std::string& ResourceName, const std::string& FileName,
                        const KitRecordItem* Expected = nullptr);
