// The PE32 file format as this layer reads and writes it: where the fields
// lie and the flags it uses (their loads and stores: little_endian.h).
//
// Offsets of header fields are relative to the start of the structure they
// belong to; the structures follow each other as
//   DOS header (e_lfanew at 0x3C) ... "PE\0\0" | COFF header (20 bytes) |
//   optional header (SizeOfOptionalHeader bytes) | section table (40 each)
#pragma once

#include <cstddef>
#include <cstdint>

#include "little_endian.h"

namespace pe_format {

// DOS header
inline constexpr std::size_t kDosHeaderSize = 64;
inline constexpr std::size_t kDosLfanew = 0x3C;

inline constexpr std::size_t kPeSignatureSize = 4;

// COFF header
inline constexpr std::size_t kCoffHeaderSize = 20;
inline constexpr std::size_t kCoffMachine = 0;
inline constexpr std::size_t kCoffNumberOfSections = 2;
inline constexpr std::size_t kCoffPointerToSymbolTable = 8;
inline constexpr std::size_t kCoffNumberOfSymbols = 12;
inline constexpr std::size_t kCoffSizeOfOptionalHeader = 16;
inline constexpr std::size_t kCoffCharacteristics = 18;

// Optional header, PE32
inline constexpr std::uint16_t kMagicPe32 = 0x10B;
inline constexpr std::uint16_t kMagicPe32Plus = 0x20B;
inline constexpr std::size_t kOptMagic = 0;
inline constexpr std::size_t kOptSizeOfInitializedData = 8;
inline constexpr std::size_t kOptAddressOfEntryPoint = 16;
inline constexpr std::size_t kOptImageBase = 28;
inline constexpr std::size_t kOptSectionAlignment = 32;
inline constexpr std::size_t kOptFileAlignment = 36;
inline constexpr std::size_t kOptSizeOfImage = 56;
inline constexpr std::size_t kOptSizeOfHeaders = 60;
inline constexpr std::size_t kOptCheckSum = 64;
inline constexpr std::size_t kOptSubsystem = 68;
inline constexpr std::size_t kOptNumberOfRvaAndSizes = 92;
inline constexpr std::size_t kOptDataDirectories = 96;  // 8 bytes each
inline constexpr std::size_t kDataDirectorySize = 8;
inline constexpr std::size_t kMaxDataDirectories = 16;

// Section header
inline constexpr std::size_t kSectionHeaderSize = 40;
inline constexpr std::size_t kSectionName = 0;
inline constexpr std::size_t kSectionVirtualSize = 8;
inline constexpr std::size_t kSectionVirtualAddress = 12;
inline constexpr std::size_t kSectionSizeOfRawData = 16;
inline constexpr std::size_t kSectionPointerToRawData = 20;
inline constexpr std::size_t kSectionCharacteristics = 36;
inline constexpr std::uint32_t kScnCntInitializedData = 0x00000040;
inline constexpr std::uint32_t kScnMemRead = 0x40000000;

// Resource directory: a table header, then its entries; data entries.
inline constexpr std::size_t kResourceTableSize = 16;
inline constexpr std::size_t kResourceTableNamedCount = 12;
inline constexpr std::size_t kResourceTableIdCount = 14;
inline constexpr std::size_t kResourceEntrySize = 8;
inline constexpr std::size_t kResourceDataEntrySize = 16;
inline constexpr std::uint32_t kResourceHighBit = 0x80000000;  // name / subdirectory flag

// Base relocations: blocks of (page RVA, block size) and 16-bit entries.
inline constexpr std::size_t kRelocBlockHeaderSize = 8;
inline constexpr unsigned kRelocAbsolute = 0;  // padding
inline constexpr unsigned kRelocHighLow = 3;   // a 32-bit address

inline std::uint64_t AlignUp(std::uint64_t value, std::uint64_t alignment) {
  return (value + alignment - 1) / alignment * alignment;
}

}  // namespace pe_format
