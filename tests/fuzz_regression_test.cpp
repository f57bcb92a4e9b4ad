// Replays the inputs the fuzzers once failed on (tests/fuzz/regressions/
// TARGET/) through the same property checks the fuzz targets run, so that an
// ordinary and a sanitizer build catch a fault coming back without a fuzz run.
//
// Every folder holds at least one input that exercises its check; a folder
// that is missing or empty is a failure, not a pass.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fuzz_checks.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;

using Check = std::string (*)(const std::uint8_t*, std::size_t);

void ReplayAll(const char* target, Check check) {
  const fs::path folder = fs::path(QUARVEL_FUZZ_REGRESSIONS) / target;
  ASSERT_TRUE(fs::is_directory(folder)) << folder << " is missing";
  int replayed = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    const std::vector<std::uint8_t> data =
        ReadFile(entry.path().string()).value_or(std::vector<std::uint8_t>{});
    EXPECT_EQ(check(data.data(), data.size()), "") << entry.path();
    ++replayed;
  }
  EXPECT_GT(replayed, 0) << "no saved input in " << folder;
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
