// The decoder runs on a lent input buffer and writes into a ring of its
// own, as the launcher's decompressor does, so a check runs at the
// decompressor's speed; the ring is handed on to the CRC and to the test of
// the program's first bytes each time it is full.
#include "decode_check.h"

#include <algorithm>
#include <cstring>
#include <span>
#include <vector>

#include "compress.h"
#include "crc32.h"
#include "little_endian.h"
#include "lzh.h"
#include "progress.h"

namespace {

constexpr std::size_t kChunk = 64 * 1024;
// The bytes of a decoded program kept to find its PE header: the DOS header
// says where it is, which for real programs is within the first few hundred
// bytes.
constexpr std::size_t kHeadBytes = 64 * 1024;

struct ChunkSource {
  const ChunkReader& read;
  std::vector<std::uint8_t> buffer = std::vector<std::uint8_t>(kChunk);
  std::int64_t taken = 0;  // bytes delivered so far
  bool ended = false;

  void Start(const std::uint8_t*& next, const std::uint8_t*& end) { next = end = buffer.data(); }
  bool Refill(const std::uint8_t*& next, const std::uint8_t*& end) {
    const std::size_t n = ended ? 0 : read(buffer.data(), buffer.size());
    ended = n == 0;
    taken += static_cast<std::int64_t>(n);
    next = buffer.data();
    end = next + n;
    return n > 0;
  }
  void Leave(const std::uint8_t*) {}
};

struct CheckSink {
  explicit CheckSink(Progress* p, const ChunkWriter* w = nullptr) : progress(p), write(w) {}
  Progress* progress;
  const ChunkWriter* write;  // given: the bytes go there, unexamined
  std::vector<std::uint8_t> ring = std::vector<std::uint8_t>(2 * IoBufferSize);
  std::uint32_t crc = 0;
  std::int64_t produced = 0;
  std::vector<std::uint8_t> head{};

  std::uint8_t* RingBegin() { return ring.data(); }
  std::uint8_t* RingEnd() { return ring.data() + ring.size(); }
  void WriteRing() { Take(ring.data(), ring.size()); }
  void Leave(const std::uint8_t* cursor) {
    Take(ring.data(), static_cast<std::size_t>(cursor - ring.data()));
  }

  void Take(const std::uint8_t* bytes, std::size_t count) {
    produced += static_cast<std::int64_t>(count);
    if (write) {
      (*write)(bytes, count);
      if (progress) progress->Update(produced);
      return;
    }
    crc = Crc32Update(crc, bytes, count);
    if (head.size() < kHeadBytes) {
      const std::size_t n = std::min(count, kHeadBytes - head.size());
      head.insert(head.end(), bytes, bytes + n);
    }
    if (progress) progress->Update(produced);
  }
};
static_assert(2 * IoBufferSize >= MinRingSize);

bool IsWindowsProgram(const std::vector<std::uint8_t>& head) {
  if (head.size() < 0x40 || head[0] != 'M' || head[1] != 'Z') return false;
  const std::uint32_t peOffset = Load32(&head[0x3C]);
  return peOffset <= head.size() - 4 && std::memcmp(head.data() + peOffset, "PE\0\0", 4) == 0;
}

}  // namespace

DecodeReport DecodeCompressed(const ChunkReader& read, Progress* progress) {
  DecodeReport report;
  CompressedHeaderBytes header{};
  std::size_t got = 0;
  while (got < header.size()) {
    const std::size_t n = read(header.data() + got, header.size() - got);
    if (n == 0) break;
    got += n;
  }
  report.stored = static_cast<std::int64_t>(got);
  switch (ParseCompressedHeader(std::span(header).first(got), report.size)) {
    case HeaderVerdict::Sound:
      break;
    case HeaderVerdict::NegativeSize:
      report.problem = "not a compressed file (negative size)";
      return report;
    case HeaderVerdict::NoSignature:
    case HeaderVerdict::Incomplete:
      report.problem = "not a compressed file";
      return report;
  }

  ChunkSource source{read};
  CheckSink sink(progress);
  try {
    UnpackStreamWith(report.size, source, sink);
  } catch (const ElzhException& e) {
    report.stored += source.taken;
    report.problem = e.Message();
    return report;
  }
  // The rest of the body, which the decoder did not need, counts as stored.
  while (!source.ended) {
    const std::size_t n = read(source.buffer.data(), source.buffer.size());
    source.ended = n == 0;
    source.taken += static_cast<std::int64_t>(n);
  }
  report.stored += source.taken;
  report.sound = true;
  report.crc = sink.crc;
  report.windowsProgram = IsWindowsProgram(sink.head);
  return report;
}

void DecodeBody(std::int32_t size, const ChunkReader& read, const ChunkWriter& write,
                Progress* progress) {
  ChunkSource source{read};
  CheckSink sink(progress, &write);
  UnpackStreamWith(size, source, sink);
}
