// Text filling for the host's messages and the fatal-error report.
#include "report_text.h"

std::string FormatText(const std::string& format, std::initializer_list<std::string> args) {
  std::string out;
  out.reserve(format.size() + 64);
  auto next = args.begin();
  for (std::size_t i = 0; i < format.size(); ++i) {
    const char c = format[i];
    if (c != '%' || i + 1 == format.size()) {
      out += c;
      continue;
    }
    const char directive = format[++i];
    if (directive == '%') {
      out += '%';
    } else if (directive == 's' || directive == 'd' || directive == 'p') {
      if (next != args.end()) out += *next++;
    } else {
      out += '%';
      out += directive;
    }
  }
  return out;
}

// The numbers are written by hand: snprintf would link the C library's
// printf-family formatting, whose floating-point machinery alone is larger
// than the launcher's own code, and std::to_string brings a table of its
// own.
std::string HexAddress(std::uint32_t address) {
  std::string digits(8, '0');
  for (auto digit = digits.rbegin(); digit != digits.rend(); ++digit, address >>= 4) {
    *digit = "0123456789ABCDEF"[address & 0xF];
  }
  return digits;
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

std::string BaseFileName(const std::string& path) {
  const std::size_t slash = path.find_last_of("\\/");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string FatalReportText(const std::string& format, const std::string& className,
                            const std::string& moduleName, std::uint32_t relativeAddress,
                            const std::string& message) {
  const bool needsStop = !message.empty() && message.back() != '.';
  return FormatText(
      format, {className, moduleName, HexAddress(relativeAddress), message, needsStop ? "." : ""});
}
