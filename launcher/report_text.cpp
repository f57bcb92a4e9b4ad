// Text filling for the host's messages and the fatal-error report.
#include "report_text.h"

#include <cstring>

std::size_t FillText(char* out, std::size_t size, const char* format, const char* const* args,
                     std::size_t count) {
  std::size_t length = 0;
  const auto put = [&](char c) {
    if (length + 1 < size) out[length] = c;
    ++length;
  };
  for (const char* f = format; *f != '\0'; ++f) {
    if (*f != '%' || f[1] == '\0') {
      put(*f);
      continue;
    }
    const char directive = *++f;
    if (directive == 's' || directive == 'd' || directive == 'p') {
      if (count == 0) continue;
      for (const char* a = *args; *a != '\0'; ++a) put(*a);
      ++args;
      --count;
    } else {
      if (directive != '%') put('%');
      put(directive);
    }
  }
  if (size > 0) out[length < size ? length : size - 1] = '\0';
  return length;
}

std::string FormatText(const std::string& format, std::initializer_list<std::string> args) {
  const char* texts[5];
  std::size_t count = 0;
  for (const std::string& arg : args) {
    if (count < sizeof texts / sizeof texts[0]) texts[count++] = arg.c_str();
  }
  std::string out(FillText(nullptr, 0, format.c_str(), texts, count), '\0');
  FillText(out.data(), out.size() + 1, format.c_str(), texts, count);
  return out;
}

// The numbers are written by hand: snprintf would link the C library's
// printf-family formatting, whose floating-point machinery alone is larger
// than the launcher's own code, and std::to_string brings a table of its
// own.
void HexAddress(std::uint32_t address, char (&digits)[9]) {
  for (int k = 7; k >= 0; --k, address >>= 4) digits[k] = "0123456789ABCDEF"[address & 0xF];
  digits[8] = '\0';
}

std::string DecimalText(int number) {
  // The magnitude as unsigned, so that the most negative int has one too.
  auto magnitude = static_cast<unsigned>(number);
  if (number < 0) magnitude = 0u - magnitude;
  char digits[12];  // a sign and ten digits at most
  char* first = digits + sizeof digits;
  do {
    *--first = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (number < 0) *--first = '-';
  return std::string(first, digits + sizeof digits);
}

const char* BaseFileName(const char* path) {
  const char* name = path;
  for (const char* p = path; *p != '\0'; ++p) {
    if (*p == '\\' || *p == '/') name = p + 1;
  }
  return name;
}

void FatalReportText(char* out, std::size_t size, const char* format, const char* className,
                     const char* moduleName, std::uint32_t relativeAddress, const char* message) {
  char address[9];
  HexAddress(relativeAddress, address);
  const std::size_t length = std::strlen(message);
  const bool needsStop = length > 0 && message[length - 1] != '.';
  const char* const args[] = {className, moduleName, address, message, needsStop ? "." : ""};
  FillText(out, size, format, args, 5);
}
