// Choosing the staging folder.
#include "staging_folder.h"

#include "exception.h"
#include "host_texts.h"
#include "launch_sequence.h"
#include "payload.h"
#include "report_text.h"

bool AceLetsOthersChange(const FolderAce& ace) {
  // What is denied takes nothing from the others' rights that matters here,
  // and an inherit-only ACE counts too: it gives its rights over every
  // file the launcher makes in the folder.
  switch (ace.kind) {
    case FolderAce::Kind::Deny:
      return false;
    case FolderAce::Kind::Allow:
      return ace.who == Trustee::Other && (ace.mask & FolderChangeRights) != 0;
    case FolderAce::Kind::Other:
      break;
  }
  return true;
}

bool FolderIsSafe(const FolderFacts& facts) {
  if (facts.kind != FolderFacts::Kind::Folder || facts.reparsePoint || facts.othersMayChange) {
    return false;
  }
  switch (facts.owner) {
    case Trustee::CurrentUser:
      return true;
    case Trustee::System:
    case Trustee::Administrators:
      return facts.elevated;
    case Trustee::CreatorOwner:
    case Trustee::Other:
      break;
  }
  return false;
}

namespace {

// The report of a staging folder that cannot be used: its first file
// cannot be created. Nothing stays held. (The strings are put together with
// the few members of std::string the launcher uses anyway, which keeps the
// stub small.)
[[noreturn]] void RaiseFolderError(const std::string& folder) {
  HostServices.ReleaseFolder();
  std::string file = WithBackslash(folder);
  file.append(PayloadTable[0].FileName);
  Raise<EFCreateError>(FormatText(HostServices.LoadText(IDS_FCREATE_ERROR), {file}));
}

std::string ChooseFolder(const std::string& fixed) {
  FolderFacts facts = HostServices.InspectFolder(fixed);
  if (facts.kind == FolderFacts::Kind::Absent) {
    // Made by us, or by another just now: either way looked at again.
    if (HostServices.MakePrivateFolder(fixed) == FolderMade::Failed) RaiseFolderError(fixed);
    facts = HostServices.InspectFolder(fixed);
  }
  if (FolderIsSafe(facts)) return fixed;
  // A file in the way is no one's trap: it fails as the first item's
  // create failed before (nothing is written, nothing made beside it).
  if (facts.kind == FolderFacts::Kind::Absent || facts.kind == FolderFacts::Kind::NotFolder) {
    RaiseFolderError(fixed);
  }
  // Left as it is, for a fresh folder beside it whose name nobody took:
  // names made from the clock, so that they cannot all be taken beforehand.
  const std::uint32_t seed = HostServices.Ticks();
  for (int i = 0; i < FreshFolderTries; ++i) {
    char digits[9];
    HexAddress(seed + static_cast<std::uint32_t>(i), digits);
    std::string fresh = fixed;
    fresh.append("-");
    fresh.append(digits);
    const FolderMade made = HostServices.MakePrivateFolder(fresh);
    if (made == FolderMade::Exists) continue;
    if (made == FolderMade::Failed) RaiseFolderError(fresh);
    if (FolderIsSafe(HostServices.InspectFolder(fresh))) return fresh;
  }
  RaiseFolderError(fixed);
}

}  // namespace

StagingFolder::StagingFolder(const std::string& fixed) : path_(ChooseFolder(fixed)) {}
