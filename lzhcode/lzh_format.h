// The constants of the LZHUF body: what every encoder and decoder of the
// format must agree on, in one place. The decoder (lzh.h), the symbol tree
// and the offset code it shares with the packer (tools/lzhpack), and the
// tests all take them from here; a different value of any of them is a
// different format, whose bodies no launcher in the field decodes.
#pragma once

#include <cstdint>

// ---------------------------------------------------------------- window --

// Matches copy from the last WindowSize bytes produced.
inline constexpr unsigned WindowSize = 4096;
inline constexpr unsigned WindowMask = WindowSize - 1;

// ---------------------------------------------------------------- matches --

// A match is MinMatch to MaxMatch bytes long.
inline constexpr unsigned MaxMatch = 60;
inline constexpr unsigned MatchThreshold = 2;  // the longest run that is no match
inline constexpr unsigned MinMatch = MatchThreshold + 1;

// ------------------------------------------------------------------ fill --

// Before the first byte, the window holds WindowFill bytes, and the first
// byte produced goes to FirstWindowPos. A match may copy the fill from the
// start; the MaxMatch positions from FirstWindowPos to the window's end are
// written before any well-formed stream can read them.
inline constexpr std::uint8_t WindowFill = ' ';
inline constexpr unsigned FirstWindowPos = WindowSize - MaxMatch;

// --------------------------------------------------------------- symbols --

// The adaptive code's symbols: the LiteralCount byte values, then one per
// match length. A match of length n is the symbol n + MatchLengthOffset.
inline constexpr unsigned LiteralCount = 256;
inline constexpr unsigned SymbolCount = LiteralCount - MatchThreshold + MaxMatch;
inline constexpr unsigned MatchLengthOffset = LiteralCount - MinMatch;

// --------------------------------------------------------------- offsets --

// A match offset (0 to WindowSize - 1, the distance back minus one): its
// upper bits in the prefix code of offset_code.h, then its OffsetLowBits
// lower bits as they are.
inline constexpr unsigned OffsetLowBits = 6;
inline constexpr unsigned OffsetLowMask = (1u << OffsetLowBits) - 1;
