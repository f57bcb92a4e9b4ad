// The adaptive Huffman code of literals and match lengths.
//
// Encoder and decoder start from the same tree and update it the same way
// after every symbol, so the tree is never sent. Every tie-break of the update
// and of the periodic rebuild decides the meaning of later bits; the packer in
// tools/ uses these very functions so that both sides can never drift apart.
//
// Layout: nodes 0 to RootNode in non-decreasing order of frequency, root last. The
// two children of an internal node sit at an even index and the odd one after
// it, so a child's index tells which bit leads to it (even: 0, odd: 1).
#pragma once

#include <cstddef>
#include <cstdint>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "lzh_format.h"

// One leaf per symbol (SymbolCount, lzh_format.h), and the nodes above them.
inline constexpr unsigned TreeSize = 2 * SymbolCount - 1;
inline constexpr unsigned RootNode = TreeSize - 1;
inline constexpr unsigned MaxFreq = 0x8000;  // root frequency that triggers a rebuild

// The three arrays of one tree. The storage is the caller's: the decoder takes
// it from the heap for the length of one unpack.
struct SymbolTree {
  std::uint16_t* Freq;    // TreeSize + 1 entries (the decoder's: DecoderFreqEntries,
                          // decoded_symbol_update.h); the last is a 0xFFFF sentinel
  std::uint16_t* Child;   // TreeSize entries: first child, or symbol + TreeSize for a leaf
  std::uint16_t* Parent;  // TreeSize + SymbolCount entries: parent of each node, then
                          // for each symbol s at s + TreeSize the node holding its leaf
};

void InitSymbolTree(SymbolTree& tree);
// Counts one more occurrence of `symbol` and restores the order.
void BumpSymbol(SymbolTree& tree, unsigned symbol);
// Halves all leaf frequencies and rebuilds the internal nodes.
void RebuildSymbolTree(SymbolTree& tree);

namespace symbol_tree_detail {

// The last node of the run of frequencies below `k` that follows node c,
// where k = Freq[c] has just outgrown Freq[c + 1]; the 0xFFFF sentinel ends
// every run. Long runs (hundreds of leaves share a small count after a
// rebuild) are scanned eight entries at a time, which spares the one
// mispredicted loop exit per entry that a long scalar scan would risk less
// than the eight loads and compares it saves. The first eight entries are
// one step too, for runs of one as for longer ones: in the decoder's update
// on programs the two are about as common, and a branch between them would
// be mispredicted half the time.
inline unsigned RunEndScan(const std::uint16_t* freq, unsigned c, std::uint16_t k) {
  unsigned l = c + 1;
#ifdef __SSE2__
  // SSE2 compares signed 16-bit lanes; flipping the top bit of both sides
  // turns that into the unsigned comparison of the counts.
  const __m128i flip = _mm_set1_epi16(static_cast<short>(0x8000));
  const __m128i limit = _mm_xor_si128(_mm_set1_epi16(static_cast<short>(k)), flip);
  // Entries l + 1 .. l + 8 must lie within the TreeSize + 1 entries.
  while (l + 8 <= TreeSize) {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(freq + l + 1));
    const auto below = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_cmplt_epi16(_mm_xor_si128(chunk, flip), limit)));
    if (below != 0xFFFF) return l + static_cast<unsigned>(__builtin_ctz(~below)) / 2;
    l += 8;
  }
#endif
  while (freq[l + 1] < k) ++l;
  return l;
}

// RunEndScan() after one comparison for a run of one, the most common case
// on text (the packer's update).
inline unsigned RunEnd(const std::uint16_t* freq, unsigned c, std::uint16_t k) {
  if (freq[c + 2] >= k) return c + 1;
  return RunEndScan(freq, c, k);
}

// Exchanges the subtrees at nodes c and l (c < l): Freq[l] takes the new
// count k, and the children of both nodes get their new parent. An internal
// node's second child is the entry after its first; a leaf has no second,
// and its own entry is written twice instead: no branch on which it is,
// which would be mispredicted about as often as not.
inline void ExchangeNodes(const SymbolTree& t, unsigned c, unsigned l, std::uint16_t k) {
  std::uint16_t* const freq = t.Freq;
  std::uint16_t* const child = t.Child;
  std::uint16_t* const parent = t.Parent;
  freq[c] = freq[l];
  freq[l] = k;
  const unsigned i = child[c];
  parent[i] = static_cast<std::uint16_t>(l);
  parent[i + (i < TreeSize ? 1 : 0)] = static_cast<std::uint16_t>(l);
  const unsigned j = child[l];
  child[l] = static_cast<std::uint16_t>(i);
  parent[j] = static_cast<std::uint16_t>(c);
  parent[j + (j < TreeSize ? 1 : 0)] = static_cast<std::uint16_t>(c);
  child[c] = static_cast<std::uint16_t>(j);
}

// Counts one more occurrence at node c and at each node above it up to the
// root. A node whose count k outgrows its right neighbour's is moved to the
// end of its run first, by `exchange(c, k)`, which answers the node's new
// place. The walk waits for one load of Parent per level, so nothing else
// of it waits on memory: the table pointers and the node are locals.
template <class Exchange>
inline void WalkUpFrom(const SymbolTree& t, std::size_t c, Exchange&& exchange) {
  std::uint16_t* const freq = t.Freq;
  const std::uint16_t* const parent = t.Parent;
  do {
    // Through a pointer, so that the node and its neighbour share one
    // address computation.
    std::uint16_t* const f = freq + c;
    const auto k = static_cast<std::uint16_t>(*f + 1);
    *f = k;
    if (k > f[1]) c = exchange(static_cast<unsigned>(c), k);
    c = parent[c];
  } while (c != 0);  // the root's parent is 0
}

// WalkUpFrom() with the exchange in line: the end of the run, the
// exchange of the nodes, and `exchanged(c, l)` told of it.
template <class OnExchange>
inline void BumpFromNode(const SymbolTree& t, std::size_t c, OnExchange& exchanged) {
  WalkUpFrom(t, c, [&t, &exchanged](unsigned n, std::uint16_t k) {
    const unsigned l = RunEnd(t.Freq, n, k);
    ExchangeNodes(t, n, l, k);
    exchanged(n, l);
    return l;
  });
}

struct IgnoreExchange {
  void operator()(unsigned, unsigned) const {}
};

}  // namespace symbol_tree_detail
