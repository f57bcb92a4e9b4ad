// The update after a symbol the packer codes. The decoder updates the tree
// through BumpDecodedSymbol() instead, so this has a file of its own: a
// program that only decodes, like the launcher, does not link it.
#include "symbol_tree.h"

void BumpSymbol(SymbolTree& t, unsigned symbol) {
  if (t.Freq[RootNode] == MaxFreq) RebuildSymbolTree(t);
  symbol_tree_detail::IgnoreExchange ignore;
  symbol_tree_detail::BumpFromNode(t, t.Parent[symbol + TreeSize], ignore);
}
