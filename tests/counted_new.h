// Every operator new of a test program, counted (counted_new.cpp replaces
// all its forms): the calls made while counting, the bytes live and the
// most live at once; and one chosen call can be made to fail.
#pragma once

#include <cstddef>

namespace counted_new {

struct Counter {
  bool counting = false;    // calls are counted, and may fail, only while set
  int calls = 0;            // calls counted since Start()
  int failAt = 0;           // the counted call that throws std::bad_alloc; 0: none
  bool failOnward = false;  // ...and so does every counted call after it
  // Told of each counted call (its number) before it is served.
  void (*onCall)(int call) = nullptr;
  // Calls for which it answers true (the test's own bookkeeping) are neither
  // counted, nor failed, nor measured.
  bool (*exempt)() = nullptr;
  // The bytes of all other blocks, counting or not.
  std::size_t liveBytes = 0, peakBytes = 0;
};

extern Counter g_counter;

// Counts from now on, afresh, failing call `failAt` (0: none), and with
// `onward` every call after it too: memory that has run out for good.
inline void Start(int failAt = 0, bool onward = false) {
  g_counter.calls = 0;
  g_counter.failAt = failAt;
  g_counter.failOnward = onward;
  g_counter.counting = true;
}
inline void Stop() {
  g_counter.counting = false;
}

// The bytes live now, the peak starting from them: the most a piece of work
// held at once is then PeakBytes() - the value returned.
inline std::size_t ResetPeak() {
  g_counter.peakBytes = g_counter.liveBytes;
  return g_counter.liveBytes;
}

}  // namespace counted_new
