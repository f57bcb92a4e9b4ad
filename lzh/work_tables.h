// The decoder's work tables: the three arrays of the symbol tree and, when
// the sink keeps no window of its own, the window. Taken from the runtime
// heap at the start of one unpack and given back at its end, so that a test
// can make any one of those calls fail.
#pragma once

#include <cstdint>

#include "lzhcode.h"

struct LzhWorkTables {
  // The last WindowSize bytes produced, as a ring; null when the sink's ring
  // serves as the window (a RingSink).
  std::uint8_t* Window;
  SymbolTree Tree;
};

// Fills `tables`, the window only when `withWindow`, in the order window,
// Freq, Parent, Child; or raises ElzhException kLzhNoMemory with nothing
// left allocated.
void AllocWorkTables(LzhWorkTables& tables, bool withWindow);
// Releases everything; raises ElzhException kLzhFreeError when the heap
// refuses a block (after offering it every block).
void FreeWorkTables(LzhWorkTables& tables);
// Releases everything and ignores failures: the way out after an error.
void FreeWorkTablesQuietly(LzhWorkTables& tables) noexcept;

// Holds the work tables for the length of one unpack.
class WorkTablesHold {
 public:
  explicit WorkTablesHold(bool withWindow) { AllocWorkTables(tables_, withWindow); }
  ~WorkTablesHold() {
    if (!released_) FreeWorkTablesQuietly(tables_);
  }
  WorkTablesHold(const WorkTablesHold&) = delete;
  WorkTablesHold& operator=(const WorkTablesHold&) = delete;
  LzhWorkTables& Tables() { return tables_; }
  // Gives the tables back, reporting a failure (see FreeWorkTables).
  void Release() {
    released_ = true;
    FreeWorkTables(tables_);
  }

 private:
  LzhWorkTables tables_{};
  bool released_ = false;
};
