/*
 * Backs the heap table with the C library's malloc and free; Heap starts as a copy of SystemHeap.
 */
#include "heap.h"

#include <cstdlib>

namespace {
void* SystemGetMem(std::size_t size) {
  return std::malloc(size);
}
bool SystemFreeMem(void* block) {
  std::free(block);
  // free reports no failure, so this release always returns true.
  return true;
}
}  // namespace

const HeapOps SystemHeap = {SystemGetMem, SystemFreeMem};
HeapOps Heap = SystemHeap;
