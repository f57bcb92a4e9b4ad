// The kit's integrity record, as the launcher checks against it: each item
// right after it is looked up and before its file is created, the decoded
// installer before the shell is asked to start it.
//
// Every launcher made from the stub carries a record. A record that is
// missing, damaged itself, or whose sizes do not match the items trusts
// nothing: that is reported before the first item is written. A launcher
// built to check nothing (for comparisons) has a record that says so, and
// behaves as one without checks always did.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "exception.h"
#include "payload.h"

// "Die Datei %s des Installationspakets ist beschädigt. Bitte laden Sie %s
// erneut herunter.": the item's file name, "Setup.exe" for the decoded
// installer, or the program's own file name for a damaged record; then the
// program's own file name.
QUARVEL_EXCEPTION_CLASS(EKitDamaged);

class KitCheck {
 public:
  // Looks the record up and, unless it says to check nothing, checks the
  // sizes of all items against it; raises EKitDamaged naming the program
  // when there is no sound record or a size differs.
  static KitCheck Load();

  // What the record says of the item at table position `index`, or null
  // when the launcher checks nothing.
  const KitRecordItem* Item(std::size_t index) const {
    return checks_ ? &record_.Items[index] : nullptr;
  }
  // Whether the decoded installer is to be checked.
  bool ChecksInstaller() const { return checks_ && record_.HasInstaller; }
  // The decoded installer's recorded size; only when ChecksInstaller().
  std::uint32_t InstallerSize() const { return record_.InstallerSize; }
  // Raises EKitDamaged naming "Setup.exe" when the decoded installer's size
  // or CRC-32 is not the recorded one.
  void CheckInstaller(std::int64_t size, std::uint32_t crc) const;

 private:
  bool checks_ = false;  // the record says to check, and fits the items
  KitRecord record_;
};

// Raises EKitDamaged naming `fileName` and the program (the text from the
// string table).
[[noreturn]] void RaiseKitDamaged(const std::string& fileName);
