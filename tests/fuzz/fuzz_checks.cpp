/*
 * Checks properties of the decoder, the file decompressor and the packer against fuzzer input,
 * each function returning an empty string when all hold and otherwise a message naming the first
 * that failed. UnpackStreamProperties feeds one body to both decoder entry points, the lambda one
 * and the function-pointer one whose state lives in g_proc, and compares each with the reference
 * decoder. DecompressFileProperties puts the input into in-memory files behind the wrapped host
 * calls, works out the expected message from the header, then checks handles, heap blocks, module
 * state, the output and the write sizes. PackRoundTripProperties packs the input with options
 * chosen by its first byte and decodes it back with both decoders.
 */
#include "fuzz_checks.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "compress.h"
#include "compress_state.h"
#include "decompress_expectations.h"
#include "host_calls.h"
#include "lzh.h"
#include "lzhpack.h"
#include "memory_files.h"
#include "reference_lzhuf.h"
#include "test_support.h"
#include "unpack_procs.h"

namespace fuzz_checks {
namespace {

// Reads four bytes as a little-endian signed value, so bytes 01 00 00 80 give -2147483647; the
// caller must make sure four bytes are there.
std::int32_t Int32At(const std::uint8_t* p) {
  return static_cast<std::int32_t>(std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 |
                                   std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24);
}

// What one decoder run produced.
struct Outcome {
  std::vector<std::uint8_t> bytes;
  // Set when a byte arrives while bytes already holds limit bytes; the byte is still kept.
  bool overflow = false;  // the sink was handed a byte beyond the size
  bool raised = false;
  std::string message;
  std::string className;
};

// Compares a run of the product's decoder with the reference decoder.
std::string Compare(const char* who, const Outcome& got, const reference::Decoded& want) {
  const std::string name = who;
  if (got.overflow) return name + ": the sink got more bytes than the size";
  if (want.truncated) {
    if (!got.raised || got.message != kLzhTruncated || got.className != "ElzhException") {
      return name + ": the body ends early but the decoder reported " +
             (got.raised ? "'" + got.message + "'" : "success");
    }
  } else if (got.raised) {
    return name + ": unexpected error '" + got.message + "'";
  }
  if (const std::string difference = ByteDifference(got.bytes, want.bytes); !difference.empty()) {
    return name + " against the reference decoder: " + difference;
  }
  return {};
}

// The function-pointer source and sink of UnpackStream() need their state
// outside the call.
struct ProcState {
  const std::uint8_t* body;
  std::size_t length;
  std::size_t position;
  std::int64_t limit;
  Outcome* outcome;
};
// A single global, so it must be filled in before each UnpackStream call and runs cannot overlap.
ProcState g_proc;

// Hands over up to count bytes and reports fewer once the body runs out, and zero after that.
void MemoryRead(std::uint8_t* buf, std::uint16_t count, std::uint16_t& got) {
  got = 0;
  while (got < count && g_proc.position < g_proc.length)
    buf[got++] = g_proc.body[g_proc.position++];
}

// Keeps every byte, even past the limit, only flagging the overflow, and always reports the whole
// count as done.
void MemoryWrite(const std::uint8_t* buf, std::uint16_t count, std::uint16_t& done) {
  for (std::uint16_t k = 0; k < count; ++k) {
    if (static_cast<std::int64_t>(g_proc.outcome->bytes.size()) >= g_proc.limit) {
      g_proc.outcome->overflow = true;
    }
    g_proc.outcome->bytes.push_back(buf[k]);
  }
  done = count;
}

// Only Exception is caught and recorded; any other exception leaves the check.
template <class Run>
void Capture(Outcome& outcome, Run run) {
  try {
    run();
  } catch (const Exception& e) {
    outcome.raised = true;
    outcome.message = e.Message();
    outcome.className = e.ClassName();
  }
}

}  // namespace

std::string UnpackStreamProperties(const std::uint8_t* data, std::size_t size) {
  // Without four bytes there is no text size, so there is nothing to check.
  if (size < 4) return {};
  const std::int32_t textSize = Int32At(data);
  const std::uint8_t* body = data + 4;
  const std::size_t length = size - 4;
  // A negative text size clamps the limit to 0, so any byte the decoder puts out counts as an
  // overflow.
  const std::int64_t limit = std::max<std::int32_t>(textSize, 0);
  const reference::Decoded want = reference::Decode({body, body + length}, textSize);

  Outcome direct;
  std::size_t position = 0;
  auto source = [&](std::uint8_t& byte) {
    if (position == length) return false;
    byte = body[position++];
    return true;
  };
  auto sink = [&](std::uint8_t byte) {
    if (static_cast<std::int64_t>(direct.bytes.size()) >= limit) direct.overflow = true;
    direct.bytes.push_back(byte);
  };
  Capture(direct, [&] { UnpackStreamWith(textSize, source, sink); });
  if (std::string failure = Compare("UnpackStreamWith", direct, want); !failure.empty()) {
    return failure;
  }

  Outcome viaProcs;
  // Position starts again at 0 so the procs path reads the same body from its start.
  g_proc = {body, length, 0, limit, &viaProcs};
  Capture(viaProcs, [&] { UnpackStream(textSize, MemoryRead, MemoryWrite); });
  return Compare("UnpackStream", viaProcs, want);
}

std::string DecompressFileProperties(const std::uint8_t* data, std::size_t size) {
  using host_calls::Op;
  using memory_files::Files;
  // The expected messages embed these paths, so they must match InFileName and OutFileName.
  const std::string in = "C:\\Temp\\Inst-Setup_Quarvel\\Setup.ex_";
  const std::string out = "C:\\Temp\\Inst-Setup_Quarvel\\Setup.exe";
  const host_calls::Wrapped wrapped({.files = memory_files::kMemoryFiles});
  const host_calls::Journal& calls = host_calls::g_journal;
  // Clears the in-memory files so that nothing from an earlier input carries over.
  Files() = memory_files::State{};
  Files().files[in].assign(data, data + size);
  // The output starts with old bytes so that a missing deletion after an error shows.
  Files().files[out] = {'o', 'l', 'd'};
  InFileName = in;
  OutFileName = out;

  // What the file should give.
  std::string wantMessage, wantClass = "ELzrw1Exception";
  reference::Decoded decoded;
  // The declared size sits at bytes 4 to 7 and is read only when all eight header bytes are there.
  const std::int32_t declared = size >= 8 ? Int32At(data + 4) : 0;
  // Fewer than 4 bytes fail the signature read; a wrong signature, or a negative declared size, is
  // not a compressed file; 4 to 7 bytes fail the size read; otherwise the reference decodes from
  // byte 8, and a truncated body calls for kLzhTruncated.
  if (size < 4) {
    wantMessage = "Lzrw1 : ERROR READING FROM " + in + " !";
  } else if (std::memcmp(data, "!HZL", 4) != 0) {
    wantMessage = "Lzrw1 : " + in + " : NOT A COMPRESSED FILE !";
  } else if (size < 8) {
    wantMessage = "Lzrw1 : ERROR READING FROM " + in + " !";
  } else if (declared < 0) {
    wantMessage = "Lzrw1 : " + in + " : NOT A COMPRESSED FILE !";
  } else {
    decoded = reference::Decode({data + 8, data + size}, declared);
    if (decoded.truncated) {
      wantMessage = kLzhTruncated;
      wantClass = "ElzhException";
    }
  }

  Outcome got;
  int result = 0;
  Capture(got, [&] { result = DecompressFile(); });

  // Clean-up is checked before the message, so a leak is reported even after the right error.
  if (!calls.open.empty() || !Files().open.empty()) return "a file stays open";
  if (calls.strayCloses != 0) return "a file closed twice";
  if (!calls.live.empty() || calls.strayFrees != 0) return "heap blocks stay allocated";
  // The two I/O buffers and the decoder's tables, each once, whatever the file.
  if (const std::string problem = DecodeHeap(calls.Sizes(Op::GetMem)).Problem(); !problem.empty()) {
    return "heap: " + problem;
  }
  // The module's buffers and handles must be back to null and kNoFile after every call, failed or
  // not.
  if (compress_state::InBuf || compress_state::OutBuf || compress_state::InFile != kNoFile ||
      compress_state::OutFile != kNoFile) {
    return "the module state was not reset";
  }
  if (Files().files.count(in) != 1) return "the input file is gone";
  const bool outputThere = Files().files.count(out) == 1;

  if (!wantMessage.empty()) {
    if (!got.raised) return "success where '" + wantMessage + "' was due";
    if (got.message != wantMessage || got.className != wantClass) {
      return "message '" + got.message + "' (" + got.className + ") instead of '" + wantMessage +
             "'";
    }
    if (outputThere) return "the output stays after an error";
    // Before an error only whole IoBufferSize blocks may have been written, never a partial flush.
    for (std::int64_t n : calls.Sizes(Op::Write)) {
      if (n != IoBufferSize) return "a write of " + std::to_string(n) + " bytes before an error";
    }
    return {};
  }
  if (got.raised) return "unexpected error '" + got.message + "'";
  if (result != 1) return "DecompressFile returned " + std::to_string(result);
  if (!outputThere) return "no output after success";
  if (const std::string difference = ByteDifference(Files().files[out], decoded.bytes);
      !difference.empty()) {
    return "the output against the reference decoder: " + difference;
  }
  // On success every write but the last is a whole block; the last is the flush, at most a block,
  // and it may be empty only when the declared size is 0.
  const std::vector<std::int64_t> writes = calls.Sizes(Op::Write);
  if (writes.empty()) return "no flush";
  for (std::size_t k = 0; k + 1 < writes.size(); ++k) {
    if (writes[k] != IoBufferSize) return "a block of " + std::to_string(writes[k]) + " bytes";
  }
  if (writes.back() > IoBufferSize || (writes.back() == 0 && declared != 0)) {
    return "a flush of " + std::to_string(writes.back()) + " bytes";
  }
  return {};
}

std::string PackRoundTripProperties(const std::uint8_t* data, std::size_t size) {
  // Bits 0-1 choose the parse, bits 2-3 the chain length and bits 4-5 the chunk; option 0x25 gives
  // Greedy, chain 1 and chunks of 7 bytes.
  if (size < 1) return {};
  const std::uint8_t option = data[0];
  const std::uint8_t* input = data + 1;
  const std::size_t length = size - 1;

  PackOptions options;
  static constexpr PackParse kParses[4] = {PackParse::Optimal, PackParse::Greedy, PackParse::Lazy,
                                           PackParse::Optimal};
  options.parse = kParses[option & 3];
  static constexpr int kChains[4] = {1024, 1, 2, 16};
  options.maxChain = kChains[(option >> 2) & 3];
  static constexpr std::size_t kChunks[4] = {SIZE_MAX, 1, 7, 4096};
  const std::size_t chunk = kChunks[(option >> 4) & 3];

  const PackedBody packed = PackFromMemory(input, length, options, chunk);
  // The packer must have counted exactly the bytes it was given.
  if (packed.counted != static_cast<std::int64_t>(length)) return "the packer counted another size";
  const Bytes& body = packed.body;
  const auto textSize = static_cast<std::int32_t>(length);
  const std::vector<std::uint8_t> original(input, input + length);

  Outcome direct;
  std::size_t read = 0;
  auto source = [&](std::uint8_t& byte) {
    if (read == body.size()) return false;
    byte = body[read++];
    return true;
  };
  auto sink = [&](std::uint8_t byte) { direct.bytes.push_back(byte); };
  // One byte more than was packed: the decoder must give back the input and
  // then run out of body. Should it give one more byte, either the last match
  // runs past the end, or the padding bits happen to code one more literal;
  // the reference tells the two apart below.
  Capture(direct, [&] { UnpackStreamWith(textSize + 1, source, sink); });
  const bool oneMore = !direct.raised && direct.bytes.size() == length + 1;
  // Running out of body with kLzhTruncated is the expected ending; any other error fails.
  if (direct.raised && direct.message != kLzhTruncated) {
    return "the decoder failed: " + direct.message;
  }
  // The possible extra byte is dropped before the comparison with the input.
  if (oneMore) direct.bytes.pop_back();
  if (const std::string difference = ByteDifference(direct.bytes, original); !difference.empty()) {
    return "the decoder gives back other bytes: " + difference;
  }

  reference::Decoder whole(body);
  const reference::Decoded literal = whole.Run(textSize);
  if (literal.truncated) return "the reference decoder runs out of body";
  if (const std::string difference = ByteDifference(literal.bytes, original); !difference.empty()) {
    return "the reference decoder gives back other bytes: " + difference;
  }
  if (literal.readUnwritten) return "a match reads window positions never written";
  // The items must end inside the last byte, with less than a byte of padding: a 10-byte body has
  // 80 bits, so 73 to 80 bits used pass.
  const auto bits = static_cast<std::int64_t>(body.size()) * 8;
  if (whole.BitsUsed() > bits || whole.BitsUsed() <= bits - 8) {
    return "the body is " + std::to_string(body.size()) + " bytes for " +
           std::to_string(whole.BitsUsed()) + " bits of items";
  }
  // A last match that runs past the end has its next byte without reading
  // another bit.
  if (oneMore) {
    // If decoding one byte more reads no further bit and is not truncated, that byte came from a
    // match running past the end rather than from padding bits coding a literal.
    reference::Decoder onceMore(body);
    const reference::Decoded more = onceMore.Run(textSize + 1);
    if (!more.truncated && onceMore.BitsUsed() == whole.BitsUsed()) {
      return "the last match runs past the end of the input";
    }
  }
  return {};
}

}  // namespace fuzz_checks
