// The byte sources the reader works on: a span of memory (tests, fuzzing, the
// stub the writer holds) and a file read where it is asked, so that a
// launcher of any size is never held whole. Also the stub's whole-file read.
#include <cerrno>
#include <cstring>
#include <utility>

#include "pe_check.h"
#include "pe_image.h"

namespace {

// Uses the 64-bit seek of each platform, so offsets past the range of a long still reach; returns
// 0 on success, as fseek does.
int SeekTo(std::FILE* file, std::uint64_t offset, int origin) {
#ifdef _WIN32
  return _fseeki64(file, static_cast<long long>(offset), origin);
#else
  return fseeko(file, static_cast<off_t>(offset), origin);
#endif
}

// Returns -1 on failure, which the constructor takes as an unknown size.
std::int64_t Tell(std::FILE* file) {
#ifdef _WIN32
  return _ftelli64(file);
#else
  return ftello(file);
#endif
}

}  // namespace

void PeMemorySource::ReadAt(std::uint64_t offset, void* buffer, std::size_t count) {
  // Comparing count with the room left after offset, rather than offset + count with the size,
  // cannot overflow; offset equal to the size with count 0 passes.
  PE_CHECK(offset <= bytes_.size() && count <= bytes_.size() - offset,
           "read of " + std::to_string(count) + " bytes at " + pe_text::Hex(offset) +
               " past the end of the file");
  if (count > 0) std::memcpy(buffer, bytes_.data() + offset, count);
}

PeFileSource::PeFileSource(std::FILE* file, std::string name)
    : path_(std::move(name)), file_(file) {
  // The file is owned from here on: closed on the size failure below and by the destructor.
  PE_CHECK(file_ != nullptr, "cannot open " + path_ + ": " + std::strerror(errno));
  std::int64_t size = -1;
  // The size is measured by seeking to the end, which leaves the stream there; position_ records
  // that.
  if (SeekTo(file_, 0, SEEK_END) == 0) size = Tell(file_);
  if (size < 0) {
    std::fclose(file_);
    Raise<PeError>("cannot tell the size of " + path_);
  }
  size_ = static_cast<std::uint64_t>(size);
  position_ = size_;
}

PeFileSource::~PeFileSource() {
  std::fclose(file_);
}

void PeFileSource::ReadAt(std::uint64_t offset, void* buffer, std::size_t count) {
  PE_CHECK(offset <= size_ && count <= size_ - offset, "read of " + std::to_string(count) +
                                                           " bytes at " + pe_text::Hex(offset) +
                                                           " past the end of " + path_);
  if (count == 0) return;
  // Sequential reads continue where the last one ended and skip the seek.
  if (position_ != offset) {
    PE_CHECK(SeekTo(file_, offset, SEEK_SET) == 0, "cannot seek in " + path_);
    position_ = offset;
  }
  const std::size_t got = std::fread(buffer, 1, count, file_);
  // Advanced by what was actually read, so position_ still matches the stream after a short read.
  position_ += got;
  PE_CHECK(got == count, "reading " + path_ + " failed" +
                             (std::ferror(file_) ? std::string(": ") + std::strerror(errno)
                                                 : std::string(" (the file got shorter)")));
}

std::vector<std::uint8_t> ReadPeStub(PeFileSource& source, const std::string& path) {
  // The size is bounded before the buffer is allocated, so an oversized file is refused without
  // being read.
  PE_CHECK(source.Size() <= kMaxStubSize, path + " is " + std::to_string(source.Size()) +
                                              " bytes, more than a stub can be (" +
                                              std::to_string(kMaxStubSize) + ")");
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(source.Size()));
  source.ReadAt(0, bytes.data(), bytes.size());
  return bytes;
}
