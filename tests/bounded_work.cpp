// bounded_work: how much a damaged or hostile compressed file can make the
// decoder do, and how much memory the decoder and the packer take. Each test
// prints the figures it checks (build/native/bin/bounded_work shows them).
//
// 1. Output before the truncation error. With the largest declared size a
//    body can only run until its bits are used up, so the output it causes is
//    bounded by its length. Each item costs at least one bit of symbol code;
//    a match gives at most 60 bytes and needs at least 9 more bits of offset,
//    so no body can get more than 60 bytes per 10 bits, 48 bytes per byte
//    read. Checked on the bodies built to approach it (a packed run of one
//    byte, zero bits), on random bodies, and on bodies found by a small
//    random search that keeps the mutations which raise the ratio.
// 2. Memory. The decoder's heap (host_calls.h) and every operator new
//    (counted_new.h), for bodies and files from empty to megabytes: the
//    decoder takes its tables and buffers and nothing else, the same for
//    every input; the packer stays under a fixed ceiling whatever the input
//    size.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "compress.h"
#include "counted_new.h"
#include "decompress_expectations.h"
#include "host_calls.h"
#include "lzh.h"
#include "lzhpack.h"
#include "temp_dir.h"
#include "test_support.h"

namespace {

using host_calls::g_journal;
using host_calls::Op;

// The decoder's heap wrapped; the wrapper's own bookkeeping is neither the
// decoder's work nor its memory.
class BoundedWork : public ::testing::Test {
 protected:
  void SetUp() override { counted_new::g_counter.exempt = host_calls::InBookkeeping; }
  void TearDown() override { counted_new::g_counter.exempt = nullptr; }
  const host_calls::Wrapped heap_;
};

// ------------------------------------------- output before truncation

constexpr std::int64_t kMaxOutputPerByte = 48;

struct Ratio {
  std::int64_t read = 0;     // body bytes delivered by the source
  std::int64_t written = 0;  // bytes handed to the sink before the decoder stopped
  bool truncated = false;
  double Value() const {
    return read > 0 ? static_cast<double>(written) / static_cast<double>(read) : 0;
  }
};

Ratio Measure(const Bytes& body) {
  Ratio r;
  std::size_t pos = 0;
  auto source = [&](std::uint8_t& byte) {
    if (pos == body.size()) return false;
    byte = body[pos++];
    ++r.read;
    return true;
  };
  auto sink = [&](std::uint8_t) { ++r.written; };
  try {
    UnpackStreamWith(0x7FFFFFFF, source, sink);
  } catch (const ElzhException&) {
    r.truncated = true;
  }
  return r;
}

TEST_F(BoundedWork, AtMost48OutputBytesPerByteReadBeforeTheTruncationError) {
  struct Case {
    std::string what;
    Ratio ratio;
  };
  std::vector<Case> cases;
  const Bytes run = PackBody(Bytes(1000000, 'a'));
  for (std::size_t n : {std::size_t{16}, std::size_t{1024}, run.size() / 2}) {
    cases.push_back(
        {"packed run of one byte, first " + std::to_string(n) + " bytes", Measure(Head(run, n))});
  }
  for (std::size_t n : {std::size_t{16}, std::size_t{1024}, std::size_t{1} << 18}) {
    cases.push_back({std::to_string(n) + " zero bytes", Measure(Bytes(n, 0))});
  }
  std::mt19937 random(1);
  Ratio bestRandom;
  for (int i = 0; i < 500; ++i) {
    Bytes body(256);
    for (auto& b : body) b = static_cast<std::uint8_t>(random());
    const Ratio r = Measure(body);
    EXPECT_TRUE(r.truncated) << "random body " << i;
    EXPECT_LE(r.written, kMaxOutputPerByte * r.read) << "random body " << i;
    if (r.Value() > bestRandom.Value()) bestRandom = r;
  }
  cases.push_back({"best of 500 random 256-byte bodies", bestRandom});
  // Random search: flip bits of a 512-byte body, keep what raises the ratio.
  Bytes body(512, 0);
  Ratio best = Measure(body);
  for (int i = 0; i < 3000; ++i) {
    Bytes trial = body;
    const int flips = 1 + static_cast<int>(random() % 4);
    for (int k = 0; k < flips; ++k)
      trial[random() % trial.size()] ^= static_cast<std::uint8_t>(1u << (random() % 8));
    const Ratio r = Measure(trial);
    EXPECT_TRUE(r.truncated) << "search step " << i;
    EXPECT_LE(r.written, kMaxOutputPerByte * r.read) << "search step " << i;
    if (r.Value() >= best.Value()) {
      body = trial;
      best = r;
    }
  }
  cases.push_back({"random search, 3000 steps on 512 bytes", best});

  std::printf("Output before the truncation error (declared size 2147483647):\n");
  double worst = 0;
  for (const Case& c : cases) {
    std::printf("  %-46s %8lld in %9lld out  %6.2f : 1\n", c.what.c_str(),
                static_cast<long long>(c.ratio.read), static_cast<long long>(c.ratio.written),
                c.ratio.Value());
    EXPECT_TRUE(c.ratio.truncated) << c.what;
    EXPECT_LE(c.ratio.written, kMaxOutputPerByte * c.ratio.read) << c.what;
    worst = std::max(worst, c.ratio.Value());
  }
  // The packed run comes close to the bound: the measurement reaches the
  // worst case, it does not merely stay far below it.
  EXPECT_GT(worst, kMaxOutputPerByte - 1.0);
}

// ------------------------------------------------------ decoder memory

// What one run took: the sizes of the heap blocks in the order taken, the
// most held at once, and the operator new bytes held at most at once.
struct MemoryUse {
  std::vector<std::int64_t> blocks;
  std::size_t heapPeak = 0;
  std::size_t newPeak = 0;
  bool raised = false;  // the run ended with the truncation error
};

// `run` answers whether it ended with the truncation error.
template <class Run>
MemoryUse MeasureMemory(Run run) {
  host_calls::Arm();
  const std::size_t base = counted_new::ResetPeak();
  const bool raised = run();
  const std::size_t newPeak = counted_new::g_counter.peakBytes - base;
  MemoryUse use{g_journal.Sizes(Op::GetMem), g_journal.peakBytes, newPeak, raised};
  EXPECT_TRUE(g_journal.live.empty()) << g_journal.live.size() << " heap block(s) left";
  return use;
}

std::int64_t Sum(const std::vector<std::int64_t>& sizes) {
  std::int64_t sum = 0;
  for (std::int64_t s : sizes) sum += s;
  return sum;
}

// Every run takes the same blocks, all held at once: the tables of
// decompress_expectations.h (and, from a file, the two I/O buffers), and
// nothing from operator new but the message of the truncation error.
void ExpectFixedMemory(const std::vector<std::pair<std::string, MemoryUse>>& runs, bool file) {
  ASSERT_FALSE(runs.empty());
  const DecodeHeap heap(runs.front().second.blocks);
  EXPECT_EQ(heap.ProblemOfAWholeRun(file ? 2 : 0), "");
  const std::int64_t fixed = (file ? 2 * std::int64_t{IoBufferSize} : 0) + heap.TableBytes();
  EXPECT_EQ(Sum(runs.front().second.blocks), fixed);
  for (const auto& [what, use] : runs) {
    std::printf("  %-40s %zu heap bytes at most at once (%zu blocks), %zu by new%s\n", what.c_str(),
                use.heapPeak, use.blocks.size(), use.newPeak, use.raised ? " (the message)" : "");
    EXPECT_EQ(use.blocks, runs.front().second.blocks) << what;
    EXPECT_EQ(static_cast<std::int64_t>(use.heapPeak), fixed) << what;
    if (use.raised) {
      EXPECT_LT(use.newPeak, 256u) << what;
    } else {
      EXPECT_EQ(use.newPeak, 0u) << what;
    }
  }
}

TEST_F(BoundedWork, TheDecoderTakesItsTablesAndNothingElseWhateverTheBody) {
  struct Body {
    const char* what;
    Bytes bytes;
    std::int32_t size;
  };
  const Bytes run = PackBody(Bytes(1000000, 'a'));
  const Body bodies[] = {
      {"empty body, size 0", {}, 0},
      {"1 MiB random body, size 1 MiB", RandomBytes(1 << 20, 2), 1 << 20},
      {"packed 1 MB run, size 1 MB", run, 1000000},
      {"256 KiB zero body, huge size", Bytes(1 << 18, 0), 0x7FFFFFFF},
  };
  std::printf("Decoder heap per unpack, whatever the body:\n");
  std::vector<std::pair<std::string, MemoryUse>> runs;
  for (const Body& b : bodies) {
    runs.emplace_back(b.what, MeasureMemory([&] {
                        MemorySource source{b.bytes};
                        auto sink = [](std::uint8_t) {};
                        try {
                          UnpackStreamWith(b.size, source, sink);
                        } catch (const ElzhException&) {
                          return true;
                        }
                        return false;
                      }));
  }
  ExpectFixedMemory(runs, false);
}

TEST_F(BoundedWork, DecompressFileTakesItsBuffersAndTablesWhateverTheFile) {
  TempDir dir(TempDir::Where::PreferMemory);
  InFileName = dir / "Setup.ex_";
  OutFileName = dir / "Setup.exe";
  const struct {
    const char* what;
    Bytes data;
  } files[] = {
      {"empty file", {}},
      {"100 KB of text", SampleText(100000)},
      {"1 MiB of random bytes", RandomBytes(1 << 20, 3)},
      {"a run of 4 MB", Bytes(4000000, 'a')},
  };
  std::printf("Decompressor heap per file, whatever the file:\n");
  std::vector<std::pair<std::string, MemoryUse>> runs;
  for (const auto& f : files) {
    WriteFile(InFileName,
              CompressedFile(static_cast<std::uint32_t>(f.data.size()), PackBody(f.data)));
    runs.emplace_back(f.what, MeasureMemory([] { return DecompressFile() != 1; }));
  }
  ExpectFixedMemory(runs, true);
  for (const auto& [what, use] : runs) EXPECT_FALSE(use.raised) << what;
}

// ------------------------------------------------------- packer memory

// The packer streams its input: its memory has a ceiling that no input size
// moves.
constexpr std::size_t kPackerCeiling = (std::size_t{16} << 20) / 10;  // 1.6 MiB

TEST_F(BoundedWork, ThePackerStaysUnderItsCeilingWhateverTheInputSize) {
  std::printf("Packer memory at most at once (all allocations), streaming the input:\n");
  std::vector<std::size_t> peaks;
  for (std::int64_t size : {std::int64_t{0}, std::int64_t{1} << 10, (std::int64_t{1} << 20) + 1,
                            std::int64_t{3} << 20}) {
    std::mt19937 random(3);
    std::int64_t fed = 0, packed = 0;
    const std::size_t base = counted_new::ResetPeak();
    PackLzhBody(
        [&](std::uint8_t* buffer, std::size_t count) {
          const auto n = static_cast<std::size_t>(
              std::min<std::int64_t>(static_cast<std::int64_t>(count), size - fed));
          // Text-like data with repeats, so that the match finder works.
          for (std::size_t k = 0; k < n; ++k) {
            buffer[k] = static_cast<std::uint8_t>(
                random() % 7 == 0 ? random() : 'a' + (fed + static_cast<std::int64_t>(k)) % 23);
          }
          fed += static_cast<std::int64_t>(n);
          return n;
        },
        [&](const std::uint8_t*, std::size_t n) { packed += static_cast<std::int64_t>(n); });
    const std::size_t peak = counted_new::g_counter.peakBytes - base;
    std::printf("  input %9lld bytes -> body %9lld bytes: %zu bytes at most at once\n",
                static_cast<long long>(size), static_cast<long long>(packed), peak);
    EXPECT_EQ(fed, size);
    EXPECT_LE(peak, kPackerCeiling) << size << " bytes of input";
    peaks.push_back(peak);
  }
  EXPECT_EQ(*std::min_element(peaks.begin(), peaks.end()),
            *std::max_element(peaks.begin(), peaks.end()))
      << "the packer's memory depends on the input size";
}

}  // namespace
