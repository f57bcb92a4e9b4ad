// How every kitpack command writes its output: under the part name
// OUT.kitpack-part (TemporaryNameOf), renamed over OUT once it is complete.
// A command that fails or is interrupted leaves nothing under OUT's name, and
// an older OUT stays as it was; the part file is removed on every way out
// but a successful Commit(), Ctrl-C and termination signals included
// (interrupt.h).
#pragma once

#include <cstdio>
#include <string>

#include "interrupt.h"

class PartFile {
 public:
  explicit PartFile(const std::string& out);
  // Closes and removes the part file, unless it was committed.
  ~PartFile();
  PartFile(const PartFile&) = delete;
  PartFile& operator=(const PartFile&) = delete;

  const std::string& Out() const { return out_; }
  const std::string& PartName() const { return part_; }

  // Creates the part file (or truncates one left behind) and opens it for
  // writing; false when it cannot, HostError() telling why.
  bool Create();
  std::FILE* get() const { return file_; }
  // Closes the stream now; whether everything written reached the file.
  bool Close();
  // Renames the part file, closed, over OUT; false when that fails,
  // HostError() telling why, and the part file then goes as on a failure.
  bool Commit();

 private:
  std::string out_;
  std::string part_;
  RemovedOnInterrupt guard_;
  std::FILE* file_ = nullptr;
  bool created_ = false;
  bool committed_ = false;
};
