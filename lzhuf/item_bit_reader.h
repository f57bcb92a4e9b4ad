// The bit reader of the unpack loop.
//
// It reads the same bit stream as BitReader and asks the source for the same
// bytes in the same order, but it asks for each byte only when a bit of it
// is needed, and holds up to 24 pending bits instead of 16, so that an item's
// bits can be taken several at a time (the offset code in one step).
//
// The one-byte-at-a-time refill of BitReader always leaves 8 to 15 bits
// pending after the last bit of an item: the fewest whole bytes that leave
// at least 8. EndItem() tops up to exactly that, so at every item boundary,
// the only moments at which the sink is called, the number of source
// requests, the end-of-input answers among them and the truncation check
// are what BitReader would give; within an item the requests merely come a
// little later. (The source is sequential, and nothing else happens between
// them.)
#pragma once

#include <concepts>
#include <cstdint>

#include "offset_code.h"

// A source that lends the reader its buffer: Start(next, end) sets the two
// pointers, and the bytes from next to end are the next input bytes. Each time they are used up and
// another byte is asked for, Refill(next, end) tries to make more available and answers false at
// the end of the input (asking again later tries again); Leave(next) tells how far the input was
// taken when the reader is done. Each byte taken from the buffer stands for one request of a
// callable source.
template <class Source>
concept BufferSource = requires(Source& source, const std::uint8_t*& next,
                                const std::uint8_t*& end) {
  { source.Refill(next, end) } -> std::same_as<bool>;
  source.Start(next, end);
  source.Leave(next);
};

// Source: a BufferSource, or a callable `bool(std::uint8_t& byte)` as for
// BitReader.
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
    const unsigned length = OffsetBitsTable[lead] + 6u;
    while (count_ < length) Fetch();
    const unsigned code = bits_ >> (32 - length);
    bits_ <<= length;
    count_ -= length;
    return (unsigned{OffsetHighTable[lead]} << 6) | (code & 0x3F);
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
        const unsigned length = OffsetBitsTable[lead] + 6u;
        const unsigned code = bits >> (32 - length);
        // count_ is at most 15 and length at least 9: one byte or more.
        const unsigned take = (length + 8 - count_ + 7) >> 3;
        next_ += take;
        count_ = count_ + 8 * take - length;
        bits_ = bits << length;
        return (unsigned{OffsetHighTable[lead]} << 6) | (code & 0x3F);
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
  // of the pending bits (see BitReader::PastEnd). Bounded: the unpacker stops
  // at the first item that reaches into them.
  unsigned standInBits_ = 0;
};
