// The property the PE reader's fuzz target checks, as a plain function so
// that fuzz_regression_test can replay saved inputs (regressions/pe_reader/)
// through it in the ordinary builds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzz_checks {

// Input: any bytes, taken as a program file. Reading its headers, resources
// and their data either fails with PeError or gives facts that lie inside
// the file, and the checksum of a file whose headers read is computed
// without fault. Where the writer takes the file as a stub, its output reads
// back with the new resources, the stub's others and a valid checksum, and
// writing the same resources into that output gives it back byte for byte.
// Returns an empty string, or what went wrong.
std::string PeReaderProperties(const std::uint8_t* data, std::size_t size);

}  // namespace fuzz_checks
