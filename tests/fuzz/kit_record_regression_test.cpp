// Replays the integrity records saved in regressions/kit_record/ (records
// kitpack build wrote, sound and damaged, and any input the fuzzer once
// failed on) through the fuzz target's property, so that the ordinary and
// the sanitizer builds catch a fault coming back without a fuzz run. A saved
// record named "sound-..." must be accepted, one named "damaged-..." refused:
// a reader that refused everything would keep the property as well.
//
// The folder holds at least one input; a folder that is missing or empty is
// a failure, not a pass.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "kit_record_check.h"
#include "payload.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;

TEST(FuzzRegressions, KitRecord) {
  const fs::path folder = fs::path(QUARVEL_FUZZ_REGRESSIONS) / "kit_record";
  ASSERT_TRUE(fs::is_directory(folder)) << folder << " is missing";
  int replayed = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    const std::vector<std::uint8_t> data =
        ReadFile(entry.path().string()).value_or(std::vector<std::uint8_t>{});
    EXPECT_EQ(fuzz_checks::KitRecordProperties(data.data(), data.size()), "") << entry.path();
    const std::string name = entry.path().filename().string();
    KitRecord record;
    if (name.starts_with("sound-")) {
      EXPECT_TRUE(ParseKitRecord(data.data(), data.size(), record)) << name << " is refused";
    } else if (name.starts_with("damaged-")) {
      EXPECT_FALSE(ParseKitRecord(data.data(), data.size(), record)) << name << " is accepted";
    }
    ++replayed;
  }
  EXPECT_GT(replayed, 0) << "no saved input in " << folder;
}

}  // namespace
