// The launch sequence, on the host services of host.h and host_files.h.
#include "launch_sequence.h"

#include "compress.h"
#include "decode_thread.h"
#include "exception.h"
#include "extract_item.h"
#include "hold_wait.h"
#include "host.h"
#include "host_files.h"
#include "host_texts.h"
#include "kit_check.h"
#include "report_text.h"
#include "space_check.h"
#include "staging_folder.h"

std::string WithBackslash(const std::string& path) {
  if (path.empty() || path.back() == '\\') return path;
  return path + '\\';
}

std::string GetTempFolder() {
  const std::string folder = HostServices.TempFolder();
  if (folder.empty()) Raise<Exception>(HostServices.LoadText(IDS_NO_TEMP_FOLDER));
  return WithBackslash(folder);
}

namespace {

// The right to stage into the folder, given back on every way out, so
// before any report is shown: a launcher started while one is on screen
// runs as usual.
class StagingTurn {
 public:
  explicit StagingTurn(const std::string& folder) : waited_(HostServices.EnterStaging(folder)) {}
  ~StagingTurn() { HostServices.LeaveStaging(); }
  StagingTurn(const StagingTurn&) = delete;
  StagingTurn& operator=(const StagingTurn&) = delete;
  bool Waited() const { return waited_; }

 private:
  bool waited_;
};

}  // namespace

LaunchOutcome RunLaunchSequence() {
  const std::string tempFolder = GetTempFolder();
  const std::string fixedFolder = tempFolder + "Inst-" + LauncherTitle;

  // The integrity record before anything is written: a missing or damaged
  // one, or one that does not fit the items, stops here.
  const KitCheck check = KitCheck::Load();

  // One launcher at a time stages into the folder: a second one started by
  // a double click waits for the first, and then finds its kit there.
  const StagingTurn turn(fixedFolder);
  // The host's file routines, waiting out holds; handed to the extraction
  // and the decode as they are.
  const HostFileOps files = HoldWaitingFiles(HoldWaiter::Staging, HostFiles);

  // Paths the file calls cannot take, and a volume without room for the
  // kit, are told before the first write: no partial kit is left behind.
  CheckStagingFolder(fixedFolder, check);

  // The temporary folder and its parents, should they be missing; then the
  // staging folder in it, held until the installer is started: the fixed
  // one when it is safe, or a fresh one beside it (staging_folder.h).
  HostServices.ForceDirectories(tempFolder);
  const StagingFolder folder(fixedFolder);
  const std::string& StagingDir = folder.Path();
  const std::string staging = WithBackslash(StagingDir);

  InFileName = staging + InstallerFileName;
  OutFileName = staging + DecodedInstallerFileName;
  DecompressWantsCrc = check.ChecksInstaller();
  // The installer decoded on a second thread as soon as its item is
  // checked, while the items are written here; on the way out of a failure
  // of the items it is stopped, and what it wrote goes.
  const std::size_t installer = InstallerItemIndex();
  InstallerDecode decode;
  decode.Start(check.Item(installer), HoldWaitingFiles(HoldWaiter::Decode, HostFiles));

  bool wrote = false;
  for (std::size_t i = 0; i < PayloadTable.size(); ++i) {
    const PayloadItem& item = PayloadTable[i];
    // The installer item the decode started from was checked already.
    const KitRecordItem* expected = i == installer && decode.Checked() ? nullptr : check.Item(i);
    wrote |= ExtractPayloadItem(files, PayloadResourceType, item.ResourceName,
                                staging + item.FileName, expected);
  }

  // A failed decode is raised: starting whatever "Setup.exe" happens to be in
  // the folder (an old one that could not be replaced, say) would run the
  // wrong installer. A Setup.exe that is already the installer this kit
  // decodes to is not written again: it may be running.
  wrote |= decode.Finish();
  // Nor is a damaged installer started: it decoded to other bytes than the
  // publisher's, and goes.
  try {
    check.CheckInstaller(DecompressedSize, DecompressedCrc);
  } catch (const EKitDamaged&) {
    files.Delete(OutFileName);
    throw;
  }

  // The launcher we waited for staged this very kit and started it: one
  // double click is one start.
  if (turn.Waited() && !wrote) return LaunchOutcome::StartedByAnother;

  const std::string SetupPath = OutFileName;
  const ShellOutcome shell = ShellOpenWaitingForHolds(SetupPath, StagingDir);
  if (shell.Started) {
    // Held a little longer, so that a second start of a double click,
    // slower to get here, still finds it taken and starts nothing.
    HostServices.Pause(DoubleStartSettleMs);
    return LaunchOutcome::Started;
  }
  if (shell.Cancelled) return LaunchOutcome::Declined;
  Raise<EOSError>(
      FormatText(HostServices.LoadText(IDS_START_FAILED), {SetupPath, DecimalText(shell.Code)}));
}
