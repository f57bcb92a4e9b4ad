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

// The form the kit stores an item in (the third column of payload_items.def).
enum class PayloadForm : std::uint8_t {
  Plain,       // the file as it is
  Compressed,  // the compressed format; the installer decodes it
  Installer,   // compressed; the launcher decodes it and starts it
};

inline constexpr const char* PayloadResourceType = "FILE";

inline constexpr std::array<PayloadItem, 10> PayloadTable = {{
#define PAYLOAD_ITEM(resource, file, form, description) {resource, file, description},
#include "payload_items.def"
#undef PAYLOAD_ITEM
}};

// Each item's form, in table order: beside the table rather than in it, as
// only the tools and the lookups at compile time below need it, not the
// launcher at run time.
inline constexpr std::array<PayloadForm, PayloadTable.size()> PayloadForms = {{
#define PAYLOAD_ITEM(resource, file, form, description) PayloadForm::form,
#include "payload_items.def"
#undef PAYLOAD_ITEM
}};

// The form of an entry of PayloadTable.
constexpr PayloadForm FormOf(const PayloadItem& item) {
  return PayloadForms[static_cast<std::size_t>(&item - PayloadTable.data())];
}

namespace payload_detail {

// The position of the one item of the form Installer; PayloadTable.size()
// when there is none, or more than one.
constexpr std::size_t FindInstaller() {
  std::size_t found = PayloadTable.size(), count = 0;
  for (std::size_t i = 0; i < PayloadForms.size(); ++i) {
    if (PayloadForms[i] == PayloadForm::Installer) {
      found = i;
      ++count;
    }
  }
  return count == 1 ? found : PayloadTable.size();
}
static_assert(FindInstaller() < PayloadTable.size(),
              "payload_items.def: exactly one item must have the form Installer");

}  // namespace payload_detail

// The item the launcher decodes and starts, as its target file name, and the
// name of the file it decodes to.
inline constexpr const char* InstallerFileName =
    PayloadTable[payload_detail::FindInstaller()].FileName;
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
