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
// file and its creation after it share it until one of them gets through,
// so that a file held for good costs the bound once. Each thread keeps its
// own (a waiter, below).
#pragma once

#include <cstdint>
#include <string>

#include "host.h"
#include "host_files.h"

inline constexpr std::uint32_t HoldBoundMs = 12000;
inline constexpr std::uint32_t FirstHoldPauseMs = 10;
inline constexpr std::uint32_t LongestHoldPauseMs = 320;

// Who waits: each thread of a run keeps its own hold, so that two threads
// waiting for two files do not end each other's bound. The launch sequence
// stages the items and starts the installer; the decode makes Setup.exe.
enum class HoldWaiter { Staging, Decode };
inline constexpr int HoldWaiterCount = 2;

// `direct` with OpenShared, CreateTruncate and Delete waiting out holds, for
// one waiter; the other routines are `direct`'s. (OpenRead is not waited
// for: the launcher reads no file of its own but the installer's input,
// which the decode takes from the program.) A value that the
// extraction and the decompressor are handed: the table they call never
// changes under them. A new table of a waiter starts it without a hold.
// One thread uses a waiter's table at a time.
HostFileOps HoldWaitingFiles(HoldWaiter waiter, const HostFileOps& direct);

// The shell's start of `file` in `folder`, tried again while the shell
// reports the program held; the staging waiter's hold.
ShellOutcome ShellOpenWaitingForHolds(const std::string& file, const std::string& folder);
