// What every kitpack command shares: how it reports, the checks of its
// inputs and outputs, and a C library stream on an input named as typed.
//
// Exit status: 0 success, 1 failure, 2 wrong usage. Failures are one line on
// stderr that names the file and what is wrong with it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "host_fs.h"

// Prints "kitpack: WHAT" and the hint to --help; returns 2.
int UsageError(const std::string& what);
// Prints the message; returns 1.
int Fail(const std::string& message);

// The size of the file at `path`, or -1.
std::int64_t SizeOf(const std::string& path);

// What keeps `path` from being read as an input file ("" when nothing does),
// and the same as "PATH: reason".
std::string InputReason(const std::string& path);
std::string InputProblem(const std::string& path);
// What keeps OUT from being written, before any work is done ("" when
// nothing does): its folder missing (named), OUT a folder, or OUT one of
// the command's inputs under any name, or its temporary name one of them.
std::string OutputProblem(const std::string& out, const std::vector<std::string>& inputs);
// The name OUT is written under until it is complete (part_file.h).
std::string TemporaryNameOf(const std::string& out);

// A file opened for reading, as a C library stream closed on every way out.
// (Outputs are written through PartFile, part_file.h.)
class File {
 public:
  explicit File(const std::string& path) : f_(OpenForReading(path)) {}
  ~File() {
    if (f_) std::fclose(f_);
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  std::FILE* get() const { return f_; }
  // Hands the stream over to the caller, who closes it.
  std::FILE* release() {
    std::FILE* f = f_;
    f_ = nullptr;
    return f;
  }

 private:
  std::FILE* f_;
};
