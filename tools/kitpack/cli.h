// What every kitpack command shares: how it reports, and the small file
// helpers of the C library it works with.
//
// Exit status: 0 success, 1 failure, 2 wrong usage. Failures are one line on
// stderr that names the file and what is wrong with it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

// Prints "kitpack: WHAT" and the hint to --help; returns 2.
int UsageError(const std::string& what);
// Prints the message; returns 1.
int Fail(const std::string& message);
// "PATH: " and the C library's text for errno.
std::string SystemError(const std::string& path);

// The size of the file at `path`, or -1.
std::int64_t SizeOf(const std::string& path);

// A C library file, closed on every way out.
class File {
 public:
  File(const std::string& path, const char* mode) : f_(std::fopen(path.c_str(), mode)) {}
  ~File() {
    if (f_) std::fclose(f_);
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  std::FILE* get() const { return f_; }
  // Closes now and tells whether everything written reached the file.
  bool Close() {
    std::FILE* f = f_;
    f_ = nullptr;
    return std::fclose(f) == 0;
  }

 private:
  std::FILE* f_;
};
