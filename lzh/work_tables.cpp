/*
 * Takes the decoder's work tables from the runtime heap and gives them back; a failed take returns
 * the blocks already taken before raising, and a release offers every block even after one is
 * refused.
 */
#include "work_tables.h"

#include <cstddef>

#include "decoded_symbol_update.h"
#include "heap.h"
#include "lzh.h"

namespace {

template <class T>
bool Take(T*& block, std::size_t entries) {
  block = static_cast<T*>(Heap.GetMem(entries * sizeof(T)));
  return block != nullptr;
}

// A null block is no call at all: a table that was never taken is not
// given back either.
template <class T>
bool Give(T*& block) {
  if (!block) return true;
  bool ok = Heap.FreeMem(block);
  block = nullptr;
  return ok;
}

bool GiveAll(LzhWorkTables& t) {
  bool ok = Give(t.Window);
  // The call comes before && ok, so a refused block never stops the later ones from being offered.
  ok = Give(t.Tree.Freq) && ok;
  ok = Give(t.Tree.Parent) && ok;
  ok = Give(t.Tree.Child) && ok;
  return ok;
}

}  // namespace

void AllocWorkTables(LzhWorkTables& t, bool withWindow) {
  t = LzhWorkTables{};
  // The first failed take stops the chain; the blocks not reached stay null from the reset above,
  // so GiveAll skips them.
  if ((withWindow && !Take(t.Window, WindowSize)) || !Take(t.Tree.Freq, DecoderFreqEntries) ||
      !Take(t.Tree.Parent, TreeSize + SymbolCount) || !Take(t.Tree.Child, TreeSize)) {
    GiveAll(t);
    Raise<ElzhException>(kLzhNoMemory);
  }
}

void FreeWorkTables(LzhWorkTables& t) {
  if (!GiveAll(t)) Raise<ElzhException>(kLzhFreeError);
}

void FreeWorkTablesQuietly(LzhWorkTables& t) noexcept {
  GiveAll(t);
}
