// The straightforward unpack loop (see baseline_decoder.h): module-level
// state, one source call per input byte and one sink call per output byte,
// both through the pointers the caller hands in. It is written once, over
// the two ways of calling them (ProcIo, LeanIo).
#include <cstring>

#include "baseline_decoder.h"
#include "lzh_format.h"

namespace baseline {
namespace {

// The format's constants (lzh_format.h), under the names a plain decoder
// gives them.
constexpr unsigned kWindow = WindowSize;
constexpr unsigned kMaxMatch = MaxMatch;
constexpr unsigned kThreshold = MatchThreshold;
constexpr unsigned kSymbols = SymbolCount;
// The tree has kSymbols leaves and kSymbols - 1 internal nodes. A Child value of kNodes or more
// marks a leaf holding symbol value - kNodes.
constexpr unsigned kNodes = kSymbols * 2 - 1;
constexpr unsigned kRoot = kNodes - 1;
// When the root's count reaches this value, Bump() first rebuilds the tree with halved counts.
constexpr unsigned kMaxFreq = 0x8000;

std::uint8_t Window[kWindow];
// The extra slot holds a 0xffff sentinel that stops Bump()'s upward scan. Parent's slots from
// kNodes onward map each symbol to its leaf node.
std::uint16_t Freq[kNodes + 1];
std::uint16_t Child[kNodes];
std::uint16_t Parent[kNodes + kSymbols];
std::uint16_t BitBuf;
std::uint8_t BitCount;

// The procedures of the decompressor's own interface: a buffer, a count and
// the count moved.
struct ProcIo {
  ReadProc read;
  WriteProc write;
  unsigned Next() const {
    std::uint8_t b = 0;
    std::uint16_t got = 0;
    read(&b, 1, got);
    return got == 1 ? b : 0;
  }
  void Put(std::uint8_t b) const {
    std::uint16_t done = 0;
    write(&b, 1, done);
  }
};

// The leanest callbacks: the next byte or -1, and one byte out.
struct LeanIo {
  ByteSource read;
  ByteSink write;
  void* context;
  unsigned Next() const {
    const int v = read(context);
    return v < 0 ? 0 : static_cast<unsigned>(v);
  }
  void Put(std::uint8_t b) const { write(context, b); }
};

std::uint8_t HighBits[256];
std::uint8_t PrefixBits[256];

// Each {prefix length, count} run gives count consecutive high values, each spanning 2^(8 -
// prefix) leading bytes. The runs cover 32 + 48 + 64 + 48 + 48 + 16 = 256 bytes, so byte 0 gets
// high 0 and prefix 3, and byte 32 gets high 1 and prefix 4.
void MakeTables() {
  // Upper six bits of the offset and prefix length, per leading byte.
  const int runs[][2] = {{3, 1}, {4, 3}, {5, 8}, {6, 12}, {7, 24}, {8, 16}};
  int index = 0, high = 0;
  for (const auto& run : runs) {
    for (int v = 0; v < run[1]; ++v, ++high) {
      for (int k = 0; k < (1 << (8 - run[0])); ++k, ++index) {
        HighBits[index] = static_cast<std::uint8_t>(high);
        PrefixBits[index] = static_cast<std::uint8_t>(run[0]);
      }
    }
  }
}

template <class Io>
void Refill(const Io& io) {
  // Keeps more than eight bits in BitBuf by placing each new byte just below the bits already
  // held. From empty, the first byte goes to the top half and the second to the bottom. Past the
  // end of input Next() yields 0, so zero bits are fed in.
  while (BitCount <= 8) {
    const unsigned b = io.Next();
    BitBuf = static_cast<std::uint16_t>(BitBuf | (b << (8 - BitCount)));
    BitCount = static_cast<std::uint8_t>(BitCount + 8);
  }
}

template <class Io>
unsigned ReadBit(const Io& io) {
  Refill(io);
  unsigned i = BitBuf;
  BitBuf = static_cast<std::uint16_t>(BitBuf << 1);
  BitCount = static_cast<std::uint8_t>(BitCount - 1);
  return (i & 0x8000) ? 1 : 0;
}

template <class Io>
unsigned ReadByte(const Io& io) {
  Refill(io);
  unsigned i = BitBuf;
  BitBuf = static_cast<std::uint16_t>(BitBuf << 8);
  BitCount = static_cast<std::uint8_t>(BitCount - 8);
  return i >> 8;
}

void InitTree() {
  // Leaves start at count 1. Each internal node j then joins nodes i and i + 1, so counts stay
  // nondecreasing up to the root at kRoot, whose parent 0 ends Bump()'s climb.
  for (unsigned i = 0; i < kSymbols; i++) {
    Freq[i] = 1;
    Child[i] = static_cast<std::uint16_t>(i + kNodes);
    Parent[i + kNodes] = static_cast<std::uint16_t>(i);
  }
  unsigned i = 0;
  for (unsigned j = kSymbols; j <= kRoot; j++) {
    Freq[j] = static_cast<std::uint16_t>(Freq[i] + Freq[i + 1]);
    Child[j] = static_cast<std::uint16_t>(i);
    Parent[i] = Parent[i + 1] = static_cast<std::uint16_t>(j);
    i += 2;
  }
  Freq[kNodes] = 0xffff;
  Parent[kRoot] = 0;
}

void RebuildTree() {
  unsigned j = 0;
  for (unsigned i = 0; i < kNodes; i++) {
    if (Child[i] >= kNodes) {
      // Leaves are gathered at the front with their counts halved, rounding up so that no count
      // drops to zero.
      Freq[j] = static_cast<std::uint16_t>((Freq[i] + 1) / 2);
      Child[j] = Child[i];
      j++;
    }
  }
  unsigned i = 0;
  for (j = kSymbols; j < kNodes; i += 2, j++) {
    unsigned k = i + 1;
    unsigned f = Freq[j] = static_cast<std::uint16_t>(Freq[i] + Freq[k]);
    // Scans down for the insert point that keeps Freq ordered, then shifts the nodes above it up
    // one slot.
    for (k = j - 1; f < Freq[k]; k--) {
    }
    k++;
    for (unsigned m = j; m > k; --m) {
      Freq[m] = Freq[m - 1];
      Child[m] = Child[m - 1];
    }
    Freq[k] = static_cast<std::uint16_t>(f);
    Child[k] = static_cast<std::uint16_t>(i);
  }
  for (i = 0; i < kNodes; i++) {
    unsigned k = Child[i];
    Parent[k] = static_cast<std::uint16_t>(i);
    if (k < kNodes) Parent[k + 1] = static_cast<std::uint16_t>(i);
  }
}

void Bump(unsigned c) {
  if (Freq[kRoot] == kMaxFreq) RebuildTree();
  c = Parent[c + kNodes];
  do {
    unsigned k = ++Freq[c];
    unsigned l = c + 1;
    // A count above the next node's would break the order. The node is swapped with the last node
    // whose count is still below the new one, both subtrees' parents are fixed, and the climb
    // continues from that slot.
    if (k > Freq[l]) {
      while (k > Freq[++l]) {
      }
      l--;
      Freq[c] = Freq[l];
      Freq[l] = static_cast<std::uint16_t>(k);
      unsigned i = Child[c];
      Parent[i] = static_cast<std::uint16_t>(l);
      if (i < kNodes) Parent[i + 1] = static_cast<std::uint16_t>(l);
      unsigned j = Child[l];
      Child[l] = static_cast<std::uint16_t>(i);
      Parent[j] = static_cast<std::uint16_t>(c);
      if (j < kNodes) Parent[j + 1] = static_cast<std::uint16_t>(c);
      Child[c] = static_cast<std::uint16_t>(j);
      c = l;
    }
  } while ((c = Parent[c]) != 0);
}

template <class Io>
unsigned DecodeSymbol(const Io& io) {
  // Each bit picks one of the two adjacent children, Child[c] or Child[c] + 1, until a leaf is
  // reached.
  unsigned c = Child[kRoot];
  while (c < kNodes) c = Child[c + ReadBit(io)];
  c -= kNodes;
  Bump(c);
  return c;
}

template <class Io>
unsigned DecodeOffset(const Io& io) {
  unsigned i = ReadByte(io);
  unsigned c = static_cast<unsigned>(HighBits[i]) << 6;
  // The prefix - 2 extra bits are shifted in after the first byte. The byte's 8 - prefix bits
  // after the prefix, together with these new bits, make the six low bits.
  unsigned j = PrefixBits[i] - 2u;
  while (j--) i = ((i << 1) + ReadBit(io)) & 0xFFFF;
  return c | (i & 0x3f);
}

template <class Io>
void UnpackWith(std::int32_t textSize, const Io& io) {
  MakeTables();
  BitBuf = 0;
  BitCount = 0;
  InitTree();
  std::memset(Window, ' ', kWindow);
  // The window starts as all spaces, with the write position kMaxMatch short of its end. Masking
  // with kWindow - 1 relies on kWindow being a power of two.
  unsigned r = kWindow - kMaxMatch;
  for (std::int32_t count = 0; count < textSize;) {
    unsigned c = DecodeSymbol(io);
    if (c < 256) {
      std::uint8_t b = static_cast<std::uint8_t>(c);
      io.Put(b);
      Window[r++] = b;
      r &= (kWindow - 1);
      count++;
    } else {
      unsigned i = (r - DecodeOffset(io) - 1) & (kWindow - 1);
      // Symbols from 256 upward are match lengths: 256 gives kThreshold + 1.
      unsigned j = c - 255 + kThreshold;
      // Copying byte by byte lets an offset shorter than the length repeat bytes written by this
      // same match. The copy stops at textSize.
      for (unsigned k = 0; k < j && count < textSize; k++) {
        std::uint8_t b = Window[(i + k) & (kWindow - 1)];
        io.Put(b);
        Window[r++] = b;
        r &= (kWindow - 1);
        count++;
      }
    }
  }
}

}  // namespace

void Unpack(std::int32_t textSize, ReadProc read, WriteProc write) {
  UnpackWith(textSize, ProcIo{read, write});
}

void UnpackLean(std::int32_t textSize, ByteSource read, ByteSink write, void* context) {
  UnpackWith(textSize, LeanIo{read, write, context});
}

}  // namespace baseline
