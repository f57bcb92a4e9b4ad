#include "progress.h"

#include <cstdio>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN  // leaves out the RPC headers and their global `byte`
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace {

constexpr std::int64_t kProgressThreshold = 4 << 20;  // show progress from 4 MiB on

// Whether stderr is a terminal someone watches. On Windows that is a console:
// the C library's _isatty() also says yes for NUL and other character
// devices, and progress written there costs much time for nothing.
bool StderrIsTerminal() {
#ifdef _WIN32
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
#else
  return isatty(STDERR_FILENO) != 0;
#endif
}

}  // namespace

Progress::Progress(const char* verb, std::int64_t total)
    : verb_(verb), total_(total), shown_(total >= kProgressThreshold && StderrIsTerminal()) {}

Progress::~Progress() {
  Finish();
}

void Progress::Finish() {
  // Blanks over the line rather than an escape sequence, which older
  // Windows consoles print as it is.
  if (shown_ && width_ > 0) std::fprintf(stderr, "\r%*s\r", width_, "");
  width_ = 0;
  shown_ = false;
}

void Progress::Update(std::int64_t done) {
  if (!shown_) return;
  const int percent = total_ > 0 ? static_cast<int>(done * 100 / total_) : 100;
  if (percent == percent_) return;
  percent_ = percent;
  width_ = std::fprintf(stderr, "\r%s: %3d%% (%.1f of %.1f MB)", verb_, percent,
                        static_cast<double>(done) / 1e6, static_cast<double>(total_) / 1e6) -
           1;
  std::fflush(stderr);
}
