// Replays the inputs saved in tests/fuzz/regressions/TARGET/ (the fuzzers'
// seeds worth keeping and every input they once failed on) through the same
// property checks the fuzz targets run, so that an ordinary and a sanitizer
// build catch a fault coming back without a fuzz run.
//
// One table for every target. Every target has its folder, every folder
// belongs to a target, and every folder holds at least one input: a folder
// that is missing, empty or replayed by nothing is a failure, not a pass.
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "fuzz_checks.h"
#include "kit_record_check.h"
#include "payload.h"
#include "pe_reader_check.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;

using Check = std::string (*)(const std::string& name, const std::uint8_t*, std::size_t);

// The record's property; and a record saved as "sound-..." must be taken,
// one saved as "damaged-..." refused: a reader that refused everything would
// keep the property as well.
std::string KitRecordReplay(const std::string& name, const std::uint8_t* data, std::size_t size) {
  if (std::string failure = fuzz_checks::KitRecordProperties(data, size); !failure.empty()) {
    return failure;
  }
  KitRecord record;
  const bool taken = ParseKitRecord(data, size, record);
  if (name.starts_with("sound-") && !taken) return "a sound record is refused";
  if (name.starts_with("damaged-") && taken) return "a damaged record is taken";
  return {};
}

struct Target {
  const char* folder;
  Check check;
};

void PrintTo(const Target& target, std::ostream* out) {
  *out << target.folder;
}

const Target kTargets[] = {
    {"unpack_stream",
     [](const std::string&, const std::uint8_t* data, std::size_t size) {
       return fuzz_checks::UnpackStreamProperties(data, size);
     }},
    {"decompress_file",
     [](const std::string&, const std::uint8_t* data, std::size_t size) {
       return fuzz_checks::DecompressFileProperties(data, size);
     }},
    {"pack_roundtrip",
     [](const std::string&, const std::uint8_t* data, std::size_t size) {
       return fuzz_checks::PackRoundTripProperties(data, size);
     }},
    {"pe_reader", [](const std::string&, const std::uint8_t* data,
                     std::size_t size) { return fuzz_checks::PeReaderProperties(data, size); }},
    {"kit_record", KitRecordReplay},
};

class FuzzRegressions : public ::testing::TestWithParam<Target> {};

TEST_P(FuzzRegressions, EverySavedInputKeepsTheProperty) {
  const fs::path folder = fs::path(QUARVEL_FUZZ_REGRESSIONS) / GetParam().folder;
  ASSERT_TRUE(fs::is_directory(folder)) << folder << " is missing";
  int replayed = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    const std::vector<std::uint8_t> data =
        ReadFile(entry.path().string()).value_or(std::vector<std::uint8_t>{});
    EXPECT_EQ(GetParam().check(entry.path().filename().string(), data.data(), data.size()), "")
        << entry.path();
    ++replayed;
  }
  EXPECT_GT(replayed, 0) << "no saved input in " << folder;
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzRegressions, ::testing::ValuesIn(kTargets),
                         [](const auto& param) { return std::string(param.param.folder); });

TEST(FuzzRegressionFolders, EachBelongsToATarget) {
  std::set<std::string> targets;
  for (const Target& target : kTargets) targets.insert(target.folder);
  for (const fs::directory_entry& entry : fs::directory_iterator(QUARVEL_FUZZ_REGRESSIONS)) {
    EXPECT_TRUE(targets.count(entry.path().filename().string()))
        << entry.path() << " is replayed by nothing";
  }
}

}  // namespace
