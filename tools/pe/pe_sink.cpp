// Where the writer puts a new file: a stream the caller opened, taking
// sequential writes and one write back into what was written, for the
// checksum.
#include <cerrno>
#include <cstring>

#include "pe_check.h"
#include "pe_image.h"

void PeFileSink::Write(const void* data, std::size_t count) {
  PE_CHECK(std::fwrite(data, 1, count, file_) == count,
           std::string("writing the output failed: ") + std::strerror(errno));
}

void PeFileSink::WriteAt(std::uint64_t offset, const void* data, std::size_t count) {
#ifdef _WIN32
  const bool seeked = _fseeki64(file_, static_cast<long long>(offset), SEEK_SET) == 0;
#else
  const bool seeked = fseeko(file_, static_cast<off_t>(offset), SEEK_SET) == 0;
#endif
  PE_CHECK(seeked, std::string("cannot seek in the output: ") + std::strerror(errno));
  Write(data, count);
  PE_CHECK(std::fflush(file_) == 0,
           std::string("writing the output failed: ") + std::strerror(errno));
}
