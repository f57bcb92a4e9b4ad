// The fast paths of the decoder against the plain rules they stand in for:
// the item bit reader and the block-copied matches (the order of source requests and
// sink bytes), the path-driven tree update and the table of the tree's top,
// the short copies, and the reads and writes of the file path.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>
#include <random>
#include <string>

#include "compress.h"
#include "compress_state.h"
#include "decoded_symbol_update.h"
#include "host_calls.h"
#include "host_files.h"
#include "lzh.h"
#include "plain_bit_reader.h"
#include "same_bytes.h"
#include "short_copy.h"
#include "symbol_tree.h"
#include "temp_dir.h"
#include "test_support.h"
#include "top_code_table.h"

namespace {

// ------------------------------------------------- requests and sink bytes

// Everything the outside can see of an unpack, in order: each source request
// (with the byte delivered, or -1 at the end of the input), each byte handed
// to the sink, and how it ended.
struct Timeline {
  std::vector<int> events;
  std::string end;
};

struct LoggingSource {
  const Bytes& bytes;
  Timeline& log;
  int failAt;  // request number that raises, or 0
  std::size_t pos = 0;
  int calls = 0;
  bool operator()(std::uint8_t& byte) {
    if (++calls == failAt) throw std::runtime_error("read failed");
    if (pos >= bytes.size()) {
      log.events.push_back(-1);
      return false;
    }
    byte = bytes[pos++];
    log.events.push_back(1000 + byte);
    return true;
  }
};

struct LoggingSink {
  Timeline& log;
  int failAt;  // sink byte number that raises, or 0
  int taken = 0;
  void operator()(std::uint8_t byte) {
    if (++taken == failAt) throw std::runtime_error("write failed");
    log.events.push_back(byte);
  }
};

// The loop by the plain rules: the byte-wise bit reader, the walk bit by bit,
// BumpSymbol, matches copied byte by byte.
template <class Source, class Sink>
void ByteWiseUnpack(std::int32_t size, Source& source, Sink& sink) {
  std::uint16_t freq[TreeSize + 1], child[TreeSize], parent[TreeSize + SymbolCount];
  SymbolTree tree{freq, child, parent};
  InitSymbolTree(tree);
  std::uint8_t window[WindowSize];
  std::memset(window, WindowFill, sizeof window);
  BitReader<Source> bits(source);
  unsigned r = FirstWindowPos;
  for (std::int32_t count = 0; count < size;) {
    const unsigned symbol = DecodeSymbol(tree, bits);
    if (symbol < LiteralCount) {
      if (bits.PastEnd()) RaiseTruncatedBody();
      sink(static_cast<std::uint8_t>(symbol));
      window[r] = static_cast<std::uint8_t>(symbol);
      r = (r + 1) & WindowMask;
      ++count;
    } else {
      const unsigned start = (r - bits.DecodeMatchOffset() - 1) & WindowMask;
      if (bits.PastEnd()) RaiseTruncatedBody();
      for (unsigned k = 0; k < symbol - MatchLengthOffset && count < size; ++k, ++count) {
        const std::uint8_t byte = window[(start + k) & WindowMask];
        sink(byte);
        window[r] = byte;
        r = (r + 1) & WindowMask;
      }
    }
  }
}

// How an unpack ended: "done", or the message of what it raised.
template <bool kByteWise, class Source, class Sink>
std::string Unpack(std::int32_t size, Source& source, Sink& sink) {
  try {
    if constexpr (kByteWise) {
      ByteWiseUnpack(size, source, sink);
    } else {
      UnpackStreamWith(size, source, sink);
    }
    return "done";
  } catch (const Exception& e) {
    return e.Message();
  } catch (const std::runtime_error& e) {
    return e.what();
  }
}

template <class Sink, bool kByteWise>
Timeline Record(const Bytes& body, std::int32_t size, int failRead, int failWrite) {
  Timeline log;
  LoggingSource source{body, log, failRead};
  Sink sink(log, failWrite);
  log.end = Unpack<kByteWise>(size, source, sink);
  log.end += " after " + std::to_string(source.calls) + " requests";
  return log;
}

// A source that lends its bytes in buffers of 1 to 9 bytes (the size set by
// the number of the refill), logging each refill as 2000 + its size, or -1
// at the end of the input.
struct LendingSource {
  const Bytes& bytes;
  Timeline& log;
  int failAt;  // refill number that raises, or 0
  std::size_t lent = 0;
  std::size_t taken = 0;  // bytes taken, as Leave() told
  int calls = 0;
  bool Refill(const std::uint8_t*& next, const std::uint8_t*& end) {
    if (++calls == failAt) throw std::runtime_error("read failed");
    const std::size_t n = std::min<std::size_t>(1 + calls * 7 % 9, bytes.size() - lent);
    log.events.push_back(n == 0 ? -1 : 2000 + static_cast<int>(n));
    next = bytes.data() + lent;
    end = next + n;
    lent += n;
    return n > 0;
  }
  void Start(const std::uint8_t*& next, const std::uint8_t*& end) { next = end = bytes.data(); }
  void Leave(const std::uint8_t* next) { taken = static_cast<std::size_t>(next - bytes.data()); }
};

// The same buffers handed out one byte per request, for the byte-wise loop.
struct LentBytes {
  LendingSource& lender;
  const std::uint8_t* next = nullptr;
  const std::uint8_t* end = nullptr;
  bool operator()(std::uint8_t& byte) {
    if (next == end && !lender.Refill(next, end)) return false;
    byte = *next++;
    lender.Leave(next);
    return true;
  }
};

// A run over a LendingSource: the refills, the sink bytes, how it ended and
// how much input it took.
template <bool kByteWise>
Timeline RecordLending(const Bytes& body, std::int32_t size, int failRead, int failWrite) {
  Timeline log;
  LendingSource source{body, log, failRead};
  LoggingSink sink{log, failWrite};
  if constexpr (kByteWise) {
    LentBytes bytes{source};
    log.end = Unpack<true>(size, bytes, sink);
  } else {
    log.end = Unpack<false>(size, source, sink);
  }
  // Errors of the source and sink pass through without telling the source.
  if (log.end.find("failed") == std::string::npos) {
    log.end += ", " + std::to_string(source.taken) + " bytes taken";
  }
  return log;
}

// The unpack loop asks for its input bytes as the byte-wise refill would: by
// every sink byte, every error and the end, it has made exactly the same
// requests (fetching within an item a little later is all it may differ in).
// A source that lends its buffer is refilled at those same moments, however
// small its buffers, and is told at the end what the byte-wise loop took.
TEST(FastUnpack, RequestsAndSinkBytesComeInTheByteWiseOrder) {
  std::mt19937 rng(77);
  struct Body {
    Bytes body;
    std::int32_t size;
  };
  std::vector<Body> bodies;
  const Bytes samples[] = {SampleText(40000), RandomBytes(3000, 3), Bytes(70000, 0),
                           SampleText(150000, 9)};  // the last one rebuilds the tree
  for (const Bytes& data : samples) {
    const Bytes body = PackBody(data);
    const auto size = static_cast<std::int32_t>(data.size());
    bodies.push_back({body, size});
    bodies.push_back({Bytes(body.begin(), body.begin() + body.size() / 2), size});  // cut short
    bodies.push_back({body, size + 100});  // declares more than it holds
  }
  for (int i = 0; i < 60; ++i) {  // arbitrary bodies, biased to long runs of one bit
    Bytes junk = RandomBytes(rng() % 400, static_cast<std::uint32_t>(rng()));
    for (auto& b : junk) b = static_cast<std::uint8_t>(i % 2 ? b | 0xF0 : b & 0x0F);
    bodies.push_back({junk, static_cast<std::int32_t>(rng() % 4000)});
  }
  bodies.push_back({{}, 0});
  bodies.push_back({{}, 7});

  for (std::size_t i = 0; i < bodies.size(); ++i) {
    const Body& b = bodies[i];
    const int reads = static_cast<int>(b.body.size()) + 2;
    const int failures[][2] = {{0, 0},
                               {1 + static_cast<int>(rng() % reads), 0},
                               {0, 1 + static_cast<int>(rng() % (b.size + 1))}};
    for (const auto& fail : failures) {
      SCOPED_TRACE("body " + std::to_string(i) + ", failing read " + std::to_string(fail[0]) +
                   ", failing write " + std::to_string(fail[1]));
      const Timeline expected = Record<LoggingSink, true>(b.body, b.size, fail[0], fail[1]);
      const Timeline bytewise = Record<LoggingSink, false>(b.body, b.size, fail[0], fail[1]);
      ASSERT_EQ(bytewise.end, expected.end);
      ASSERT_TRUE(SameSequence(bytewise.events, expected.events));
      const Timeline lentExpected = RecordLending<true>(b.body, b.size, fail[0], fail[1]);
      const Timeline lent = RecordLending<false>(b.body, b.size, fail[0], fail[1]);
      ASSERT_EQ(lent.end, lentExpected.end);
      ASSERT_TRUE(SameSequence(lent.events, lentExpected.events));
    }
  }
}

// ------------------------------------------------------- the tree's update

struct TreeArrays {
  std::uint16_t freq[DecoderFreqEntries];
  std::uint16_t child[TreeSize];
  std::uint16_t parent[TreeSize + SymbolCount];
  SymbolTree tree{freq, child, parent};
  TreeArrays() {
    InitSymbolTree(tree);
    freq[SpareNode] = 0;
    freq[SpareNode + 1] = 0xFFFF;
  }
  bool operator==(const TreeArrays& o) const {  // the tree proper, without the spare
    return std::memcmp(freq, o.freq, (TreeSize + 1) * sizeof freq[0]) == 0 &&
           std::memcmp(child, o.child, sizeof child) == 0 &&
           std::memcmp(parent, o.parent, sizeof parent) == 0;
  }
};

// The update along the decoded path leaves the tree exactly as BumpSymbol
// does, through exchanges, walks off the path and rebuilds; and the table of
// the tree's top, kept up to date exchange by exchange, always equals one
// filled afresh.
TEST(FastUnpack, PathUpdateAndTopTableFollowTheTree) {
  TreeArrays plain, fast;
  TopCodeTable top, fresh;
  top.Fill(fast.child);
  auto exchanged = [&](unsigned c, unsigned l) { top.Exchanged(c, l, fast.child); };
  std::minstd_rand rng(5);
  std::uint16_t path[SymbolCount + TopBits];
  for (int n = 0; n < 120000; ++n) {  // through three rebuilds
    // Skewed: a few symbols often, then phases that favour others.
    const auto draw = static_cast<unsigned>(rng());
    const unsigned symbol =
        draw % 4 ? (draw / 4 % 16 + static_cast<unsigned>(n / 20000) * 40) % SymbolCount
                 : draw / 4 % SymbolCount;
    // The path the decoder's walk would record: the leaf's ancestors, and
    // the spare past its end.
    std::fill(std::begin(path), std::end(path), static_cast<std::uint16_t>(SpareNode));
    unsigned depth = 0;
    for (unsigned node = fast.parent[symbol + TreeSize]; node != RootNode; node = fast.parent[node])
      ++depth;
    unsigned node = fast.parent[symbol + TreeSize];
    for (unsigned d = depth + 1; d-- > 0; node = fast.parent[node])
      path[d] = static_cast<std::uint16_t>(node);
    ASSERT_EQ(path[0], RootNode);

    BumpSymbol(plain.tree, symbol);
    auto topNode = [&path](unsigned d) { return unsigned{path[d]}; };
    if (!BumpDecodedSymbol<TopBits + 1>(fast.tree, symbol, topNode, path, depth, exchanged)) {
      top.Fill(fast.child);
    }
    if (n % 101 == 0 || n % 32768 < 3) {
      ASSERT_TRUE(plain == fast) << "after symbol " << n;
      fresh.Fill(fast.child);
      for (unsigned prefix = 0; prefix < (1u << TopBits); ++prefix) {
        ASSERT_EQ(top.Bits(prefix), fresh.Bits(prefix)) << "after symbol " << n;
        ASSERT_EQ(top.Code(prefix), fast.child[top.Node(prefix, top.Bits(prefix))])
            << "after symbol " << n;
        for (unsigned d = 1; d <= TopBits; ++d) {  // and the spare past a code's end
          ASSERT_EQ(top.Node(prefix, d), fresh.Node(prefix, d)) << "after symbol " << n;
        }
      }
    }
  }
  EXPECT_TRUE(plain == fast);
}

// ------------------------------------------------------------ short copies

TEST(FastUnpack, ShortCopiesActLikeMemmove) {
  for (std::size_t length = 1; length <= 64; ++length) {
    for (int shift = -5; shift <= 5; ++shift) {
      Bytes expected = RandomBytes(200, static_cast<std::uint32_t>(length));
      Bytes actual = expected;
      const std::size_t from = 60, to = static_cast<std::size_t>(60 + shift);
      std::memmove(expected.data() + to, expected.data() + from, length);
      CopyShort(actual.data() + to, actual.data() + from, length);
      ASSERT_TRUE(SameBytes(actual, expected)) << "length " << length << ", shift " << shift;
    }
  }
}

// ------------------------------------------ the file path's host calls

// What the host's files saw of a decompression: every read and write, with
// the count asked and the count moved, in order.
std::vector<host_calls::Call> ReadsAndWrites() {
  std::vector<host_calls::Call> calls;
  for (const host_calls::Call& c : host_calls::g_journal.trace) {
    if (c.op == host_calls::Op::Read || c.op == host_calls::Op::Write) calls.push_back(c);
  }
  return calls;
}

// The decompression by the plain rules: the header, then the byte-wise loop
// over the decompressor's own one-byte procedures, then the flush.
void ByteWiseDecompressFile() {
  namespace cs = compress_state;
  std::vector<std::uint8_t> in(IoBufferSize), out(IoBufferSize);
  cs::Files = HostFiles;  // the procedures read and write through the call's routines
  cs::InBuf = in.data();
  cs::OutBuf = out.data();
  cs::InFile = HostFiles.OpenRead(InFileName);
  cs::OutFile = HostFiles.CreateTruncate(OutFileName);
  std::uint8_t header[8];  // the signature and the size, read as two fields
  HostFiles.Read(cs::InFile, header, 4);
  HostFiles.Read(cs::InFile, header + 4, 4);
  cs::InBufPos = 1;
  cs::InBufLen = 0;
  cs::OutBufPos = 1;
  auto source = [](std::uint8_t& byte) {
    std::uint16_t got = 0;
    BufferedRead(&byte, 1, got);
    return got == 1;
  };
  auto sink = [](std::uint8_t byte) {
    std::uint16_t done = 0;
    BufferedWrite(&byte, 1, done);
  };
  try {
    ByteWiseUnpack(header[4] | header[5] << 8 | header[6] << 16, source, sink);
    std::uint16_t done = 0;
    BufferedWrite(nullptr, 0, done);
  } catch (const Exception&) {
  }
  HostFiles.Close(cs::InFile);
  HostFiles.Close(cs::OutFile);
  cs::InFile = cs::OutFile = kNoFile;
  cs::InBuf = cs::OutBuf = nullptr;
}

// DecompressFile() lends its two buffers to the loop, which reads the input
// and writes the output (and keeps its window) in them directly: the files
// still see the reads and the 32768-byte writes of the byte-wise loop, in
// the same order, and the same output; for whole files, for bodies that
// end early, and for data with matches across every block boundary.
TEST(FastUnpack, TheFilePathMakesTheReadsAndWritesOfTheByteWiseLoop) {
  TempDir dir;
  InFileName = dir / "in";
  OutFileName = dir / "out";
  struct Case {
    Bytes data;
    double keep;  // the part of the body kept
  };
  const Case cases[] = {{SampleText(150000, 4), 1.0},  // rebuilds, many matches
                        {RandomBytes(80000, 5), 1.0},  // more input than one buffer
                        {Bytes(100000, 'z'), 1.0},     // long overlapping matches
                        {SampleText(120000, 6), 0.6},
                        {RandomBytes(70000, 7), 0.999}};
  for (const Case& c : cases) {
    Bytes body = PackBody(c.data);
    body.resize(static_cast<std::size_t>(static_cast<double>(body.size()) * c.keep));
    WriteFile(InFileName, CompressedFile(static_cast<std::uint32_t>(c.data.size()), body));

    std::vector<host_calls::Call> want;
    {
      const host_calls::Wrapped recorded;
      ByteWiseDecompressFile();
      want = ReadsAndWrites();
    }
    const std::optional<Bytes> wantOut = ReadFile(OutFileName);

    bool failed = false;
    {
      const host_calls::Wrapped recorded;
      try {
        DecompressFile();
      } catch (const Exception& e) {
        failed = true;
        EXPECT_EQ(e.Message(), kLzhTruncated);
      }
      EXPECT_TRUE(SameSequence(ReadsAndWrites(), want))
          << c.data.size() << " bytes, " << c.keep << " of the body";
    }
    EXPECT_EQ(failed, c.keep < 1.0);
    if (!failed) {
      EXPECT_TRUE(SameBytes(ReadFile(OutFileName), c.data));
      EXPECT_TRUE(SameBytes(wantOut, c.data));
    }
  }
}

}  // namespace
