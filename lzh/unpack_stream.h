// The unpack loop: the definition of UnpackStreamWith() (lzh.h), a template
// over its byte source and sink. Part of lzh.h; include that.
//
// The file decompressor instantiates it with its buffered file source and
// sink directly, so that nothing is called per byte at all.
//
// What makes it faster than the plain loop, each keeping every output byte,
// the order in which the sink gets them and every source request as before:
// the first eight levels of each code come from a table of the tree's top
// (top_code_table.h), which also gives the symbol of a code that ends there;
// the update walks back up the path the decode came down
// (BumpDecodedSymbol); the offset code is taken in one step; a match that
// neither wraps around the window nor reaches into its own output is copied
// as a block; and with a RingSink, output needs no second copy and a match
// is copied 16 bytes at a time.
#pragma once
#ifndef QUARVEL_LZH_H
#error "unpack_stream.h is part of lzh.h; include that"
#endif

#include <cstdint>

#include "decoded_symbol_update.h"
#include "item_bit_reader.h"
#include "lzhcode.h"
#include "top_code_table.h"
#include "unpack_output.h"
#include "work_tables.h"

// The way out for an item that needed bits beyond the input: the source and
// the output are told how far they got, then the error is raised.
template <class Bits, class Output>
[[noreturn]] inline void RaiseTruncatedItem(Bits& bits, Output& out) {
  bits.Leave();
  out.Leave();
  RaiseTruncatedBody();
}

// The items of one stream, `TextSize` bytes of them, to an Output made of
// `outputArgs`. The bit reader and the output are locals here, so that their
// state can stay in registers: were they reached through a pointer, every
// byte stored might, as far as the compiler knows, have changed them.
template <class Output, class Source, class... OutputArgs>
void UnpackItems(std::int32_t TextSize, SymbolTree tree, Source& source,
                 OutputArgs&&... outputArgs) {
  Output out(outputArgs...);
  ItemBitReader<Source> bits(source);
  const std::uint16_t* const child = tree.Child;
  TopCodeTable top;
  top.Fill(child);
  auto exchanged = [&top, child](unsigned c, unsigned l) { top.Exchanged(c, l, child); };
  // The nodes the current symbol's code passed through below the table's
  // levels (path[d] at depth d > TopBits), for the update that follows; a
  // code is at most one bit per internal node long.
  std::uint16_t path[SymbolCount + TopBits];
  // The bytes still to come: one value for the loop to keep, not a count
  // and its limit.
  std::int32_t remaining = TextSize;
  // The first symbol's bits: from here on, at least 8 bits are pending at
  // the start of every item. (The byte-wise refill asks for two bytes at the
  // first bit; this asks for one now and the second when it is needed.)
  if (remaining > 0) bits.EndItem();
  while (remaining > 0) {
    // The first TopBits bits of the code through the copy of the tree's
    // top...
    const unsigned prefix = bits.Peek(TopBits);
    unsigned depth = top.Bits(prefix);  // at least 1: the root is no leaf
    bits.Skip(depth);
    // The nodes along those bits are read from the table where the update
    // needs them, not copied out first.
    auto topNode = [&top, prefix](unsigned d) { return top.Node(prefix, d); };
    // ...and the rest, if any, bit by bit.
    unsigned next = top.Code(prefix);
    while (next < TreeSize) {
      const unsigned node = next + bits.Bit();  // bit 0: first child, 1: second
      path[++depth] = static_cast<std::uint16_t>(node);
      next = child[node];
    }
    const unsigned symbol = next - TreeSize;
    if (!BumpDecodedSymbol<TopBits + 1>(tree, symbol, topNode, path, depth, exchanged)) {
      top.Fill(child);
    }

    if (symbol < 256) {
      bits.EndItem();
      // An item that needed bits beyond the input is damage, not data:
      // none of its bytes may reach the sink.
      if (bits.PastEnd()) RaiseTruncatedItem(bits, out);
      out.Literal(static_cast<std::uint8_t>(symbol));
      --remaining;
      continue;
    }

    const unsigned offset = bits.MatchOffsetAndEndItem();
    if (bits.PastEnd()) RaiseTruncatedItem(bits, out);
    unsigned length = symbol - MatchLengthOffset;
    // A final match is cut at TextSize: the sink gets exactly that many bytes.
    if (static_cast<std::int32_t>(length) > remaining) length = static_cast<unsigned>(remaining);
    out.Match(offset + 1, length);
    remaining -= static_cast<std::int32_t>(length);
  }
  bits.Leave();
  out.Leave();
}

template <class Source, class Sink>
requires(ByteSource<Source> || BufferSource<Source>) &&
    (ByteSink<Sink> || RingSink<Sink>)void UnpackStreamWith(std::int32_t TextSize, Source& source,
                                                            Sink& sink) {
  // A RingSink's ring holds the window: no table of its own then.
  WorkTablesHold hold(!RingSink<Sink>);
  // A local copy of the table pointers: the compiler may then keep them in
  // registers, although every byte stored through the window or the sink
  // could, as far as it knows, have changed the tables' holder.
  SymbolTree tree = hold.Tables().Tree;
  InitSymbolTree(tree);
  tree.Freq[SpareNode] = 0;
  tree.Freq[SpareNode + 1] = 0xFFFF;
  if constexpr (RingSink<Sink>) {
    UnpackItems<RingOutput<Sink>>(TextSize, tree, source, sink);
  } else {
    UnpackItems<WindowOutput<Sink>>(TextSize, tree, source, hold.Tables().Window, sink);
  }
  hold.Release();
}
