// Where the unpack loop puts its bytes: the window of the last 4096 bytes
// produced, which matches copy from, and the sink.
//
// WindowOutput keeps the window as a ring of its own and hands the sink every
// byte as it is produced. RingOutput writes
// straight into the buffer of a RingSink, which then holds the window too.
// Both give the sink the same bytes in the same order. Part of lzh.h;
// include that.
#pragma once
#ifndef QUARVEL_LZH_H
#error "unpack_output.h is part of lzh.h; include that"
#endif

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "lzhcode.h"
#include "short_copy.h"

static_assert(MaxMatch <= 64, "a match is copied by CopyShort(), which takes up to 64 bytes");

// Output to any sink: the window is a ring of its own, and the sink is handed
// every byte as it is produced.
template <class Sink>
class WindowOutput {
 public:
  WindowOutput(std::uint8_t* window, Sink& sink) : window_(window), sink_(sink) {
    // The whole window starts as the fill: a stream may open with a match
    // that copies it. (Positions from FirstWindowPos on are written before
    // any well-formed stream can read them.)
    std::memset(window_, WindowFill, WindowSize);
  }

  void Literal(std::uint8_t byte) {
    sink_(byte);
    window_[r_] = byte;
    r_ = (r_ + 1) & WindowMask;
  }

  // `length` bytes from `distance` (1 to WindowSize) bytes back.
  void Match(unsigned distance, unsigned length) {
    const unsigned start = (r_ - distance) & WindowMask;
    if (start + length <= WindowSize && r_ + length <= WindowSize && distance >= length) {
      // Neither end wraps and the match does not reach into its own output:
      // one block copy gives what the byte-wise copy gives.
      CopyShort(window_ + r_, window_ + start, length);
      Emit(window_ + r_, length);
    } else {
      // Byte by byte, reading each source byte after the one before it was
      // stored, so that a match overlapping its own output repeats it.
      for (unsigned k = 0; k < length; ++k) {
        window_[(r_ + k) & WindowMask] = window_[(start + k) & WindowMask];
      }
      const unsigned first = r_ + length <= WindowSize ? length : WindowSize - r_;
      Emit(window_ + r_, first);
      if (first < length) Emit(window_, length - first);
    }
    r_ = (r_ + length) & WindowMask;
  }

  void Leave() {}

 private:
  void Emit(const std::uint8_t* bytes, unsigned count) {
    for (unsigned i = 0; i < count; ++i) sink_(bytes[i]);
  }

  std::uint8_t* const window_;  // the last WindowSize bytes produced, as a ring
  Sink& sink_;
  unsigned r_ = FirstWindowPos;  // where the next byte goes in the window
};

// Output straight into the ring of a RingSink. A literal is one store; a
// match whose source lies wholly behind the cursor, and which leaves at least
// RingSlack bytes before the end of the ring, is copied 16 bytes at a time,
// running past its end into bytes the ring will overwrite anyway (they are
// more than a window back, as the ring holds at least RingSlack bytes more
// than the window, so no match can still need them). Other matches go byte by byte,
// with the wrap and the write.
template <class Sink>
class RingOutput {
 public:
  explicit RingOutput(Sink& sink)
      : sink_(sink), begin_(sink.RingBegin()), end_(sink.RingEnd()), cursor_(begin_) {
    // The window before the first byte: the fill, at the end of the ring,
    // which is where a match that reaches back before the start wraps to.
    std::memset(end_ - WindowSize, WindowFill, WindowSize);
  }

  void Literal(std::uint8_t byte) {
    if (cursor_ == end_) Wrap();
    *cursor_++ = byte;
  }

  void Match(unsigned distance, unsigned length) {
    std::uint8_t* const to = cursor_;
    if (static_cast<std::size_t>(end_ - to) >= RingSlack &&
        static_cast<std::size_t>(to - begin_) >= distance) {
      const std::uint8_t* const from = to - distance;
      if (distance >= 16) {
        // Each 16 bytes read lie before those written so far.
        for (unsigned k = 0; k < length; k += 16) {
          std::uint8_t chunk[16];
          std::memcpy(chunk, from + k, 16);
          std::memcpy(to + k, chunk, 16);
        }
      } else {
        // Overlapping its own output: repeat it byte by byte.
        for (unsigned k = 0; k < length; ++k) to[k] = from[k];
      }
      cursor_ = to + length;
      return;
    }
    for (unsigned k = 0; k < length; ++k) {
      if (cursor_ == end_) Wrap();
      const std::uint8_t* from = cursor_ - distance;
      if (from < begin_) from += end_ - begin_;
      *cursor_++ = *from;
    }
  }

  void Leave() { sink_.Leave(cursor_); }

 private:
  void Wrap() {
    sink_.WriteRing();
    cursor_ = begin_;
  }

  Sink& sink_;
  std::uint8_t* const begin_;
  std::uint8_t* const end_;
  std::uint8_t* cursor_;  // where the next byte goes
};
