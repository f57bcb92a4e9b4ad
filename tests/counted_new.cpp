#include "counted_new.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <new>

namespace counted_new {

Counter g_counter;

namespace {

// Each block starts with a header that keeps the alignment malloc gives: its
// size, and whether it was exempt.
constexpr std::size_t kHeader = 16;

struct Header {
  std::size_t size;
  bool exempt;
};
static_assert(sizeof(Header) <= kHeader);

// The counts, for programs whose code under test runs on two threads. Not
// held while onCall runs: it may take locks of its own that allocate.
std::mutex g_lock;

void* Take(std::size_t size) {
  Counter& c = g_counter;
  const bool exempt = c.exempt && c.exempt();
  if (c.counting && !exempt) {
    int n = 0;
    {
      const std::lock_guard lock(g_lock);
      n = ++c.calls;
    }
    if (c.onCall) c.onCall(n);
    if (n == c.failAt || (c.failOnward && c.failAt != 0 && n > c.failAt)) throw std::bad_alloc();
  }
  auto* block = static_cast<char*>(std::malloc(kHeader + size));
  if (!block) throw std::bad_alloc();
  *reinterpret_cast<Header*>(block) = {size, exempt};
  if (!exempt) {
    const std::lock_guard lock(g_lock);
    c.liveBytes += size;
    c.peakBytes = std::max(c.peakBytes, c.liveBytes);
  }
  return block + kHeader;
}

void Give(void* p) noexcept {
  if (!p) return;
  char* block = static_cast<char*>(p) - kHeader;
  const Header header = *reinterpret_cast<Header*>(block);
  if (!header.exempt) {
    const std::lock_guard lock(g_lock);
    g_counter.liveBytes -= header.size;
  }
  std::free(block);
}

}  // namespace
}  // namespace counted_new

// Every form is replaced, so that no block of one allocator reaches the
// release of another (the sanitizers check that).
void* operator new(std::size_t size) {
  return counted_new::Take(size);
}
void* operator new[](std::size_t size) {
  return counted_new::Take(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return counted_new::Take(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return ::operator new(size, std::nothrow);
}
void operator delete(void* p) noexcept {
  counted_new::Give(p);
}
void operator delete[](void* p) noexcept {
  counted_new::Give(p);
}
void operator delete(void* p, std::size_t) noexcept {
  counted_new::Give(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  counted_new::Give(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
  counted_new::Give(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
  counted_new::Give(p);
}
