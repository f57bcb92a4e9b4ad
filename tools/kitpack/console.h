// kitpack's output. Paths in messages are shown as they were typed: on a
// Windows console as UTF-16 (WriteConsoleW, whatever the console's code
// page), everywhere else (a file or pipe on Windows, anything on POSIX) as
// UTF-8 bytes, so that output redirected under Windows has one encoding
// whatever the system's code pages are.
#pragma once

#include <cstdio>
#include <string>

// Writes `text` to `stream` (stdout or stderr) as it is.
void Write(std::FILE* stream, const std::string& text);
// `text` and a line end on stdout.
void PrintLine(const std::string& text);
// `text` and a line end on stderr.
void ErrorLine(const std::string& text);
