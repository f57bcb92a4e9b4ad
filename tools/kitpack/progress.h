// Progress of long work on stderr: only on a terminal someone watches and
// only from a few MiB on; the line is drawn again only when the percentage
// changes, and blanked when the work is done.
#pragma once

#include <cstdint>

class Progress {
 public:
  Progress(const char* verb, std::int64_t total);
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;
  void Update(std::int64_t done);
  // Blanks the line now, before a line of output takes its place.
  void Finish();

 private:
  const char* verb_;
  std::int64_t total_;
  bool shown_;
  int percent_ = -1;  // the percentage on the line, or -1 before the first
  int width_ = 0;     // characters on the line
};
