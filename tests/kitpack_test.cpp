// The packer and the kitpack command: everything packed decodes back to the
// input, by the project's decoder and by the independent reading of the
// rules; the command line behaves as documented.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "compress.h"
#include "kitpack_runner.h"
#include "lzh.h"
#include "quarvel_version.h"
#include "reference_lzhuf.h"
#include "same_bytes.h"
#include "temp_dir.h"
#include "test_support.h"

namespace {

struct Sample {
  std::string name;
  Bytes data;
};

std::vector<Sample> Samples() {
  std::vector<Sample> s = {
      {"empty", {}},
      {"one byte", {'x'}},
      {"32767 bytes of text", SampleText(32767)},
      {"32768 bytes of records", SampleRecords(32768)},
      {"32769 random bytes", RandomBytes(32769, 3)},
      {"text", SampleText(300000, 2)},
      {"records", SampleRecords(200000)},
      {"random", RandomBytes(100000, 4)},
      {"long runs", Concat({Bytes(70000, 0), Bytes(5000, ' '), Bytes(3, 'a'), Bytes(90000, 0xFF)})},
      {"spaces only, as the window starts", Bytes(10000, ' ')},
      {"period 4095, 4096 and 4097",
       Concat({RandomBytes(4095, 6), RandomBytes(4095, 6), RandomBytes(4096, 7),
               RandomBytes(4096, 7), RandomBytes(4097, 8), RandomBytes(4097, 8)})},
      // Enough symbols for dozens of tree rebuilds, with shifting statistics.
      {"many rebuilds", Concat({SampleText(1000000, 9), RandomBytes(400000, 10),
                                SampleRecords(1000000), SampleText(600000, 11)})},
  };
  if (auto pe = ReadFile(TINY_PE); pe && !pe->empty()) s.push_back({"Windows program", *pe});
  return s;
}

TEST(Packer, RoundTripsThroughBothDecoders) {
  for (const Sample& sample : Samples()) {
    for (PackParse parse : {PackParse::Optimal, PackParse::Lazy, PackParse::Greedy}) {
      SCOPED_TRACE(sample.name + (parse == PackParse::Optimal ? " (optimal)"
                                  : parse == PackParse::Lazy  ? " (lazy)"
                                                              : " (greedy)"));
      const Bytes body = PackBody(sample.data, {parse});
      const auto size = static_cast<std::int32_t>(sample.data.size());
      const reference::Decoded ref = reference::Decode(body, size);
      EXPECT_FALSE(ref.truncated);
      EXPECT_FALSE(ref.readUnwritten);
      EXPECT_TRUE(SameBytes(ref.bytes, sample.data));
      MemorySource source{body};
      MemorySink sink;
      UnpackStreamWith(size, source, sink);
      EXPECT_TRUE(SameBytes(sink.bytes, sample.data));
      // The body ends where the last item ends: nothing but padding after it.
      EXPECT_EQ(source.pos, body.size());
    }
  }
}

TEST(Packer, FindsMatchesAcrossTheWholeWindow) {
  // A block repeated a window's size later is found at the window's far end.
  const Bytes block = RandomBytes(WindowSize, 12);
  const Bytes body = PackBody(Concat({block, block}));
  EXPECT_LT(body.size(), WindowSize + WindowSize / 10);
  EXPECT_LT(PackBody(SampleText(100000)).size(), 100000u / 3);
}

TEST(Packer, DefaultParseKeepsUpWithGreedy) {
  // Data whose search trees grow deep: a walk cut short there loses the
  // older half of the tree, and the parse then finds only short matches.
  Bytes ab(100000);
  for (std::size_t i = 0; i < ab.size(); ++i) ab[i] = i % 2 ? 'b' : 'a';
  const Bytes noise = RandomBytes(ab.size() / 50 + 1, 14);
  for (std::size_t i = 0; i < ab.size(); i += 50) ab[i] = noise[i / 50];
  Bytes ramp;  // runs of 'a' of every length up to 99, each closed by 'b'
  for (int i = 0; ramp.size() < 100000; ++i) {
    ramp.insert(ramp.end(), static_cast<std::size_t>(i % 100), 'a');
    ramp.push_back('b');
  }
  const Sample cases[] = {{"'ab' with a random byte every 50", ab},
                          {"ramps of runs", ramp},
                          {"text", SampleText(200000, 15)},
                          {"records", SampleRecords(200000)}};
  for (const Sample& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t greedy = PackBody(c.data, {PackParse::Greedy, kUnlimitedChain}).size();
    EXPECT_LE(PackBody(c.data).size(), greedy + greedy / 100);
  }
}

// ------------------------------------------------------------ the command

TEST(Kitpack, PackUnpackAndCheck) {
  TempDir dir;
  const Bytes data = Concat({SampleText(50000), RandomBytes(5000, 13)});
  WriteFile(dir / "in", data);
  KitpackRun r = Kitpack("pack " + dir / "in" + " " + dir / "in.ex_", dir);
  EXPECT_EQ(r.status, 0) << r.err;
  const std::optional<Bytes> packed = ReadFile(dir / "in.ex_");
  ASSERT_TRUE(packed && packed->size() >= 8);
  // One line: what was written, how many bytes, from what.
  EXPECT_EQ(r.out, dir / "in.ex_" + ": " + std::to_string(packed->size()) + " bytes, " +
                       dir / "in" + " (55000 bytes) packed\n");
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(SameBytes(Head(*packed, 8), CompressedFile(55000, {})));  // signature and size
  const Bytes body(packed->begin() + 8, packed->end());
  EXPECT_TRUE(SameBytes(reference::Decode(body, 55000).bytes, data));

  r = Kitpack("unpack " + dir / "in.ex_" + " " + dir / "back", dir);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out + r.err, "");
  EXPECT_TRUE(SameBytes(ReadFile(dir / "back"), data));

  r = Kitpack("check " + dir / "in.ex_", dir);
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("OK, 55000 bytes"), std::string::npos) << r.out;
}

TEST(Kitpack, FailuresSayWhyAndLeaveNoOutput) {
  TempDir dir;
  WriteFile(dir / "plain", {'p', 'l', 'a', 'i', 'n'});
  WriteFile(dir / "cut", CompressedFile(100000, PackBody(RandomBytes(1000, 1))));
  const std::string big = dir / "big";
  {
    std::ofstream(big).close();
    std::filesystem::resize_file(big, 0x80000000ull);  // sparse: costs no disk
  }
  const struct {
    std::string args;
    int status;
    std::string err;   // expected start of stderr
    std::string left;  // a file that must not exist afterwards
  } cases[] = {
      {"unpack " + dir / "plain" + " " + dir / "o1", 1,
       "Lzrw1 : " + dir / "plain" + " : NOT A COMPRESSED FILE !\n", dir / "o1"},
      {"unpack " + dir / "cut" + " " + dir / "o2", 1, "LZH : Unexpected end of compressed data\n",
       dir / "o2"},
      {"unpack " + dir / "nothing" + " " + dir / "o3", 1,
       "Lzrw1 : Inputfile " + dir / "nothing" + " not found !\n", dir / "o3"},
      {"pack " + dir / "nothing" + " " + dir / "o4", 1, dir / "nothing" + ": ", dir / "o4"},
      {"pack " + dir / "plain" + " " + dir / "no/such/o5", 1,
       dir / "no/such/o5" + ": the folder " + dir / "no/such" + " does not exist",
       dir / "no/such/o5"},
      {"unpack " + dir / "cut" + " " + dir / "no/o7", 1,
       dir / "no/o7" + ": the folder " + dir / "no" + " does not exist", dir / "no/o7"},
      {"pack " + big + " " + dir / "o6", 1, big + ": 2147483648 bytes is more than 2147483647",
       dir / "o6"},
      {"", 2, "kitpack: no command given", ""},
      {"pack " + dir / "plain", 2, "kitpack: pack takes IN and OUT", ""},
      {"unpack a b c", 2, "kitpack: unpack takes IN and OUT", ""},
      {"frobnicate", 2, "kitpack: unknown command", ""},
      {"pack --fast a b", 2, "kitpack: unknown option '--fast'", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const KitpackRun r = Kitpack(c.args, dir);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err.substr(0, c.err.size()), c.err) << r.err;
    EXPECT_EQ(r.out, "");
    if (!c.left.empty()) {
      EXPECT_FALSE(std::filesystem::exists(c.left));
      EXPECT_FALSE(std::filesystem::exists(c.left + ".kitpack-part"));
    }
  }
}

TEST(Kitpack, HelpGoesToStdout) {
  TempDir dir;
  const KitpackRun r = Kitpack("--help", dir);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.rfind("Usage: kitpack pack", 0), 0u);
  // Each command's own usage, wherever --help stands among its words.
  for (const std::string command :
       {"pack", "unpack", "check", "build", "list", "extract", "verify"}) {
    for (const std::string& args : {command + " --help", command + " a b --help"}) {
      SCOPED_TRACE(args);
      const KitpackRun help = Kitpack(args, dir);
      EXPECT_EQ(help.status, 0) << help.err;
      EXPECT_EQ(help.out.rfind("Usage: kitpack " + command + " ", 0), 0u) << help.out;
      EXPECT_NE(help.out.find("\n  " + command + " "), std::string::npos) << help.out;
      EXPECT_EQ(help.out.find("kitpack unpack IN OUT\n       kitpack"), std::string::npos)
          << "the whole usage";
    }
  }
}

// unpack runs the launcher's decoder over kitpack's own files; each failure
// it shares with the launcher's file decompressor is reported in the
// decompressor's very words (the output named as the user gave it), and
// leaves no output.
TEST(Kitpack, UnpackFailsInTheDecompressorsWords) {
  TempDir dir;
  // A folder where kitpack's output would be made.
  std::filesystem::create_directory(dir / "o6.kitpack-part");
  const Bytes sound = CompressedFile(20000, PackBody(SampleText(20000)));
  const struct {
    std::string name;
    Bytes file;  // none: the input is missing
    std::string out;
  } cases[] = {
      {"missing", {}, "o1"},
      {"plain", {'p', 'l', 'a', 'i', 'n'}, "o2"},
      {"empty", Bytes(0), "o3"},
      {"shorter than the signature", {'!', 'H', 'Z'}, "o4"},
      {"signature, part of the size", {'!', 'H', 'Z', 'L', 1}, "o5"},
      {"negative size", CompressedFile(0x80000000u, {}), "o7"},
      {"body cut short", Head(sound, sound.size() / 2), "o8"},
      {"output cannot be made", sound, "o6"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string in = dir / ("in-" + c.out), out = dir / c.out;
    if (c.name != "missing") WriteFile(in, c.file);
    InFileName = in;
    OutFileName = c.name == "output cannot be made" ? out + ".kitpack-part" : out;
    std::string expected;
    try {
      DecompressFile();
    } catch (const Exception& e) {
      expected = e.Message();
    }
    ASSERT_NE(expected, "") << "the decompressor took it";
    if (c.name == "output cannot be made") {
      expected.replace(expected.find(OutFileName), OutFileName.size(), out);
    }
    const KitpackRun r = Kitpack("unpack " + in + " " + out, dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, expected + "\n");
    EXPECT_FALSE(std::filesystem::exists(out));
    EXPECT_EQ(std::filesystem::is_directory(out + ".kitpack-part"),
              c.name == "output cannot be made");
  }
}

// An output that would replace its own input, under any name, is refused
// before anything is written, and the input stays as it was.
TEST(Kitpack, AnOutputOverItsInputIsRefused) {
  TempDir dir;
  const Bytes data = SampleText(20000);
  WriteFile(dir / "in", data);
  const Bytes packed = CompressedFile(20000, PackBody(data));
  WriteFile(dir / "in.ex_", packed);
  std::filesystem::create_hard_link(dir / "in", dir / "link");
  std::filesystem::create_directory(dir / "sub");
  const struct {
    std::string args;
    std::string input;  // the file that must keep its bytes
    const Bytes& bytes;
  } cases[] = {
      {"pack " + dir / "in" + " " + dir / "in", dir / "in", data},
      {"pack " + dir / "in" + " " + dir / "sub/../in", dir / "in", data},
      {"pack " + dir / "in" + " " + dir / "link", dir / "in", data},
      {"pack " + dir / "in.ex_.kitpack-part" + " " + dir / "in.ex_", dir / "in.ex_", packed},
      {"unpack " + dir / "in.ex_" + " " + dir / "in.ex_", dir / "in.ex_", packed},
  };
  WriteFile(dir / "in.ex_.kitpack-part", data);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const KitpackRun r = Kitpack(c.args, dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("give another name"), std::string::npos) << r.err;
    EXPECT_TRUE(SameBytes(ReadFile(c.input), c.bytes));
  }
}

// File-system errors are messages that name the path and the reason, exit
// 1, never an uncaught exception.
TEST(Kitpack, FileSystemErrorsAreMessages) {
  TempDir dir;
  WriteFile(dir / "in", SampleText(1000));
  std::filesystem::create_symlink("loop", dir / "loop");
  const std::string tooLong = dir / std::string(300, 'x');
  const struct {
    std::string args;
    std::string err;  // a part of stderr
  } cases[] = {
      {"pack " + dir / "loop" + " " + dir / "o", dir / "loop: "},
      {"pack " + dir / "in" + " " + dir / "loop/o", dir / "loop/o: "},
      {"pack " + dir / "in" + " " + dir / "loop", dir / "loop: "},
      {"check " + dir / "loop", dir / "loop: "},
      {"build --stub " + dir / "loop" + " " + dir / "." + " " + dir / "o.exe", dir / "loop: "},
      {"list " + dir / "loop", dir / "loop: "},
      {"extract " + dir / "loop" + " " + dir / "x", dir / "loop: "},
      {"verify " + dir / "loop", dir / "loop: "},
      {"pack " + tooLong + " " + dir / "o", tooLong + ": "},
      {"pack " + dir / "in" + " " + tooLong, tooLong + ": "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const KitpackRun r = Kitpack(c.args, dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("terminate"), std::string::npos) << r.err;
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "o"));
}

// Interrupted while its input still comes in (a pipe that holds back the
// rest), pack and unpack remove what they wrote: no file under either name,
// and kitpack ends by the signal itself.
TEST(Kitpack, AnInterruptionLeavesNoFile) {
  TempDir dir;
  const Bytes data = RandomBytes(200000, 21);
  const Bytes packed = CompressedFile(200000, PackBody(data));
  const char* bin = std::getenv("QUARVEL_BIN_DIR");
  const std::string kitpack = std::string(bin ? bin : ".") + "/kitpack";
  // A kitpack that closed the pipe early fails the expectations below
  // rather than the test program.
  signal(SIGPIPE, SIG_IGN);
  for (const std::string command : {"pack", "unpack"}) {
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
      SCOPED_TRACE(command + " interrupted by signal " + std::to_string(signal));
      const std::string fifo = dir / "input", out = dir / "out";
      std::filesystem::remove(fifo);
      ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
      const pid_t pid = fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        execl(kitpack.c_str(), "kitpack", command.c_str(), fifo.c_str(), out.c_str(), nullptr);
        _exit(127);
      }
      {
        std::ofstream pipe(fifo, std::ios::binary);  // opens once kitpack reads
        const Bytes& input = command == "pack" ? data : packed;
        pipe.write(reinterpret_cast<const char*>(input.data()), 100000);
        pipe.flush();
        // The output appears under its temporary name once the first block
        // is through; then the signal, with the pipe still open.
        for (int i = 0; i < 1000 && !std::filesystem::exists(out + ".kitpack-part"); ++i) {
          usleep(10000);
        }
        EXPECT_TRUE(std::filesystem::exists(out + ".kitpack-part"));
        kill(pid, signal);
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
      }
      EXPECT_FALSE(std::filesystem::exists(out));
      EXPECT_FALSE(std::filesystem::exists(out + ".kitpack-part"));
    }
  }
}

// The version comes from the project's one statement of it, through the build.
TEST(Kitpack, VersionIsTheProjects) {
  TempDir dir;
  const KitpackRun r = Kitpack("--version", dir);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "kitpack " QUARVEL_VERSION "\n");
}

}  // namespace
