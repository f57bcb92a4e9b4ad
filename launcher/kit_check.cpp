#include "kit_check.h"

#include "host.h"
#include "host_texts.h"
#include "report_text.h"

namespace {

// One lookup, released on every way out.
class HeldPayload {
 public:
  HeldPayload(const char* type, const std::string& name)
      : found_(HostServices.FindPayload(type, name, block_)) {}
  ~HeldPayload() {
    if (found_) HostServices.FreePayload(block_);
  }
  HeldPayload(const HeldPayload&) = delete;
  HeldPayload& operator=(const HeldPayload&) = delete;
  bool Found() const { return found_; }
  const PayloadBlock& Block() const { return block_; }

 private:
  PayloadBlock block_;
  bool found_;
};

}  // namespace

void RaiseKitDamaged(const std::string& fileName) {
  // What is damaged, then what to do about it: a download cut short or
  // changed on its way is the usual cause, and a new copy the cure.
  std::string text = HostServices.LoadText(IDS_KIT_DAMAGED);
  text += ". ";
  text += HostServices.LoadText(IDS_DOWNLOAD_AGAIN);
  Raise<EKitDamaged>(FormatText(text, {fileName, HostServices.ProgramName()}));
}

KitCheck KitCheck::Load() {
  KitCheck check;
  {
    // A launcher made from the stub always has its record: one that cannot
    // be found (its name damaged, say) is as untrustworthy as one that
    // reads wrong, and a launcher meant to check nothing says so in it.
    const HeldPayload stored(KitRecordType, KitRecordName);
    if (!stored.Found() ||
        !ParseKitRecord(stored.Block().Data, stored.Block().Size, check.record_)) {
      RaiseKitDamaged(HostServices.ProgramName());
    }
  }
  if (check.record_.NoChecks) return check;
  // Sizes first, all of them: a record that does not fit the items it sits
  // beside is no record of theirs.
  for (std::size_t i = 0; i < PayloadTable.size(); ++i) {
    const HeldPayload item(PayloadResourceType, PayloadTable[i].ResourceName);
    const std::uint32_t size = item.Found() ? item.Block().Size : KitItemAbsent;
    if (size != check.record_.Items[i].StoredSize) RaiseKitDamaged(HostServices.ProgramName());
  }
  check.checks_ = true;
  return check;
}

void KitCheck::CheckInstaller(std::int64_t size, std::uint32_t crc) const {
  if (!ChecksInstaller()) return;
  if (size != record_.InstallerSize || crc != record_.InstallerCrc) {
    RaiseKitDamaged(DecodedInstallerFileName);
  }
}
