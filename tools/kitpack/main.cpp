// kitpack: the publisher's tool. Packs files into the kit's compressed
// format and checks them; builds a launcher from the prebuilt stub and a kit
// folder, and lists, extracts and verifies the kit a launcher carries.
// The usage text below says what each command does.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "cli.h"
#include "launcher_commands.h"
#include "pack_commands.h"
#include "quarvel_version.h"

namespace {

constexpr const char* kUsage =
    "Usage: kitpack pack [--greedy] IN OUT\n"
    "       kitpack unpack IN OUT\n"
    "       kitpack check FILE...\n"
    "       kitpack build [--stub STUB] [--allow-missing] [--force] [--no-record]\n"
    "                     KIT_DIR OUT.exe\n"
    "       kitpack list LAUNCHER.exe\n"
    "       kitpack extract LAUNCHER.exe DIR\n"
    "       kitpack verify LAUNCHER.exe\n"
    "       kitpack --help | --version\n"
    "\n"
    "Packs files into the compressed format of a Setup_Quarvel kit (\"!HZL\",\n"
    "the size, an LZHUF body), builds launchers from a kit, and reads them back.\n"
    "\n"
    "  pack     write IN packed to OUT; OUT appears only when packing succeeded\n"
    "           --greedy  take the longest match in the window at every position\n"
    "                     (faster, larger)\n"
    "  unpack   decode IN to OUT with the launcher's decompressor; on failure\n"
    "           OUT does not remain\n"
    "  check    decode each FILE in memory and report its size, or what is wrong\n"
    "  build    write the ten files of KIT_DIR, named as the launcher writes them\n"
    "           (Quarvel.ex_ ... Setup.lst), into a copy of the launcher stub;\n"
    "           OUT.exe appears only when everything succeeded. Sign OUT.exe\n"
    "           afterwards, never the stub.\n"
    "           --stub STUB      the stub (default: Setup_Quarvel-stub.exe beside\n"
    "                            kitpack)\n"
    "           --allow-missing  leave out the items whose file is missing\n"
    "           --force          take compressed items without decoding them first\n"
    "           --no-record      a launcher that checks none of its items before\n"
    "                            it writes them: its integrity record says so\n"
    "                            (for comparisons and tests)\n"
    "  list     the items a launcher carries: name, file, stored size and form,\n"
    "           decoded size\n"
    "  extract  write a launcher's items into DIR under their file names\n"
    "  verify   check the program file and every item: all ten there, each\n"
    "           compressed one decodes completely, the installer is a Windows\n"
    "           program; one line per problem (a launcher built with --no-record\n"
    "           passes with a warning)\n"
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
    std::puts("kitpack " QUARVEL_VERSION);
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
  if (command == "build") {
    BuildOptions options;
    std::vector<std::string> files;
    for (std::size_t i = 1; i < args.size(); ++i) {
      if (args[i] == "--stub") {
        if (++i == args.size()) return UsageError("--stub takes the stub's file");
        options.stub = args[i];
      } else if (args[i] == "--allow-missing") {
        options.allowMissing = true;
      } else if (args[i] == "--force") {
        options.force = true;
      } else if (args[i] == "--no-record") {
        options.record = false;
      } else if (args[i].size() > 1 && args[i][0] == '-') {
        return UsageError("unknown option '" + args[i] + "'");
      } else {
        files.push_back(args[i]);
      }
    }
    if (files.size() != 2) return UsageError("build takes KIT_DIR and OUT.exe");
    return Build(files[0], files[1], options);
  }
  if (command == "list") {
    if (args.size() != 2) return UsageError("list takes LAUNCHER.exe");
    return List(args[1]);
  }
  if (command == "extract") {
    if (args.size() != 3) return UsageError("extract takes LAUNCHER.exe and DIR");
    return Extract(args[1], args[2]);
  }
  if (command == "verify") {
    if (args.size() != 2) return UsageError("verify takes LAUNCHER.exe");
    return Verify(args[1]);
  }
  return UsageError("unknown command '" + command + "'");
}
