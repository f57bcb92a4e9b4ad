// The places the writer puts a new file: a growing vector (tests) and a stream
// the caller opened. Both take sequential writes and one write back into what
// was written, for the checksum.
#include <cerrno>
#include <cstring>

#include "pe_check.h"
#include "pe_image.h"

void PeMemorySink::Write(const void* data, std::size_t count) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  bytes.insert(bytes.end(), p, p + count);
}

void PeMemorySink::WriteAt(std::uint64_t offset, const void* data, std::size_t count) {
  PE_CHECK(offset <= bytes.size() && count <= bytes.size() - offset,
           "write back at " + pe_text::Hex(offset) + " past the end of the output");
  std::memcpy(bytes.data() + offset, data, count);
}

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
