// Replays the inputs the fuzzers once failed on (tests/fuzz/regressions/
// TARGET/) through the same property checks the fuzz targets run, so that an
// ordinary and a sanitizer build catch a fault coming back without a fuzz run.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz_checks.h"

namespace {

namespace fs = std::filesystem;

using Check = std::string (*)(const std::uint8_t*, std::size_t);

void ReplayAll(const char* target, Check check) {
  const fs::path folder = fs::path(QUARVEL_FUZZ_REGRESSIONS) / target;
  if (!fs::is_directory(folder)) return;  // none saved yet
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    std::ifstream in(entry.path(), std::ios::binary);
    const std::vector<std::uint8_t> data{std::istreambuf_iterator<char>(in), {}};
    EXPECT_EQ(check(data.data(), data.size()), "") << entry.path();
  }
}

TEST(FuzzRegressions, UnpackStream) {
  ReplayAll("unpack_stream", fuzz_checks::UnpackStreamProperties);
}
TEST(FuzzRegressions, DecompressFile) {
  ReplayAll("decompress_file", fuzz_checks::DecompressFileProperties);
}
TEST(FuzzRegressions, PackRoundTrip) {
  ReplayAll("pack_roundtrip", fuzz_checks::PackRoundTripProperties);
}

}  // namespace
