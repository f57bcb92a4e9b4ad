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
// stops at its next block. One decode at a time. Zero-filled, in .bss:
// -fdata-sections would put it into a data section of its own, stored in
// the file.
[[gnu::section(".bss")]] std::atomic<bool> g_stop;

// Told of every block of output the decode writes or compares: once the
// decode is to stop, it fails as a write does (the decompressor then
// deletes its output); nobody reports that error.
void StopWhenAsked(std::int64_t) {
  if (g_stop.load(std::memory_order_relaxed)) CheckWriteCount(0, 1);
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

}  // namespace

unsigned long QUARVEL_THREAD_ROUTINE InstallerDecode::RunOnThread(void* self) {
  static_cast<InstallerDecode*>(self)->Decode();
  return 0;
}

void InstallerDecode::Start(const KitRecordItem* expected, const HostFileOps& files) {
  files_ = files;
  g_stop.store(false);
  DecompressProgress = StopWhenAsked;
  if (!HostServices.FindPayload(PayloadResourceType,
                                PayloadTable[InstallerItemIndex()].ResourceName, item_)) {
    return;
  }
  // Filled here, before the second thread can ask for them: both threads
  // read the CRC-32 tables.
  const std::uint32_t crc = Crc32(item_.Data, item_.Size);
  if (expected && (item_.Size != expected->StoredSize || crc != expected->Crc)) {
    HostServices.FreePayload(item_);
    return;
  }
  checked_ = true;
  DecompressFromBytes = true;
  DecompressInputBytes = std::span<const std::uint8_t>(item_.Data, item_.Size);
  thread_ = HostThreads.Start(RunOnThread, this);
}

// On the decode's thread: everything it raises is caught here and kept.
void InstallerDecode::Decode() {
  try {
    if (!DecodedOutputIsCurrent(files_)) {
      if (g_stop.load()) return;
      wrote_ = true;
      DecompressFile(files_);
    }
    outcome_ = Outcome::Decoded;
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
    // What the launcher reports as an unknown exception.
    className_ = "Exception";
    outcome_ = Outcome::Raised;
  }
}

// Also where the decode did not run on a thread: what it held goes back,
// and the module is as it was.
void InstallerDecode::Join() {
  if (thread_) HostThreads.Join(thread_);
  thread_ = nullptr;
  DecompressFromBytes = false;
  DecompressInputBytes = {};
  DecompressProgress = nullptr;
  if (checked_) HostServices.FreePayload(item_);
  checked_ = false;
}

InstallerDecode::~InstallerDecode() {
  g_stop.store(true);
  const bool ran = thread_ != nullptr;
  Join();
  // A decode that failed or stopped deleted its output itself.
  if (ran && outcome_ == Outcome::Decoded && wrote_) files_.Delete(OutFileName);
}

bool InstallerDecode::Finish() {
  // Without a thread, here and now: from the checked item, or, when it
  // could not be had before, from the file the items' loop wrote.
  if (!thread_) Decode();
  Join();
  switch (outcome_) {
    case Outcome::Decoded:
      return wrote_;
    case Outcome::Raised:
      // Again with the class name, message and address it was raised with:
      // the report shows nothing else of an error.
      throw CarriedError(className_, std::move(message_), address_);
    case Outcome::OutOfMemory:
    case Outcome::Unknown:
      break;
  }
  throw std::bad_alloc();
}
