// libFuzzer entry: fuzz_checks::PeReaderProperties (see pe_reader_check.h).
#include <cstdio>
#include <cstdlib>

#include "pe_reader_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string failure = fuzz_checks::PeReaderProperties(data, size);
  if (!failure.empty()) {
    // A non-empty string names the broken property, and abort turns it into a crash that libFuzzer
    // saves the input for.
    std::fprintf(stderr, "fuzz_pe_reader: %s\n", failure.c_str());
    std::abort();
  }
  return 0;
}
