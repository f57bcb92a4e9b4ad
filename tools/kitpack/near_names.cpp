// The hint for a missing kit file: a publisher's kit usually holds the file
// under a name that differs in case (which Windows does not tell apart, but
// Linux does), in its final "_", or still unpacked.
#include <algorithm>
#include <cctype>

#include "host_fs.h"
#include "kit_items.h"

namespace {

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

std::string NearNameHint(const std::vector<std::string>& entries, const PayloadItem& item,
                         const std::string& kitDir) {
  const std::string want = item.FileName;
  const std::string lower = Lower(want);
  const bool compressed = StoredCompressed(item);
  const std::string stem = compressed ? lower.substr(0, lower.size() - 1) : lower;
  // The nearest first: another case, then the underscores, then the source.
  for (int pass = 0; pass < 3; ++pass) {
    for (const std::string& entry : entries) {
      const std::string name = Lower(entry);
      if (pass == 0 && name == lower) {
        return "found " + entry + ": the name must be " + want;
      }
      if (pass == 1 && (name == lower + "_" || (compressed && name == stem))) {
        return "found " + entry + ": the name must be " + want;
      }
      if (pass == 2 && compressed && name.size() == stem.size() + 1 && name.starts_with(stem) &&
          name.back() != '_') {
        return "found " + entry + ", which the kit holds packed as " + want +
               ": pack it with 'kitpack pack " + JoinPath(kitDir, entry) + " " +
               JoinPath(kitDir, want) + "'";
      }
    }
  }
  return "";
}
