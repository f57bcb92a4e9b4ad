// The LZHUF packer: the inverse of the lzh module's decoder.
//
// It parses the input into literals and matches over the same window the
// decoder keeps (lzh_format.h: whose positions before FirstWindowPos start as
// the fill, so those count as history too; the MaxMatch after them, which a
// decoder may fill with anything, are never referred to), and codes each
// item with the decoder's own adaptive symbol tree (symbol_tree.h), updated
// by the same BumpSymbol after every symbol, and the fixed offset code
// (offset_code.h): those, and the format's constants, are all it takes from
// the lzh module. The default parse prices items by the tree's present
// code lengths and picks the cheapest sequence, over every match a binary
// search tree of the window finds; greedy and lazy parses over hash chains
// are there for comparison.
//
// The input is streamed: its memory is a fixed buffer and the window's index,
// whatever the input's size (bounded_work holds it to a ceiling).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <stdexcept>

enum class PackParse {
  Greedy,   // take the longest match at each position
  Lazy,     // defer a match when the next position starts a longer one
  Optimal,  // the cheapest items by the adaptive code's present lengths
};

// A chain limit no chain reaches (no chain holds more positions than the
// window): with it, Greedy takes the longest match in the whole window.
inline constexpr int kUnlimitedChain = 1 << 30;

struct PackOptions {
  PackParse parse = PackParse::Optimal;
  // Candidates examined per position at most: steps along a hash chain
  // (greedy and lazy parses) or nodes of the search tree (the optimal one).
  // A tree walk cut short drops the nodes below it for good, so the limit
  // sits well above the depth that real data reaches (the manual has the
  // figures) and only bounds the work on input made to defeat the tree.
  int maxChain = 256;
};

// Reads up to `count` bytes into `buffer`; returns the count, 0 at the end.
using PackReader = std::function<std::size_t(std::uint8_t* buffer, std::size_t count)>;
// Takes `count` bytes of the packed body.
using PackWriter = std::function<void(const std::uint8_t* bytes, std::size_t count)>;
// Told the number of input bytes consumed so far, now and then.
using PackProgress = std::function<void(std::int64_t consumed)>;

// The format's size field is signed 32-bit.
inline constexpr std::int64_t kMaxPackInput = 0x7FFFFFFF;

class PackError : public std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Packs everything `read` delivers into an LZHUF body and returns the number
// of input bytes. Raises PackError when the input grows past kMaxPackInput.
std::int64_t PackLzhBody(const PackReader& read, const PackWriter& write,
                         const PackOptions& options = {}, const PackProgress& progress = {});
