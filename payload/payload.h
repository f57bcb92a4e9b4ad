// payload: what a launcher carries, as both the launcher that writes it out
// and the tool that builds and reads launchers see it.
//
// The kit is ten payload items, stored in the program file as resources of
// type "FILE". The table fixes the order in which the items are written and
// the file name each gets in the staging folder. Beside them, a launcher
// made by kitpack build carries the kit's integrity record: the size and
// CRC-32 of every item and of the decoded installer, so that the launcher
// writes no damaged byte and starts no damaged installer. The launcher
// requires its record: one it cannot find is taken for damaged, never for
// one that need not be checked. A launcher meant to check nothing (built
// for comparisons) says so in its record.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

struct PayloadItem {
  const char* ResourceName;  // as looked up; the program file stores it in capitals
  const char* FileName;      // target file name inside the staging folder
  const char* Description;   // what the item is
};

inline constexpr const char* PayloadResourceType = "FILE";

inline constexpr std::array<PayloadItem, 10> PayloadTable = {{
#define PAYLOAD_ITEM(resource, file, description) {resource, file, description},
#include "payload_items.def"
#undef PAYLOAD_ITEM
}};

// The item the launcher decodes and starts, as its target file name, and the
// name of the file it decodes to.
inline constexpr const char* InstallerFileName = "Setup.ex_";
inline constexpr const char* DecodedInstallerFileName = "Setup.exe";
// The installer's position in the table.
std::size_t InstallerItemIndex();

// ------------------------------------------------------- integrity record --

// The record is the resource "KITCHECK" of type RCDATA (10); "#10" is how
// the resource functions of Windows take a numeric type as text.
inline constexpr const char* KitRecordType = "#10";
inline constexpr std::uint16_t KitRecordTypeId = 10;
inline constexpr const char* KitRecordName = "KITCHECK";
inline constexpr std::size_t KitRecordSize = 104;

// The stored size of an item the kit leaves out.
inline constexpr std::uint32_t KitItemAbsent = 0xFFFFFFFF;

struct KitRecordItem {
  std::uint32_t StoredSize = KitItemAbsent;
  std::uint32_t Crc = 0;  // of the stored bytes; 0 for an item left out
};

struct KitRecord {
  // Built without checks (kitpack build --no-record): the launcher checks
  // nothing, and the record holds no figures.
  bool NoChecks = false;
  std::array<KitRecordItem, PayloadTable.size()> Items{};  // in table order
  // Whether the installer's decoded size and CRC-32 are recorded (they are
  // not when a build took an installer that does not decode).
  bool HasInstaller = false;
  std::uint32_t InstallerSize = 0;
  std::uint32_t InstallerCrc = 0;
};

using KitRecordBytes = std::array<std::uint8_t, KitRecordSize>;

// The record as stored, versioned and sealed with a CRC-32 of its own.
KitRecordBytes EncodeKitRecord(const KitRecord& record);
// Reads a stored record; false, leaving `record` as it was, when the bytes
// are not a sound record of this version (damaged, cut, or made otherwise).
bool ParseKitRecord(const std::uint8_t* bytes, std::size_t size, KitRecord& record);
