// Shared helpers of the PE layer's tests: the cross-built fixtures, the
// listing of a file by this layer's reader and by pefile (the second
// opinion, in the same line format), running the probe under Wine, and a
// resource to add from bytes in memory.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "pe_image.h"
#include "pe_memory_sink.h"

using Bytes = std::vector<std::uint8_t>;

// The cross-built probe in one layout ("rsrc_reloc", "rsrc_last",
// "reloc_last", "plain"); empty when the cross compiler is missing.
std::string FixturePath(const std::string& layout);
bool HaveFixtures();

std::optional<Bytes> ReadBytes(const std::string& path);
// The file named `path` opened for the PE layer's file source, which takes
// a stream (kitpack opens its files itself, by names of any bytes); null
// when it cannot be opened, which the source reports.
std::FILE* OpenPeFile(const std::string& path);
// The stub's whole-file read of the file named `path`.
Bytes ReadPeStubFile(const std::string& path);
void WriteBytes(const std::string& path, const Bytes& bytes);

std::uint64_t Fnv1a64(const std::uint8_t* data, std::size_t size);

// The lines of tests/pe_second_opinion.py, made by this layer's reader. The
// checksum line's VALID is 1 when the stored checksum is the computed one.
std::vector<std::string> OurListing(const Bytes& file);
// The same from pefile, or its failure as a gtest failure (empty result).
std::vector<std::string> SecondOpinion(const std::string& path);
// The lines of a listing that start with `kind` ("resource ", ...).
std::vector<std::string> LinesOf(const std::vector<std::string>& listing, const std::string& kind);

struct CommandResult {
  int status = -1;  // exit status, or -1 when the command did not end normally
  std::string output;
};
CommandResult RunCommand(const std::string& command);

// Why the probe cannot run under Wine here, or empty when it can.
std::string WineUnavailable();
// Runs the probe under Wine (own prefix in the build folder) with the given
// TYPE NAME pairs.
CommandResult RunUnderWine(const std::string& exe, const std::vector<std::string>& arguments);

// A new resource whose data comes from `bytes` (kept alive by the caller),
// given `chunk` bytes at most per call.
PeNewResource FromBytes(PeResourceName type, PeResourceName name, std::uint16_t language,
                        const Bytes& bytes, std::size_t chunk = SIZE_MAX);

// Writes and returns the new file, in memory.
Bytes WriteToMemory(const Bytes& stub, const std::vector<PeNewResource>& resources,
                    const PeWriteOptions& options = {});

// The leaves of a file in memory, by this layer's reader.
std::vector<PeResourceLeaf> LeavesOf(const Bytes& file);
Bytes DataOf(const Bytes& file, const PeResourceLeaf& leaf);
