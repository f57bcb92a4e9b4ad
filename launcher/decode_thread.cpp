#include "decode_thread.h"

#include <atomic>
#include <new>
#include <span>
#include <utility>

#include "compress.h"
#include "crc32.h"
#include "exception.h"

namespace {

// Set by the launch sequence's thread when an item failed: the decode
// stops at its next block. One decode at a time.
std::atomic<bool> g_stop{false};

// Thrown on the decode's thread only, and caught there.
struct DecodeStopped {};

// Told of every block of output the decode writes or compares.
void StopWhenAsked(std::int64_t) {
  if (g_stop.load(std::memory_order_relaxed)) throw DecodeStopped{};
}

// An error raised on the decode's thread, raised again on the waiting one
// under the class name it had.
class CarriedError : public Exception {
 public:
  CarriedError(const char* className, std::string message, const void* address)
      : Exception(std::move(message), address), className_(className) {}
  const char* ClassName() const override { return className_; }

 private:
  const char* className_;
};

// Thrown again for what was neither an Exception nor a lack of memory: the
// launcher reports it as any unknown exception.
struct UnknownDecodeError {};

}  // namespace

void InstallerDecode::RunJob(HostThreadJob& job) {
  static_cast<InstallerDecode&>(job).Decode();
}

bool InstallerDecode::Start(const KitRecordItem* expected, const HostFileOps& files) {
  const std::size_t index = InstallerItemIndex();
  PayloadBlock item;
  if (!HostServices.FindPayload(PayloadResourceType, PayloadTable[index].ResourceName, item)) {
    return false;
  }
  // Filled here, before the second thread can ask for them: both threads
  // read the CRC-32 tables.
  const std::uint32_t crc = Crc32(item.Data, item.Size);
  if (expected && (item.Size != expected->StoredSize || crc != expected->Crc)) {
    HostServices.FreePayload(item);
    return false;
  }
  item_ = item;
  files_ = files;
  g_stop.store(false);
  DecompressFromBytes = true;
  DecompressInputBytes = std::span<const std::uint8_t>(item_.Data, item_.Size);
  DecompressProgress = StopWhenAsked;
  thread_ = HostThreads.Start(*this);
  if (!thread_) {
    DecompressFromBytes = false;
    DecompressProgress = nullptr;
    HostServices.FreePayload(item_);
  }
  return thread_ != nullptr;
}

// On the decode's thread: everything it raises is caught here and kept.
void InstallerDecode::Decode() {
  try {
    if (!DecodedOutputIsCurrent(files_)) {
      if (g_stop.load()) throw DecodeStopped{};
      wrote_ = true;
      DecompressFile(files_);
    }
    outcome_ = Outcome::Decoded;
  } catch (const DecodeStopped&) {
    outcome_ = Outcome::Stopped;
  } catch (const std::bad_alloc&) {
    outcome_ = Outcome::OutOfMemory;
  } catch (const Exception& error) {
    // The class name is a literal of the program: it outlives the error.
    className_ = error.ClassName();
    address_ = error.Address();
    try {
      message_ = error.Message();
      outcome_ = Outcome::Raised;
    } catch (...) {
      outcome_ = Outcome::OutOfMemory;
    }
  } catch (...) {
    outcome_ = Outcome::Unknown;
  }
}

void InstallerDecode::Join() {
  HostThreads.Join(thread_);
  thread_ = nullptr;
  DecompressFromBytes = false;
  DecompressInputBytes = {};
  DecompressProgress = nullptr;
  HostServices.FreePayload(item_);
}

InstallerDecode::~InstallerDecode() {
  if (!thread_) return;
  g_stop.store(true);
  Join();
  // A decode that failed or stopped deleted its output itself.
  if (outcome_ == Outcome::Decoded && wrote_) files_.Delete(OutFileName);
}

bool InstallerDecode::Finish() {
  Join();
  switch (outcome_) {
    case Outcome::Decoded:
      return wrote_;
    case Outcome::Raised:
      // Again with the class name, message and address it was raised with:
      // the report shows nothing else of an error.
      throw CarriedError(className_, std::move(message_), address_);
    case Outcome::OutOfMemory:
      throw std::bad_alloc();
    case Outcome::Stopped:
    case Outcome::Unknown:
      break;
  }
  throw UnknownDecodeError{};
}
