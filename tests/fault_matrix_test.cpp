// Fault injection across a whole DecompressFile() run.
//
// The host's file routines and the heap are wrapped (host_calls.h), so that
// any single call can be made to fail (or to move fewer bytes than asked). A
// first, clean run takes the census of the calls a decompression makes; then
// every call position of every operation is made to fail in turn. Each run
// must end with the message its failure calls for (decompress_expectations.h:
// or succeed, where the failure is one the decompressor ignores or absorbs),
// leave the output file as that failure says (untouched, deleted, or
// complete), and give back every open handle and every heap block; and the
// next, fault-free call must succeed.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "compress.h"
#include "decompress_expectations.h"
#include "host_calls.h"
#include "lzh.h"
#include "same_bytes.h"
#include "temp_dir.h"
#include "test_support.h"

namespace {

using namespace host_calls;

struct Sample {
  const char* name;
  Bytes data;
};

const Bytes kOld = {'o', 'l', 'd'};

class FaultMatrix : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    sample_ = Samples()[static_cast<std::size_t>(GetParam())];
    file_ = CompressedFile(static_cast<std::uint32_t>(sample_.data.size()), PackBody(sample_.data));
    WriteFile(in_, file_);
    InFileName = in_;
    OutFileName = out_;
  }

  static std::vector<Sample> Samples() {
    // More than one 32 KiB block of output and of input, not a multiple of
    // either; an empty output; an output of exactly two blocks.
    Bytes mixed;
    std::mt19937 random(7);
    while (mixed.size() < 100000) {
      if (random() % 3 == 0) {
        for (int k = 0; k < 200; ++k) mixed.push_back(static_cast<std::uint8_t>(random()));
      } else {
        const std::string line = "item " + std::to_string(random() % 50) + " of the kit\r\n";
        mixed.insert(mixed.end(), line.begin(), line.end());
      }
    }
    Bytes twoBlocks(65536);
    for (std::size_t i = 0; i < twoBlocks.size(); ++i) {
      twoBlocks[i] = static_cast<std::uint8_t>(i * i >> 7);
    }
    return {{"mixed", mixed}, {"empty", {}}, {"two_blocks", twoBlocks}};
  }

  // One run with the given faults: result, then everything checked.
  void Run(const std::vector<Injection>& injections, const DecodeOutcome& expect) {
    WriteFile(out_, kOld);
    Arm(injections);
    std::string message = "", className = "";
    int result = 0;
    try {
      result = DecompressFile();
    } catch (const Exception& e) {
      message = e.Message();
      className = e.ClassName();
    }
    EXPECT_EQ(message, expect.message);
    EXPECT_EQ(className, expect.className);
    if (expect.Succeeds()) {
      EXPECT_EQ(result, 1);
    }

    const std::optional<Bytes> output = ReadFile(out_);
    switch (expect.output) {
      case Output::Untouched:
        EXPECT_TRUE(SameBytes(output, kOld)) << "the output was touched";
        break;
      case Output::Deleted:
        EXPECT_FALSE(output) << "the output stays after the error";
        break;
      case Output::Complete:
        EXPECT_TRUE(SameBytes(output, sample_.data)) << "the output is not complete";
        break;
      case Output::Partial:
        ASSERT_TRUE(output) << "the output is gone";
        EXPECT_EQ(output->size() % IoBufferSize, 0u);
        EXPECT_TRUE(SameBytes(*output, Head(sample_.data, output->size())))
            << "the output is not the blocks written before the error";
        break;
    }
    const Journal& journal = g_journal;
    EXPECT_TRUE(journal.open.empty()) << journal.open.size() << " file(s) left open";
    EXPECT_TRUE(journal.live.empty()) << journal.live.size() << " heap block(s) left";
    EXPECT_EQ(journal.strayFrees, 0);
    EXPECT_EQ(journal.strayCloses, 0);
    EXPECT_TRUE(SameBytes(ReadFile(in_), file_)) << "the input was changed";
  }

  // The fault-free call after a failed one.
  void RunClean() {
    SCOPED_TRACE("the next call");
    Run({}, DecodeOutcome{});
  }

  TempDir dir_{TempDir::Where::PreferMemory};
  const std::string in_ = dir_ / "Setup.ex_", out_ = dir_ / "Setup.exe";
  Sample sample_;
  Bytes file_;
  Wrapped wrapped_;
};

TEST_P(FaultMatrix, EveryCallOfEveryOperationFailingInTurn) {
  SCOPED_TRACE(sample_.name);
  Run({}, DecodeOutcome{});
  const Journal census = g_journal;
  ASSERT_EQ(census.Calls(Op::Delete), 0);

  // Two I/O buffers and the decoder's tables, each given back.
  const DecodeHeap heap(census.Sizes(Op::GetMem));
  ASSERT_EQ(heap.ProblemOfAWholeRun(2), "");
  std::vector<std::int64_t> taken = census.Sizes(Op::GetMem), given = census.Sizes(Op::FreeMem);
  std::sort(taken.begin(), taken.end());
  std::sort(given.begin(), given.end());
  ASSERT_EQ(given, taken);

  for (int o = 0; o < kOps; ++o) {
    const Op op = static_cast<Op>(o);
    for (int call = 1; call <= census.Calls(op); ++call) {
      for (Fault fault : {Fault::Fail, Fault::Short}) {
        if (fault == Fault::Short && !census.CanFallShort(op, call)) continue;
        const Injection injection = {op, call, fault};
        SCOPED_TRACE(Describe(injection));
        const std::optional<DecodeOutcome> expect =
            ExpectedDecodeOutcome(census, injection, in_, out_);
        if (!expect) {
          ADD_FAILURE() << "no expectation for " << OpName(op);
          continue;
        }
        Run({injection}, *expect);
        RunClean();
      }
    }
  }
}

// Two faults at once: the error that came first is the one reported.
TEST_P(FaultMatrix, ASecondFaultDuringTheCleanUpKeepsTheFirstError) {
  SCOPED_TRACE(sample_.name);
  Run({}, DecodeOutcome{});
  const Journal census = g_journal;
  const int writes = census.Calls(Op::Write);
  const bool readsBody = census.Calls(Op::Read) > 2;
  const std::string readError = "Lzrw1/LZH : READ ERROR ON " + in_ + " !";
  const std::string writingTo = "Lzrw1 : ERROR WRITING TO " + out_ + " !";
  const std::string readingFrom = "Lzrw1 : ERROR READING FROM " + in_ + " !";

  struct Case {
    const char* what;
    bool applies;
    std::vector<Injection> injections;
    DecodeOutcome expect;
  };
  const Case cases[] = {
      // The deletion's outcome is ignored: what was written stays.
      {"the last write fails and the output cannot be deleted",
       true,
       {{Op::Write, writes, Fault::Fail}, {Op::Delete, 1, Fault::Fail}},
       {"ELzrw1Exception", writingTo, Output::Partial}},
      {"the signature read fails and the output cannot be deleted",
       true,
       {{Op::Read, 1, Fault::Fail}, {Op::Delete, 1, Fault::Fail}},
       {"ELzrw1Exception", readingFrom, Output::Partial}},
      // The tables are released quietly on the way out of a failed unpack.
      {"a body read fails and the first table cannot be released",
       readsBody,
       {{Op::Read, 3, Fault::Fail}, {Op::FreeMem, 1, Fault::Fail}},
       {"ELzrw1Exception", readError, Output::Deleted}},
      {"the last write fails and the input cannot be closed",
       true,
       {{Op::Write, writes, Fault::Fail}, {Op::Close, 2, Fault::Fail}},
       {"ELzrw1Exception", writingTo, Output::Deleted}},
  };
  for (const Case& c : cases) {
    if (!c.applies) continue;
    SCOPED_TRACE(c.what);
    Run(c.injections, c.expect);
    RunClean();
  }
}

std::string SampleName(const ::testing::TestParamInfo<int>& param) {
  static const char* const names[] = {"Mixed", "Empty", "TwoBlocks"};
  return names[param.param];
}

INSTANTIATE_TEST_SUITE_P(Samples, FaultMatrix, ::testing::Values(0, 1, 2), SampleName);

}  // namespace
