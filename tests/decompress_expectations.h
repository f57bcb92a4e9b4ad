// What DecompressFile() makes of a failing host call, and what it may take
// from the heap: one table for the fault matrix of the decompression alone
// (fault_matrix_test), the one of a whole launcher run
// (launch_fault_matrix_test), the fuzz checks and the bounded-work test.
//
// A heap block of IoBufferSize bytes is one of the decompressor's two I/O
// buffers; any other block is one of the decoder's tables.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "compress.h"
#include "decoded_symbol_update.h"
#include "host_calls.h"
#include "lzh.h"
#include "symbol_tree.h"
#include "unpack_output.h"

// What becomes of the output file, which holds older bytes before the run.
enum class Output {
  Untouched,  // the older bytes, as they were
  Deleted,
  Complete,  // the whole decoded data
  Partial,   // the blocks written before the error (when its deletion failed too)
};

struct DecodeOutcome {
  std::string className;  // empty: the run succeeds
  std::string message;
  Output output = Output::Complete;
  bool Succeeds() const { return className.empty(); }
};

inline bool IsIoBuffer(std::int64_t size) {
  return size == IoBufferSize;
}

// The outcome of `injection` in a DecompressFile() of `in` into `out`, by
// what the failing call does in the clean run the census recorded; nothing
// for an operation the decompression does not make.
inline std::optional<DecodeOutcome> ExpectedDecodeOutcome(const host_calls::Journal& census,
                                                          const host_calls::Injection& injection,
                                                          const std::string& in,
                                                          const std::string& out) {
  using host_calls::Fault;
  using host_calls::Op;
  const DecodeOutcome success;
  const std::int64_t size = census.SizeOf(injection.op, injection.call, injection.role);
  switch (injection.op) {
    case Op::OpenRead:
      return DecodeOutcome{"ELzrw1Exception", "Lzrw1 : Inputfile " + in + " not found !",
                           Output::Untouched};
    case Op::CreateTruncate:
      return DecodeOutcome{"ELzrw1Exception", "Lzrw1 : Outputfile " + out + " can not be opened !",
                           Output::Untouched};
    case Op::Read:
      // The header's two fields are read four bytes at a time, the body a
      // buffer at a time.
      if (size == 4) {
        return DecodeOutcome{"ELzrw1Exception", "Lzrw1 : ERROR READING FROM " + in + " !",
                             Output::Deleted};
      }
      // A body read that moves fewer bytes is no error: the rest comes with
      // the next read.
      if (injection.fault != Fault::Fail) return success;
      return DecodeOutcome{"ELzrw1Exception", "Lzrw1/LZH : READ ERROR ON " + in + " !",
                           Output::Deleted};
    case Op::Write:
      return DecodeOutcome{"ELzrw1Exception", "Lzrw1 : ERROR WRITING TO " + out + " !",
                           Output::Deleted};
    case Op::Flush:
      // Nothing unwritten is kept: a flush that fails is a write error.
      return DecodeOutcome{"ELzrw1Exception", "Lzrw1 : ERROR WRITING TO " + out + " !",
                           Output::Deleted};
    case Op::Close:
      // So is a failing close of the output (size 1); the input's is ignored.
      if (size == 0) return success;
      return DecodeOutcome{"ELzrw1Exception", "Lzrw1 : ERROR WRITING TO " + out + " !",
                           Output::Deleted};
    case Op::GetMem:
      if (IsIoBuffer(size)) {
        return DecodeOutcome{"ELzrw1Exception", "Lzrw1 : no memory for I/O Buffers !!",
                             Output::Untouched};
      }
      return DecodeOutcome{"ElzhException", kLzhNoMemory, Output::Deleted};
    case Op::FreeMem:
      if (IsIoBuffer(size)) return success;  // ignored
      return DecodeOutcome{"ElzhException", kLzhFreeError, Output::Deleted};
    case Op::Delete:
    case Op::FindPayload:
    case Op::ForceDirectories:
    case Op::ShellOpen:
    case Op::OpenShared:
    case Op::Size:
    case Op::InspectFolder:
    case Op::MakeFolder:
      break;  // not called by a decompression that succeeds
  }
  return std::nullopt;
}

// The tables the decoder may take: its window, and the three arrays of its
// tree (the decoder's Freq with its two extra entries).
inline std::vector<std::int64_t> DecoderTableSizes() {
  return {WindowSize, 2 * std::int64_t{DecoderFreqEntries},
          2 * std::int64_t{TreeSize + SymbolCount}, 2 * std::int64_t{TreeSize}};
}
inline std::vector<std::int64_t> TreeTableSizes() {
  const std::vector<std::int64_t> all = DecoderTableSizes();
  return {all.begin() + 1, all.end()};
}

// The blocks of one run, sorted into I/O buffers and decoder tables.
struct DecodeHeap {
  int ioBuffers = 0;
  std::vector<std::int64_t> tables;  // sizes, in the order taken

  explicit DecodeHeap(const std::vector<std::int64_t>& sizes) {
    for (std::int64_t size : sizes) {
      if (IsIoBuffer(size)) {
        ++ioBuffers;
      } else {
        tables.push_back(size);
      }
    }
  }
  std::int64_t TableBytes() const {
    std::int64_t sum = 0;
    for (std::int64_t size : tables) sum += size;
    return sum;
  }

  // Empty when the blocks are what a decompression may take: at most two I/O
  // buffers and each of the decoder's tables at most once; otherwise what is
  // wrong.
  std::string Problem() const {
    if (ioBuffers > 2) return std::to_string(ioBuffers) + " I/O buffers";
    const std::vector<std::int64_t> known = DecoderTableSizes();
    for (auto t = tables.begin(); t != tables.end(); ++t) {
      if (std::find(known.begin(), known.end(), *t) == known.end()) {
        return "a block of " + std::to_string(*t) + " bytes, none of the decoder's tables";
      }
      if (std::find(tables.begin(), t, *t) != t) {
        return "the table of " + std::to_string(*t) + " bytes taken twice";
      }
    }
    return {};
  }
  // The same for a run that decoded: `buffers` I/O buffers (two from a file,
  // none for an unpack of its own) and at least the tree's three arrays.
  std::string ProblemOfAWholeRun(int buffers) const {
    if (ioBuffers != buffers) return std::to_string(ioBuffers) + " I/O buffers";
    for (std::int64_t size : TreeTableSizes()) {
      if (std::find(tables.begin(), tables.end(), size) == tables.end()) {
        return "no tree table of " + std::to_string(size) + " bytes";
      }
    }
    return Problem();
  }
};
