// The texts of the decompressor's messages about a file.
#include "compress.h"

std::string lzrw1_text::AboutFile(const char* before, const std::string& path, const char* after) {
  std::string text = before;
  text.append(path);
  text.append(after);
  return text;
}
