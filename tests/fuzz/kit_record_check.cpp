// The integrity record's fuzz property (see kit_record_check.h).
#include "kit_record_check.h"

#include <vector>

#include "crc32.h"
#include "kit_record_bytes.h"
#include "payload.h"
#include "test_support.h"

namespace fuzz_checks {
namespace {

// A record no parse of real bytes gives by chance: every field set, each to
// a value of its own.
KitRecord Sentinel() {
  KitRecord record;
  for (std::size_t i = 0; i < record.Items.size(); ++i) {
    record.Items[i] = {0x5EA70000u + static_cast<std::uint32_t>(i),
                       0xC0DE0000u + static_cast<std::uint32_t>(i)};
  }
  record.HasInstaller = true;
  record.InstallerSize = 0x5EA7FFFF;
  record.InstallerCrc = 0xC0DEFFFF;
  return record;
}

bool SameRecord(const KitRecord& a, const KitRecord& b) {
  for (std::size_t i = 0; i < a.Items.size(); ++i) {
    if (a.Items[i].StoredSize != b.Items[i].StoredSize || a.Items[i].Crc != b.Items[i].Crc) {
      return false;
    }
  }
  return a.NoChecks == b.NoChecks && a.HasInstaller == b.HasInstaller &&
         a.InstallerSize == b.InstallerSize && a.InstallerCrc == b.InstallerCrc;
}

// `input` is a buffer of exactly its size, so that AddressSanitizer sees a
// read past its end. With `flips`, an accepted record is also flipped bit by
// bit.
std::string Check(const Bytes& input, bool flips) {
  KitRecord record = Sentinel();
  if (!ParseKitRecord(input.data(), input.size(), record)) {
    return SameRecord(record, Sentinel()) ? "" : "a refused record changed the record it was given";
  }
  if (const std::string difference = ByteDifference(StoredRecord(record), input);
      !difference.empty()) {
    return "an accepted record encodes to other bytes: " + difference;
  }
  if (!flips) return {};
  // The seal catches any one bit changed, wherever it is.
  Bytes flipped = input;
  for (std::size_t bit = 0; bit < 8 * flipped.size(); ++bit) {
    const auto mask = static_cast<std::uint8_t>(1u << (bit % 8));
    flipped[bit / 8] ^= mask;
    KitRecord other;
    if (ParseKitRecord(flipped.data(), flipped.size(), other)) {
      return "accepted with bit " + std::to_string(bit % 8) + " of byte " +
             std::to_string(bit / 8) + " flipped";
    }
    flipped[bit / 8] ^= mask;
  }
  return {};
}

}  // namespace

std::string KitRecordProperties(const std::uint8_t* data, std::size_t size) {
  const Bytes input(data, data + size);
  if (std::string failure = Check(input, true); !failure.empty()) return failure;
  // The seal keeps a mutated field from ever being read: the same bytes
  // sealed anew reach the fields behind it.
  if (size != KitRecordSize) return {};
  const Bytes resealed = Resealed(input);
  if (resealed == input) return {};
  if (std::string failure = Check(resealed, false); !failure.empty()) {
    return "sealed anew: " + failure;
  }
  return {};
}

}  // namespace fuzz_checks
