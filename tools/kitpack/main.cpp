// kitpack: the publisher's tool. Packs files into the kit's compressed
// format and checks them; builds a launcher from the prebuilt stub and a kit
// folder, and lists, extracts and verifies the kit a launcher carries.
// The usage texts below say what each command does.
#include <algorithm>
#include <cstdio>
#include <exception>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "cli.h"
#include "command_words.h"
#include "console.h"
#include "exception.h"
#include "interrupt.h"
#include "launcher_commands.h"
#include "pack_commands.h"
#include "pe_image.h"
#include "quarvel_version.h"
#include "wildcards.h"

namespace {

// One entry per command: Run finds a command by `name`, PrintUsage lines up every `synopsis` and
// then appends every `text`, and `kitpack COMMAND --help` prints just that command's pair.
struct CommandHelp {
  const char* name;
  const char* synopsis;  // after "kitpack "
  const char* text;
};

// The order here is the order of the usage lines and of the help texts; a word not named here is
// refused by Run as an unknown command before its words are split.
constexpr CommandHelp kCommands[] = {
    {"pack", "pack [--greedy] IN OUT",
     "  pack     write IN packed to OUT; OUT appears only when packing succeeded\n"
     "           --greedy  take the longest match in the window at every position\n"
     "                     (faster, larger)\n"},
    {"unpack", "unpack IN OUT",
     "  unpack   decode IN to OUT with the launcher's decompressor; on failure\n"
     "           OUT does not remain\n"},
    {"check", "check FILE...",
     "  check    decode each FILE in memory and report its size, or what is wrong\n"},
    {"build",
     "build [--stub STUB] [--allow-missing] [--force] [--no-record]\n"
     "                     KIT_DIR OUT.exe",
     "  build    write the ten files of KIT_DIR, named as the launcher writes them\n"
     "           (Quarvel.ex_ ... Setup.lst), into a copy of the launcher stub;\n"
     "           OUT.exe appears only when everything succeeded. Sign OUT.exe\n"
     "           afterwards, never the stub.\n"
     "           --stub STUB      the stub (default: Setup_Quarvel-stub.exe beside\n"
     "                            kitpack); only a stub of this project is taken\n"
     "           --allow-missing  leave out the items whose file is missing\n"
     "           --force          take compressed items without decoding them first\n"
     "                            (for tests: the launcher then fails at that item)\n"
     "           --no-record      a launcher that checks none of its items before\n"
     "                            it writes them: its integrity record says so\n"
     "                            (for comparisons and tests)\n"
     "           A launcher holds at most 1.5 GiB (1610612736 bytes): the stub,\n"
     "           the ten items and the record together, the most a 32-bit\n"
     "           process can be counted on to map. A larger kit is refused,\n"
     "           naming its largest items.\n"},
    {"list", "list LAUNCHER.exe",
     "  list     the items a launcher carries, one line each, under the headings\n"
     "             item     its resource name (TEST1 ... TEST10)\n"
     "             file     the file name it is written under\n"
     "             stored   the bytes the launcher holds\n"
     "             form     plain, compressed, or damaged (a compressed item\n"
     "                      without a sound header)\n"
     "             decoded  the bytes a compressed item decodes to\n"
     "             crc32    the CRC-32 of the bytes held\n"
     "             record   whether size and CRC-32 are those of the integrity\n"
     "                      record: ok or DAMAGED; - for a launcher built with\n"
     "                      --no-record, ? when the record is missing or damaged\n"
     "           then the items missing, and a line on the integrity record\n"},
    {"extract", "extract LAUNCHER.exe DIR",
     "  extract  write a launcher's items into DIR under their file names\n"},
    {"verify", "verify LAUNCHER.exe",
     "  verify   check the program file and every item: all ten there, each\n"
     "           compressed one decodes completely, the installer is a Windows\n"
     "           program; one line per problem (a launcher built with --no-record\n"
     "           passes with a warning)\n"},
};

// Ties the figure in build's help text to kMaxImageSize: should the limit change, this stops
// compiling until the text says the same; 1610612736 is 1.5 times 1073741824.
static_assert(kMaxImageSize == 1610612736, "build's usage states the launcher's size limit");

constexpr const char* kExitStatus = "Exit status: 0 success, 1 failure, 2 wrong usage.\n";

void PrintUsage() {
  std::string text;
  for (const CommandHelp& c : kCommands) {
    // The first synopsis follows "Usage: " and each later one seven spaces, so every "kitpack"
    // starts in the same column.
    text += std::string(text.empty() ? "Usage: " : "       ") + "kitpack " + c.synopsis + "\n";
  }
  text +=
      "       kitpack --help | --version | COMMAND --help\n"
      "\n"
      "Packs files into the compressed format of a Setup_Quarvel kit (\"!HZL\",\n"
      "the size, an LZHUF body), builds launchers from a kit, and reads them back.\n"
      "\n";
  // After the general lines comes each command's text in table order, then the exit statuses.
  for (const CommandHelp& c : kCommands) text += c.text;
  text += "\n";
  text += kExitStatus;
  Write(stdout, text);
}

void PrintCommandUsage(const CommandHelp& c) {
  // The same texts as in the full usage, for COMMAND --help, ending with the exit status line.
  Write(stdout, std::string("Usage: kitpack ") + c.synopsis + "\n\n" + c.text + "\n" + kExitStatus);
}

bool IsOption(const std::string& word) {
  // More than one character and a leading '-': a lone "-" counts as a file word, while "-x" counts
  // as an option.
  return word.size() > 1 && word[0] == '-';
}

// The words of a command: its options in `options` (an option that takes a
// value there only when the value is lacking), the values in `values`, the
// files in `files` with their wildcards expanded.
struct Words {
  std::vector<std::string> options;
  std::vector<std::string> files;
  std::vector<std::pair<std::string, std::string>> values;  // option, value
  bool help = false;
  std::vector<std::string> unmatched;  // patterns that matched no file
};

// args[0] is the command, so splitting starts at 1; FindOption looks each word up among that
// command's options to learn whether the next word is its value.
Words Split(const std::vector<std::string>& args) {
  Words words;
  bool onlyFiles = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& word = args[i];
    // After "--" every word is a file, even "--help" or one starting with '-'; wildcards in those
    // words are still expanded.
    if (!onlyFiles && word == "--") {
      onlyFiles = true;
    } else if (!onlyFiles && (word == "--help" || word == "-h")) {
      words.help = true;
    } else if (const CommandOption* option = FindOption(args[0], word);
               !onlyFiles && option && option->TakesValue()) {
      // An option that takes a value but comes last has no value; Run reports it as lacking one.
      if (++i == args.size()) {
        words.options.push_back(word);  // reported as lacking its value
      } else {
        std::string value = args[i];
        // A wildcard value is replaced only when it matches exactly one file; with no match or
        // several it stays as typed, e.g. `--stub *.exe` with two matches passes "*.exe" on.
        if (HasWildcards(value)) {
          const std::vector<std::string> found = ExpandWildcards(value);
          if (found.size() == 1) value = found[0];
        }
        words.values.emplace_back(word, value);
      }
    } else if (!onlyFiles && IsOption(word)) {
      words.options.push_back(word);
    } else if (HasWildcards(word)) {
      const std::vector<std::string> found = ExpandWildcards(word);
      // A pattern with no match adds no file and is kept for Run to name; a pattern with three
      // matches adds all three.
      if (found.empty()) words.unmatched.push_back(word);
      words.files.insert(words.files.end(), found.begin(), found.end());
    } else {
      words.files.push_back(word);
    }
  }
  return words;
}

// The checks come in a fixed order: no command, then --help and --version, an unknown command, the
// command's own --help, its unknown or value-lacking options, and only then its files.
int Run(const std::vector<std::string>& args) {
  if (args.empty()) return UsageError("no command given");
  const std::string command = args[0];
  if (command == "--help" || command == "-h") {
    PrintUsage();
    return 0;
  }
  if (command == "--version") {
    std::puts("kitpack " QUARVEL_VERSION);
    return 0;
  }
  const auto known = std::find_if(std::begin(kCommands), std::end(kCommands),
                                  [&](const CommandHelp& c) { return command == c.name; });
  // Refused before Split, which looks options up under args[0].
  if (known == std::end(kCommands)) return UsageError("unknown command '" + command + "'");
  const Words words = Split(args);
  // --help wins over every other word, even unknown options or a wrong number of files.
  if (words.help) {
    PrintCommandUsage(*known);
    return 0;
  }
  // Only the command's own options (command_words.def).
  for (const std::string& word : words.options) {
    const CommandOption* option = FindOption(command, word);
    if (!option) return UsageError("unknown option '" + word + "'");
    // An option that takes a value reaches `options` only when Split found no word after it, so at
    // this point it always lacks its value.
    if (option->TakesValue()) return UsageError(word + " takes " + option->value);
  }
  // A pattern that matched nothing is named (the shell on POSIX would pass
  // it on as it is, and the file would then be missing).
  auto unmatched = [&] {
    // Names each unmatched pattern and yields 1 when there was any; commands call it before they
    // count their files.
    for (const std::string& pattern : words.unmatched) Fail(pattern + ": no file matches");
    return words.unmatched.empty() ? 0 : 1;
  };
  const std::vector<std::string>& files = words.files;

  if (command == "pack") {
    PackOptions options;
    for (const std::string& option : words.options) {
      // Giving --greedy twice is the same as giving it once; the loop above has already refused
      // every option that pack does not have.
      if (option == "--greedy") {
        options.parse = PackParse::Greedy;
        options.maxChain = kUnlimitedChain;
      }
    }
    // Unmatched patterns come before the count, so `pack *.bin out` with no match names "*.bin"
    // rather than saying that pack takes IN and OUT.
    if (unmatched() != 0) return 1;
    if (files.size() != 2) return UsageError("pack takes IN and OUT");
    return Pack(files[0], files[1], options);
  }
  if (command == "unpack") {
    if (unmatched() != 0) return 1;
    if (files.size() != 2) return UsageError("unpack takes IN and OUT");
    return Unpack(files[0], files[1]);
  }
  if (command == "check") {
    // A usage error only when no file word at all was given; if patterns matched nothing, those
    // are named, and any other files are still checked.
    if (files.empty() && words.unmatched.empty()) {
      return UsageError("check takes one FILE or more");
    }
    int status = unmatched();
    // Every file is checked, even after one fails; the larger status is kept, so one failing file
    // makes the result 1.
    for (const std::string& file : files) status = std::max(status, Check(file));
    return status;
  }
  if (command == "build") {
    BuildOptions options;
    // Only --stub takes a value for build; when it is given twice, the last value is used.
    for (const auto& [option, value] : words.values) options.stub = value;  // --stub
    for (const std::string& option : words.options) {
      // Any occurrence of its option sets each flag; --no-record can only turn the record off,
      // never back on.
      options.allowMissing = options.allowMissing || option == "--allow-missing";
      options.force = options.force || option == "--force";
      options.record = options.record && option != "--no-record";
    }
    if (unmatched() != 0) return 1;
    if (files.size() != 2) return UsageError("build takes KIT_DIR and OUT.exe");
    return Build(files[0], files[1], options);
  }
  // For list, extract and verify, unmatched patterns end the command before their file count is
  // checked.
  if (unmatched() != 0) return 1;
  if (command == "list") {
    if (files.size() != 1) return UsageError("list takes LAUNCHER.exe");
    return List(files[0]);
  }
  if (command == "extract") {
    if (files.size() != 2) return UsageError("extract takes LAUNCHER.exe and DIR");
    return Extract(files[0], files[1]);
  }
  // Only verify is left here, because unknown commands were refused earlier.
  if (files.size() != 1) return UsageError("verify takes LAUNCHER.exe");
  return Verify(files[0]);
}

// Every error a message, never a crash: whatever a command did not report
// itself ends here, with exit status 1.
int RunReported(const std::vector<std::string>& args) {
  // Installed before any command runs, so the handlers are in place before any part file is
  // created.
  InstallInterruptHandlers();
  try {
    return Run(args);
  } catch (const std::bad_alloc&) {
    return Fail("kitpack: out of memory");
  } catch (const Exception& e) {
    return Fail("kitpack: " + e.Message());
  } catch (const std::exception& e) {
    return Fail(std::string("kitpack: ") + e.what());
  }
}

}  // namespace

#ifdef _WIN32
// The command line in UTF-16 (linked with -municode), so that no name passes
// through the ANSI code page.
int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  // Starts at 1: argv[0] is the program and args[0] must be the command; each word is converted to
  // UTF-8 for the rest of kitpack.
  for (int i = 1; i < argc; ++i) args.push_back(Utf8Of(argv[i]));
  const int status = RunReported(args);
  // Output still buffered in stdout is written out before the status is returned.
  std::fflush(stdout);
  return status;
}
#else
int main(int argc, char** argv) {
  // argv + 1 skips the program name, so args[0] is the command, as Run expects.
  return RunReported(std::vector<std::string>(argv + 1, argv + argc));
}
#endif
