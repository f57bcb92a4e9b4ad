// The property the integrity record's fuzz target checks, as a plain
// function so that fuzz_regression_test can replay saved inputs
// (regressions/kit_record/) through it in the ordinary builds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzz_checks {

// Input: any bytes, taken as a stored integrity record. ParseKitRecord()
// reads nothing outside them, and either refuses them, leaving the record it
// was given as it was, or accepts them, and then EncodeKitRecord() of what it
// read gives back exactly these bytes, and every one of their bits flipped
// alone is refused. The same holds, but for the flips, for 104 input bytes
// with their last four replaced by the CRC-32 of the others: sealed anew,
// so that a fuzzer reaches the fields the seal guards. Returns an empty
// string, or what went wrong.
std::string KitRecordProperties(const std::uint8_t* data, std::size_t size);

}  // namespace fuzz_checks
