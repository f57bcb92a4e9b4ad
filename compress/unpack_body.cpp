// The unpack loop over the buffered file source and sink: the decoder's
// inner loop, instantiated here alone, in the one file of the module that
// is built for speed rather than size.
#include "buffered_io.h"
#include "lzh.h"

using namespace compress_state;

namespace compress_detail {

void UnpackBody(std::int32_t size) {
  InBufPos = 1;
  InBufLen = 0;
  OutBufPos = 1;
  DecompressedCrc = 0;
  DecompressedSize = 0;
  BufferedSource source;
  BufferedSink sink;
  UnpackStreamWith(size, source, sink);
  // The rest of the output, as the per-byte sink's flush writes it.
  WritePending();
  OutBufPos = 1;
}

}  // namespace compress_detail
