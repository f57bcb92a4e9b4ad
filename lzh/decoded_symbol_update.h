// The decoder's update of the symbol tree after each symbol it decodes: the
// same result as BumpSymbol() (symbol_tree.h), reached along the path the
// decode came down. Part of the decoder; the packer updates its tree with
// BumpSymbol() and needs none of this.
#pragma once

#include <cstdint>

#include "lzhcode.h"

// The decoder's tree has two entries more in Freq, after the sentinel: a
// spare count, which its update counts in place of the levels a short code
// does not reach, and a second 0xFFFF above it, so that the spare never
// outgrows its neighbour. Nothing else reads them.
inline constexpr unsigned SpareNode = TreeSize + 1;
inline constexpr unsigned DecoderFreqEntries = TreeSize + 3;

// One exchange of the update: node c, whose count k has just outgrown its
// neighbour's, moves to the end of its run; returns the node it moved to.
// Out of line: the walk that calls it then keeps its few values in
// registers (on i686 there are not enough for the exchange's as well).
template <class OnExchange>
[[gnu::noinline]] unsigned ExchangeAt(const SymbolTree& t, unsigned c, std::uint16_t k,
                                      OnExchange& exchanged) {
  using namespace symbol_tree_detail;
  const unsigned l = RunEndScan(t.Freq, c, k);
  ExchangeNodes(t, c, l, k);
  exchanged(c, l);
  return l;
}

// The rest of an update from the first node c that outgrew its neighbour:
// the exchange, then the walk up from the node's new place, each exchange
// of it out of line too. Out of line: it is the rarer way, and the steps
// that lead to it stay short.
template <class OnExchange>
[[gnu::noinline]] void ExchangeAndBumpRest(const SymbolTree& t, unsigned c, std::uint16_t k,
                                           OnExchange& exchanged) {
  symbol_tree_detail::WalkUpFrom(t, t.Parent[ExchangeAt(t, c, k, exchanged)],
                                 [&t, &exchanged](unsigned n, std::uint16_t count) {
                                   return ExchangeAt(t, n, count, exchanged);
                                 });
}

// The update when the root's count has reached MaxFreq: the rebuild, then
// the walk up from the symbol's leaf. Out of line, as it is rare: the
// decoder's loop then needs none of its registers.
[[gnu::noinline]] inline void RebuildAndBump(SymbolTree& t, unsigned symbol) {
  using namespace symbol_tree_detail;
  RebuildSymbolTree(t);
  IgnoreExchange ignore;
  BumpFromNode(t, t.Parent[symbol + TreeSize], ignore);
}

// BumpSymbol() for a symbol just decoded, given the nodes its code passed
// through: the root, topNode(d) at depths d = 1 .. TopLevels - 1, and
// path[d] below them; the leaf's node is at `depth`. Up to the first
// exchange, the nodes to count are exactly those of the path, read from it
// instead of through Parent, so that the walk up does not wait for one load
// per level; from the first exchange on, the walk goes on through Parent as
// in BumpSymbol(). The result is the same as BumpSymbol(tree, symbol).
//
// `exchanged(c, l)` hears of every exchange. Returns false when the tree was
// rebuilt first (then nothing else is told). Past `depth`, topNode(d) must
// give SpareNode (see DecoderFreqEntries).
template <unsigned TopLevels, class TopNode, class OnExchange>
inline bool BumpDecodedSymbol(SymbolTree& t, unsigned symbol, const TopNode& topNode,
                              const std::uint16_t* path, unsigned depth, OnExchange& exchanged) {
  if (t.Freq[RootNode] == MaxFreq) {  // the rebuild reshapes the tree: no path
    RebuildAndBump(t, symbol);
    return false;
  }
  std::uint16_t* const freq = t.Freq;
  // One step: count node n; false when it outgrew its neighbour and the
  // rest of the update was done from there.
  auto step = [&](unsigned n) {
    const auto k = static_cast<std::uint16_t>(freq[n] + 1);
    freq[n] = k;
    if (k > freq[n + 1]) [[unlikely]] {
      ExchangeAndBumpRest(t, n, k, exchanged);
      return false;
    }
    return true;
  };
  // Deeper levels than the top ones, if any, one by one...
  for (const std::uint16_t* node = path + depth; node >= path + TopLevels; --node) {
    if (!step(*node)) return true;
  }
  // ...then always the TopLevels - 1 levels below the root, those below the
  // code's end counting the spare: the loop's end is then the same for every
  // symbol and never mispredicted, and no step asks whether it counts. (The
  // spare never outgrows the 0xFFFF above it.) The root, last, has the
  // sentinel above it: it only counts.
  for (unsigned level = TopLevels - 1; level > 0; --level) {
    if (!step(topNode(level))) return true;
  }
  ++freq[RootNode];
  return true;
}
