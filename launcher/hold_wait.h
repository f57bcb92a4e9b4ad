// Waiting out holds that pass.
//
// On-access virus scanners, indexers and backup agents open a file right
// after its writer closes it, often sharing it with nobody, for a fraction
// of a second up to several seconds; so may another launcher or a running
// installer. An open, a create, a delete or a shell start that fails because the file
// is held is tried again, with pauses that grow from 10 ms to 320 ms, until
// HoldBoundMs after its first failure; the last try's failure is then the
// one reported. Any other failure is reported at once.
//
// The bound belongs to a file, not to one call: the comparison of a staged
// file and its creation after it, or the decode's open of "Setup.ex_" just
// after it was written, share it until one of them gets through, so that a
// file held for good costs the bound once.
#pragma once

#include <cstdint>
#include <string>

#include "host.h"
#include "host_files.h"

inline constexpr std::uint32_t HoldBoundMs = 12000;
inline constexpr std::uint32_t FirstHoldPauseMs = 10;
inline constexpr std::uint32_t LongestHoldPauseMs = 320;

// While it lives, OpenRead, OpenShared, CreateTruncate and Delete of
// HostFiles wait out holds: the extraction and the decompressor use them as
// they are.
class WaitingForHolds {
 public:
  WaitingForHolds();
  ~WaitingForHolds();
  WaitingForHolds(const WaitingForHolds&) = delete;
  WaitingForHolds& operator=(const WaitingForHolds&) = delete;
};

// The shell's start of `file` in `folder`, tried again while the shell
// reports the program held.
ShellOutcome ShellOpenWaitingForHolds(const std::string& file, const std::string& folder);
