/*
 * Wraps the two per-byte procedures as a ByteSource and a ByteSink lambda, then runs the template
 * decoder over them.
 */
#include "unpack_procs.h"

#include "lzh.h"

void UnpackStream(std::int32_t TextSize, TReadBytesProc ReadProc, TWriteBytesProc WriteProc) {
  auto source = [ReadProc](std::uint8_t& byte) {
    std::uint16_t got = 0;
    ReadProc(&byte, 1, got);
    // A delivery of no byte tells the decoder the input has ended.
    return got == 1;
  };
  auto sink = [WriteProc](std::uint8_t byte) {
    std::uint16_t done = 0;
    WriteProc(&byte, 1, done);  // the count taken is not examined
  };
  UnpackStreamWith(TextSize, source, sink);
}
