// The file decompressor: its messages, what it leaves of the output file, and
// the way it reads and writes through its two buffers.
#include <gtest/gtest.h>

#include "compress.h"
#include "host_calls.h"
#include "lzh.h"
#include "same_bytes.h"
#include "temp_dir.h"
#include "test_support.h"

namespace {

// Runs DecompressFile and answers "" for success or the error's message.
std::string Decompress(const std::string& in, const std::string& out) {
  // DecompressFile takes its paths from these two globals, so both are set before every call; a
  // run that returns must return 1, and any Exception it throws is turned into its message.
  InFileName = in;
  OutFileName = out;
  try {
    EXPECT_EQ(DecompressFile(), 1);
    return "";
  } catch (const Exception& e) {
    return e.Message();
  }
}

// Written to the output before each case, so that a run which never opens the output can be told
// apart from one that decodes into it or deletes it.
const Bytes kOldOutput = {'o', 'l', 'd'};

enum class Output { Absent, Untouched, Decoded };

struct FileCase {
  const char* name;
  std::optional<Bytes> input;  // none: the input does not exist
  std::string message;         // with {in} standing for the input's path
  Output output;
  // Checked only for Output::Decoded; the empty default is also the right content for the size-0
  // case.
  Bytes decoded = {};
};

TEST(DecompressFile, MessagesAndWhatBecomesOfTheOutput) {
  const Bytes text = SampleText(3000);
  const Bytes body = PackBody(text);
  const Bytes cut = Head(body, body.size() / 2);
  // Only the missing input fails before the output is touched; every other failure here (short
  // header, wrong signature, size above 0x7FFFFFFF, a body that runs out of bits) must leave no
  // output file behind.
  const FileCase cases[] = {
      {"valid file", CompressedFile(3000, body), "", Output::Decoded, text},
      {"signature and size 0", CompressedFile(0, {}), "", Output::Decoded, {}},
      {"missing input", std::nullopt, "Lzrw1 : Inputfile {in} not found !", Output::Untouched},
      {"signature only", Head(CompressedFile(0, {}), 4), "Lzrw1 : ERROR READING FROM {in} !",
       Output::Absent},
      {"shorter than a signature", Head(CompressedFile(0, {}), 2),
       "Lzrw1 : ERROR READING FROM {in} !", Output::Absent},
      {"empty input", Bytes{}, "Lzrw1 : ERROR READING FROM {in} !", Output::Absent},
      {"plain text", Bytes{'h', 'e', 'l', 'l', 'o', '\n'}, "Lzrw1 : {in} : NOT A COMPRESSED FILE !",
       Output::Absent},
      {"size field with its top bit set", CompressedFile(0x80000000u, body),
       "Lzrw1 : {in} : NOT A COMPRESSED FILE !", Output::Absent},
      {"truncated body", CompressedFile(3000, cut), kLzhTruncated, Output::Absent},
      {"huge size on a tiny body", CompressedFile(0x7FFFFFFF, body), kLzhTruncated, Output::Absent},
  };
  for (const FileCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string in = dir / "Setup.ex_", out = dir / "Setup.exe";
    if (c.input) WriteFile(in, *c.input);
    WriteFile(out, kOldOutput);
    std::string expected = c.message;
    // Only the first {in} is replaced, which is enough because each message names the input at
    // most once.
    if (auto at = expected.find("{in}"); at != std::string::npos) expected.replace(at, 4, in);
    EXPECT_EQ(Decompress(in, out), expected);
    switch (c.output) {
      case Output::Absent:
        EXPECT_FALSE(ReadFile(out));
        break;
      case Output::Untouched:
        EXPECT_TRUE(SameBytes(ReadFile(out), kOldOutput));
        break;
      case Output::Decoded:
        EXPECT_TRUE(SameBytes(ReadFile(out), c.decoded));
        break;
    }
  }
}

// The same three-byte file serves both cases below, so the only thing that changes is the output
// path.
TEST(DecompressFile, OutputThatCannotBeCreated) {
  TempDir dir;
  const std::string in = dir / "Setup.ex_";
  const Bytes file = CompressedFile(3, PackBody({'a', 'b', 'c'}));
  WriteFile(in, file);
  // The input held open by the decompressor itself cannot be replaced.
  EXPECT_EQ(Decompress(in, in), "Lzrw1 : Outputfile " + in + " can not be opened !");
  EXPECT_TRUE(SameBytes(ReadFile(in), file));
  // A path inside a folder that does not exist is the second way the output cannot be created.
  const std::string nowhere = dir / "missing-folder/Setup.exe";
  EXPECT_EQ(Decompress(in, nowhere), "Lzrw1 : Outputfile " + nowhere + " can not be opened !");
  // The files were closed: the same call with a good output now works.
  EXPECT_EQ(Decompress(in, dir / "Setup.exe"), "");
}

TEST(DecompressFile, EmptyInputNameLeavesTwoBlanksInTheMessage) {
  TempDir dir;
  WriteFile(dir / "out", kOldOutput);
  // The empty name sits between the two blanks that surround it in the message.
  EXPECT_EQ(Decompress("", dir / "out"), "Lzrw1 : Inputfile  not found !");
  EXPECT_TRUE(SameBytes(ReadFile(dir / "out"), kOldOutput));
}

// With a 32768-byte buffer, a full buffer is written only when one more byte follows, and the rest
// goes out at the flush. For example, 32769 bytes give 32768 then 1, exactly 32768 bytes give a
// single write at the flush, and 0 bytes still give one empty write.
TEST(BufferedWrite, WritesFullBlocksWhenTheNextByteArrivesAndTheRestAtTheFlush) {
  const struct {
    std::size_t size;
    std::vector<std::int64_t> writes;
  } cases[] = {
      {0, {0}},
      {1, {1}},
      {32767, {32767}},
      {32768, {32768}},
      {32769, {32768, 1}},
      {65537, {32768, 32768, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    TempDir dir;
    const Bytes data = RandomBytes(c.size, 5);
    WriteFile(dir / "in", CompressedFile(static_cast<std::uint32_t>(c.size), PackBody(data)));
    const host_calls::Wrapped recorded;
    EXPECT_EQ(Decompress(dir / "in", dir / "out"), "");
    EXPECT_EQ(host_calls::g_journal.Sizes(host_calls::Op::Write), c.writes);
    EXPECT_TRUE(SameBytes(ReadFile(dir / "out"), data));
  }
}

TEST(BufferedIo, ReadAndWriteFailuresNameTheirFileAndRemoveTheOutput) {
  using namespace host_calls;
  TempDir dir;
  const std::string in = dir / "in", out = dir / "out";
  const Bytes data = RandomBytes(70000, 9);  // a body of more than one buffer
  WriteFile(in, CompressedFile(70000, PackBody(data)));

  // Each injection names the operation, which call of it fails, and how. Reads 1 and 2 are the
  // signature and the size, so read 4 is the second body refill. The 70000 decoded bytes are
  // written as 32768, 32768 and 4464, so write 3 is the flush.
  const struct {
    const char* name;
    Injection injection;
    std::string message;
  } cases[] = {
      // The reads: the signature, the size, then the body a block at a time.
      {"second refill fails", {Op::Read, 4, Fault::Fail}, "Lzrw1/LZH : READ ERROR ON " + in + " !"},
      {"size field read short",
       {Op::Read, 2, Fault::Short},
       "Lzrw1 : ERROR READING FROM " + in + " !"},
      {"disk takes fewer bytes than asked",
       {Op::Write, 2, Fault::OneShort},
       "Lzrw1 : ERROR WRITING TO " + out + " !"},
      {"flush fails", {Op::Write, 3, Fault::Fail}, "Lzrw1 : ERROR WRITING TO " + out + " !"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      // The wrapping and its injection end with this block, so the repeat run below goes through
      // without the fault.
      const Wrapped wrapped;
      Arm({c.injection});
      EXPECT_EQ(Decompress(in, out), c.message);
    }
    // Every failure in the table must remove the output it had created, and the repeat run then
    // rebuilds it in full.
    EXPECT_FALSE(ReadFile(out));
    EXPECT_EQ(Decompress(in, out), "");  // nothing stayed open
    EXPECT_TRUE(SameBytes(ReadFile(out), data));
  }
}

}  // namespace
