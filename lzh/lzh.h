// lzh: the LZHUF stream decoder. This is the module's one public header.
//
// An LZHUF body is one bit stream of items. Each item starts with a symbol of
// an adaptive Huffman code (symbol_tree.h), a literal byte or the length of a
// match, which is followed by its offset into the sliding window in a fixed
// prefix code (offset_code.h); the format's constants are in lzh_format.h.
// The decoder is told how many bytes to produce; the stream carries no end
// mark of its own.
//
// The module never touches a file: bytes come from a source and go to a sink,
// both of the caller's making (the concepts below), and the decoder is a
// template over them so that nothing is called per byte. The per-byte
// procedure interface (UnpackStream with a TReadBytesProc and a
// TWriteBytesProc) is a thin adapter on top (unpack_procs.h).
#pragma once
#define QUARVEL_LZH_H

#include <concepts>
#include <cstdint>

#include "exception.h"
#include "lzhcode.h"

// ---------------------------------------------------------------- errors --

// The decoder's errors. The class name and the messages keep the spelling of
// the launcher's first version word for word ("Elzh", "LZH : ..."): users'
// reports quote them, so they are not to be corrected.
QUARVEL_EXCEPTION_CLASS(ElzhException);

inline constexpr const char* kLzhNoMemory = "LZH : Cannot get memory for dictionary tables";
inline constexpr const char* kLzhFreeError = "LZH : Error freeing memory for dictionary tables";
inline constexpr const char* kLzhTruncated = "LZH : Unexpected end of compressed data";

// Raises ElzhException kLzhTruncated: the body ended before the bytes were
// complete.
[[noreturn]] void RaiseTruncatedBody();

// ---------------------------------------------------------------- window --

// Matches copy from the last WindowSize bytes produced (lzh_format.h). What
// a RingSink's ring holds beyond the window: room for the 16-byte
// chunks that copy a match of up to MaxMatch bytes to run past its end.
inline constexpr unsigned RingSlack = (MaxMatch + 15) / 16 * 16;
inline constexpr unsigned MinRingSize = WindowSize + RingSlack;

// --------------------------------------------------------------- sources --

// A byte source: a callable `bool(std::uint8_t& byte)` that stores the next
// input byte and answers true, or answers false at the end of the input
// (asking again later tries again). It is asked for one byte at a time.
template <class Source>
concept ByteSource = requires(Source& source, std::uint8_t& byte) {
  { source(byte) } -> std::convertible_to<bool>;
};

// A source that lends the decoder its buffer: Start(next, end) sets the two
// pointers, and the bytes from next to end are the next input bytes. Each
// time they are used up and another byte is asked for, Refill(next, end)
// tries to make more available and answers false at the end of the input
// (asking again later tries again); Leave(next) tells how far the input was
// taken when the decoder is done. Each byte taken from the buffer stands for
// one request of a ByteSource.
template <class Source>
concept BufferSource = requires(Source& source, const std::uint8_t*& next,
                                const std::uint8_t*& end) {
  { source.Refill(next, end) } -> std::same_as<bool>;
  source.Start(next, end);
  source.Leave(next);
};

// ----------------------------------------------------------------- sinks --

// A byte sink: a callable `void(std::uint8_t byte)` taking the next output
// byte.
template <class Sink>
concept ByteSink = requires(Sink& sink, std::uint8_t byte) {
  sink(byte);
};

// A sink that lends the decoder its buffer, a ring of bytes from RingBegin()
// to RingEnd() (at least MinRingSize of them), empty at the start: the
// decoder writes the output straight into it, the next byte always at the
// cursor, and calls WriteRing() when the ring is full and one more byte is
// due, as a buffered sink writes a full buffer when the byte after it
// arrives. Leave(cursor) tells where the next byte would have gone when the
// unpack ends, or before it raises the truncation error. The ring doubles as
// the window: the last WindowSize bytes are always in it.
template <class Sink>
concept RingSink = requires(Sink& sink, std::uint8_t* cursor) {
  { sink.RingBegin() } -> std::same_as<std::uint8_t*>;
  { sink.RingEnd() } -> std::same_as<std::uint8_t*>;
  sink.WriteRing();
  sink.Leave(cursor);
};

// ----------------------------------------------------------- entry point --

// Decodes exactly `TextSize` bytes (none when it is 0 or less) from the body
// `source` delivers into `sink`. Source: a ByteSource or a BufferSource.
// Sink: a ByteSink or a RingSink.
//
// Raises ElzhException when the work tables cannot be had or given back, or
// when an item needs bits beyond the end of the body (then none of that
// item's bytes reach the sink); errors of the source and sink pass through.
// Every source request and every byte handed to the sink is that of the plain
// byte-wise rules, in the same order. The module keeps no state of its own:
// each unpack takes its work tables from the runtime's heap and gives them
// back, so unpacks on different threads do not meet (the heap permitting).
template <class Source, class Sink>
requires(ByteSource<Source> || BufferSource<Source>) &&
    (ByteSink<Sink> || RingSink<Sink>)void UnpackStreamWith(std::int32_t TextSize, Source& source,
                                                            Sink& sink);

// The definition of the template, in the module's internal headers.
#include "unpack_stream.h"
