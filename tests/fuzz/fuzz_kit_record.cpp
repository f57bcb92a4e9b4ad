// libFuzzer entry: fuzz_checks::KitRecordProperties (see kit_record_check.h).
#include <cstdio>
#include <cstdlib>

#include "kit_record_check.h"

// Aborting makes libFuzzer report a crash and keep this input; the message printed just before
// names the broken property.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string failure = fuzz_checks::KitRecordProperties(data, size);
  if (!failure.empty()) {
    std::fprintf(stderr, "fuzz_kit_record: %s\n", failure.c_str());
    std::abort();
  }
  return 0;
}
