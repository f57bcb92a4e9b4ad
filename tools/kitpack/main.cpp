// kitpack: packs files into the kit's compressed format and checks them.
//
//   kitpack pack IN OUT     writes "!HZL", the size, and an LZHUF body of IN
//   kitpack unpack IN OUT   decodes with the launcher's own decompressor
//   kitpack check FILE...   decodes each FILE without writing anything
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "cli.h"
#include "pack_commands.h"

namespace {

constexpr const char* kUsage =
    "Usage: kitpack pack [--greedy] IN OUT\n"
    "       kitpack unpack IN OUT\n"
    "       kitpack check FILE...\n"
    "       kitpack --help | --version\n"
    "\n"
    "Packs files into the compressed format of a Setup_Quarvel kit (\"!HZL\",\n"
    "the size, an LZHUF body) and restores or checks such files.\n"
    "\n"
    "  pack     write IN packed to OUT; OUT appears only when packing succeeded\n"
    "           --greedy  take the longest match in the window at every position\n"
    "                     (faster, larger)\n"
    "  unpack   decode IN to OUT with the launcher's decompressor; on failure\n"
    "           OUT does not remain\n"
    "  check    decode each FILE in memory and report its size, or what is wrong\n"
    "\n"
    "Exit status: 0 success, 1 failure, 2 wrong usage.\n";

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return UsageError("no command given");
  const std::string command = args[0];
  if (command == "--help" || command == "-h") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (command == "--version") {
    std::puts("kitpack 1.0.0.13");
    return 0;
  }
  if (command == "pack") {
    PackOptions options;
    std::vector<std::string> files;
    for (std::size_t i = 1; i < args.size(); ++i) {
      if (args[i] == "--greedy") {
        options.parse = PackParse::Greedy;
        options.maxChain = kUnlimitedChain;
      } else if (args[i].size() > 1 && args[i][0] == '-') {
        return UsageError("unknown option '" + args[i] + "'");
      } else {
        files.push_back(args[i]);
      }
    }
    if (files.size() != 2) return UsageError("pack takes IN and OUT");
    return Pack(files[0], files[1], options);
  }
  if (command == "unpack") {
    if (args.size() != 3) return UsageError("unpack takes IN and OUT");
    return Unpack(args[1], args[2]);
  }
  if (command == "check") {
    if (args.size() < 2) return UsageError("check takes one FILE or more");
    int status = 0;
    for (std::size_t i = 1; i < args.size(); ++i) status = std::max(status, Check(args[i]));
    return status;
  }
  return UsageError("unknown command '" + command + "'");
}
