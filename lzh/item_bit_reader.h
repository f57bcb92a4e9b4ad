// The bit reader of the unpack loop.
//
// It reads the bit stream of the plain byte-wise reader (most significant bit
// of each byte first; zero bits stand in for input past its end) and asks
// the source for the same bytes in the same order, but it asks for each byte
// only when a bit of it is needed, and holds its pending bits in 32 bits
// instead of 16, so that an item's bits can be taken several at a time (the
// offset code in one step). Pending bits: 8 to 15 at every item boundary, at
// most 21 within an item (a match offset of 14 bits asked for with 13
// pending).
//
// Part of lzh.h; include that.
//
// The plain reader's one-byte-at-a-time refill always leaves 8 to 15 bits
// pending after the last bit of an item: the fewest whole bytes that leave
// at least 8. EndItem() tops up to exactly that, so at every item boundary,
// the only moments at which the sink is called, the number of source
// requests, the end-of-input answers among them and the truncation check
// are what the plain reader would give; within an item the requests merely come a
// little later. (The source is sequential, and nothing else happens between
// them.)
#pragma once
#ifndef QUARVEL_LZH_H
#error "item_bit_reader.h is part of lzh.h; include that"
#endif

#include <cstdint>

#include "lzhcode.h"

// Source: a BufferSource or a ByteSource (lzh.h).
template <class Source>
class ItemBitReader {
 public:
  explicit ItemBitReader(Source& source) : source_(source) {
    if constexpr (BufferSource<Source>) source_.Start(next_, end_);
  }

  // The next bit of the stream.
  unsigned Bit() {
    if (count_ == 0) Fetch();
    const unsigned bit = bits_ >> 31;
    bits_ <<= 1;
    --count_;
    return bit;
  }

  // The next n bits (n <= 8) without taking them; at least 8 are pending
  // after EndItem().
  unsigned Peek(unsigned n) const { return bits_ >> (32 - n); }
  void Skip(unsigned n) {
    bits_ <<= n;
    count_ -= n;
  }

  // One match offset (0-4095): its prefix code and lower six bits, nine to
  // fourteen bits, taken at once.
  unsigned MatchOffset() {
    while (count_ < 8) Fetch();
    const unsigned lead = bits_ >> 24;
    const unsigned length = OffsetBitsTable[lead] + OffsetLowBits;
    while (count_ < length) Fetch();
    const unsigned code = bits_ >> (32 - length);
    bits_ <<= length;
    count_ -= length;
    return (unsigned{OffsetHighTable[lead]} << OffsetLowBits) | (code & OffsetLowMask);
  }

  // MatchOffset(), then EndItem(): the offset of a match item and the end of
  // the item.
  unsigned MatchOffsetAndEndItem() {
    if constexpr (BufferSource<Source>) {
      if (end_ - next_ >= 4) {
        // The next four input bytes go in below the pending bits, so that
        // all the offset's bits are at hand without a test; then just the
        // bytes the byte-wise refill would have taken by the item's end are
        // counted as taken: those that leave at least 8 bits pending.
        const std::uint32_t bits = bits_ | BigEndian32(next_) >> count_;
        const unsigned lead = bits >> 24;
        const unsigned length = OffsetBitsTable[lead] + OffsetLowBits;
        const unsigned code = bits >> (32 - length);
        // count_ is at most 15 and length at least 9: one byte or more.
        const unsigned take = (length + 8 - count_ + 7) >> 3;
        next_ += take;
        count_ = count_ + 8 * take - length;
        bits_ = bits << length;
        return (unsigned{OffsetHighTable[lead]} << OffsetLowBits) | (code & OffsetLowMask);
      }
    }
    const unsigned offset = MatchOffset();
    EndItem();
    return offset;
  }

  // Back in step with the byte-wise refill: call after each item's last bit.
  void EndItem() {
    if constexpr (BufferSource<Source>) {
      if (next_ != end_) {
        // At most one byte is due. Its bits go in below the pending ones
        // whether it is due or not (they are the stream's next bits either
        // way), and it is counted as taken only when due: no branch on it.
        bits_ |= std::uint32_t{*next_} << (24 - count_);
        const unsigned take = count_ < 8 ? 1 : 0;
        next_ += take;
        count_ += 8 * take;
        return;
      }
    }
    while (count_ < 8) Fetch();
  }

  // True once a bit read so far was one of the zero bits standing in for
  // input past its end (valid after EndItem()).
  bool PastEnd() const { return count_ < standInBits_; }

  // Done reading: a BufferSource learns how far its buffer was taken.
  void Leave() {
    if constexpr (BufferSource<Source>) source_.Leave(next_);
  }

 private:
  void Fetch() {
    std::uint8_t byte = 0;
    bool got;
    if constexpr (BufferSource<Source>) {
      got = next_ != end_ || source_.Refill(next_, end_);
      if (got) byte = *next_++;
    } else {
      got = source_(byte);
    }
    if (!got) {
      byte = 0;
      standInBits_ += 8;
    }
    bits_ |= std::uint32_t{byte} << (24 - count_);
    count_ += 8;
  }

  static std::uint32_t BigEndian32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
  }

  Source& source_;
  // A BufferSource's buffer: the next byte and the end of those available.
  const std::uint8_t* next_ = nullptr;
  const std::uint8_t* end_ = nullptr;
  // Pending bits, left-aligned: bit 31 comes next. Below the pending ones
  // are zeros, or the stream's next bits read ahead from a BufferSource's
  // buffer (setting them again changes nothing).
  std::uint32_t bits_ = 0;
  unsigned count_ = 0;  // pending bits, 0 to 21
  // Stand-in zero bits appended after the input ended; they sit at the tail
  // of the pending bits, so a bit was read past the end exactly when fewer
  // valid bits are left than stand-ins were appended. Bounded: the unpacker stops
  // at the first item that reaches into them.
  unsigned standInBits_ = 0;
};
