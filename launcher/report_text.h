// Filling the texts of the string table, and the text of the fatal-error
// report.
//
// The formats come from the program's resources, so they are never handed to
// printf: each %s, %d or %p is replaced by the next argument, already
// converted to text by the caller, and "%%" by "%". A directive without an
// argument left stays empty.
//
// The report is made when memory may have run out, so its text is filled
// into a buffer the caller owns, without allocating.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>

// Fills `format` with the `count` texts of `args` into `out`, which has room
// for `size` bytes with the terminating zero (a longer text is cut short
// there; `out` may be null when `size` is 0), and answers the length of the
// whole text, as snprintf does. Allocates nothing.
std::size_t FillText(char* out, std::size_t size, const char* format, const char* const* args,
                     std::size_t count);

// FillText into a new string; at most five arguments are used.
std::string FormatText(const std::string& format, std::initializer_list<std::string> args);

// An address as eight upper-case hexadecimal digits and a terminating zero.
void HexAddress(std::uint32_t address, char (&digits)[9]);

// A number in decimal, with a minus sign when negative (as "%d" writes it).
std::string DecimalText(int number);

// The file name of `path` without its folder (after the last '\' or '/').
const char* BaseFileName(const char* path);
inline std::string BaseFileName(const std::string& path) {
  return BaseFileName(path.c_str());
}

// The report's text from `format` ("Exception %s in Modul %s bei %p.\n%s%s"):
// class name, module name, the raising address relative to the load address,
// the message, and a full stop when the message is not empty and does not
// end with one; into `out` as FillText puts it, without allocating.
void FatalReportText(char* out, std::size_t size, const char* format, const char* className,
                     const char* moduleName, std::uint32_t relativeAddress, const char* message);
