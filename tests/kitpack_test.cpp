// The packer and the kitpack command: everything packed decodes back to the
// input, by the project's decoder and by the independent reading of the
// rules; the command line behaves as documented.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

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
  EXPECT_EQ(r.out + r.err, "");
  const std::optional<Bytes> packed = ReadFile(dir / "in.ex_");
  ASSERT_TRUE(packed && packed->size() >= 8);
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
      {"pack " + dir / "plain" + " " + dir / "no/such/o5", 1, "", dir / "no/such/o5"},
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
}

// The version comes from the project's one statement of it, through the build.
TEST(Kitpack, VersionIsTheProjects) {
  TempDir dir;
  const KitpackRun r = Kitpack("--version", dir);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "kitpack " QUARVEL_VERSION "\n");
}

}  // namespace
