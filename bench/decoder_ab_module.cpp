// One build of the decoder for scripts/bench-decoder-ab: DecompressFile()
// and everything below it, from one revision's sources, in a shared library
// (a DLL for the win32 build) whose only export is Decode(). Two of them,
// of two revisions, load side by side into one process (decoder_ab.cpp).
#include "compress.h"
#include "host_files.h"

namespace {

// The flush to disk measures the disk, not the decoder (as in lzh_bench).
bool NoFlush(HostFile) {
  return true;
}

}  // namespace

#ifdef _WIN32
#define DECODER_AB_EXPORT extern "C" __declspec(dllexport)
#else
#define DECODER_AB_EXPORT extern "C" __attribute__((visibility("default")))
#endif

// Decodes the compressed file `in` into `out`; true when it worked.
DECODER_AB_EXPORT bool Decode(const char* in, const char* out) {
  HostFiles.Flush = NoFlush;
  InFileName = in;
  OutFileName = out;
  try {
    return DecompressFile() == 1;
  } catch (...) {
    return false;
  }
}
