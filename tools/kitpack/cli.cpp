#include "cli.h"

#include <cerrno>
#include <cstring>
#include <filesystem>

int UsageError(const std::string& what) {
  std::fprintf(stderr, "kitpack: %s\nTry 'kitpack --help'.\n", what.c_str());
  return 2;
}

int Fail(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  return 1;
}

std::string SystemError(const std::string& path) {
  return path + ": " + std::strerror(errno);
}

std::int64_t SizeOf(const std::string& path) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  return ec ? -1 : static_cast<std::int64_t>(size);
}
