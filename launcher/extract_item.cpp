// Extraction of one payload item to one file.
#include "extract_item.h"

#include <cstdint>
#include <cstring>

#include "crc32.h"
#include "exception.h"
#include "host.h"
#include "host_files.h"
#include "host_texts.h"
#include "kit_check.h"
#include "report_text.h"

PayloadItemData::PayloadItemData(const char* type, const std::string& name) {
  if (!HostServices.FindPayload(type, name, block_)) {
    block_ = PayloadBlock{};
    Raise<EResNotFound>(FormatText(HostServices.LoadText(IDS_RES_NOT_FOUND), {name}));
  }
}

namespace {

class FileCloser {
 public:
  FileCloser(const HostFileOps& files, HostFile file) : files_(files), file_(file) {}
  ~FileCloser() {
    if (file_ != kNoFile) files_.Close(file_);
  }
  FileCloser(const FileCloser&) = delete;
  FileCloser& operator=(const FileCloser&) = delete;
  // Closes the file now; false when the close failed.
  bool Close() {
    const HostFile file = file_;
    file_ = kNoFile;
    return files_.Close(file);
  }

 private:
  const HostFileOps& files_;
  HostFile file_;
};

[[noreturn]] void RaiseWriteError() {
  Raise<EWriteError>(HostServices.LoadText(IDS_WRITE_ERROR));
}

}  // namespace

bool FileHoldsBytes(const HostFileOps& files, const std::string& path, const std::uint8_t* data,
                    std::uint32_t size) {
  const HostFile file = files.OpenShared(path);
  if (file == kNoFile) return false;
  const FileCloser closer(files, file);
  if (files.Size(file) != size) return false;
  std::uint8_t block[ComparedBlockSize];
  for (std::uint32_t at = 0; at < size;) {
    const std::uint32_t left = size - at;
    const auto count = static_cast<std::int32_t>(left < sizeof block ? left : sizeof block);
    if (files.Read(file, block, count) != count ||
        std::memcmp(block, data + at, static_cast<std::size_t>(count)) != 0) {
      return false;
    }
    at += static_cast<std::uint32_t>(count);
  }
  return true;
}

bool ExtractPayloadItem(const HostFileOps& files, const char* ResourceType,
                        const std::string& ResourceName, const std::string& FileName,
                        const KitRecordItem* Expected) {
  const PayloadItemData item(ResourceType, ResourceName);
  // Checked before the file is created: nothing of a damaged item is
  // written, and an older file of the same name stays as it was.
  if (Expected &&
      (item.Size() != Expected->StoredSize || Crc32(item.Data(), item.Size()) != Expected->Crc)) {
    RaiseKitDamaged(BaseFileName(FileName));
  }
  // A file that holds the item already stays as it is: an installer that
  // is reading the kit never sees it change under it.
  if (FileHoldsBytes(files, FileName, item.Data(), item.Size())) return false;
  const HostFile file = files.CreateTruncate(FileName);
  if (file == kNoFile) {
    Raise<EFCreateError>(FormatText(HostServices.LoadText(IDS_FCREATE_ERROR), {FileName}));
  }
  // Closed before the item is released: destruction runs in reverse order.
  FileCloser closer(files, file);
  // In pieces of at most ItemWritePieceSize bytes: a write of a whole large
  // item makes some systems map or copy all of it at once.
  bool written = true;
  for (std::uint32_t at = 0; written && at < item.Size();) {
    const std::uint32_t left = item.Size() - at;
    const auto count =
        static_cast<std::int32_t>(left < ItemWritePieceSize ? left : ItemWritePieceSize);
    written = files.Write(file, item.Data() + at, count) == count;
    at += static_cast<std::uint32_t>(count);
  }
  // A close that fails may have lost what was written. A file that does not
  // hold its whole item goes (closed first, so that it can be deleted): a
  // part of it left behind takes room on a disk that is likely full, and
  // an installer would take it for the item.
  if (!closer.Close() || !written) {
    files.Delete(FileName);
    RaiseWriteError();
  }
  return true;
}
