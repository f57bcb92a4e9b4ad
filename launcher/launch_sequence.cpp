// The launch sequence, on the host services of host.h and host_files.h.
#include "launch_sequence.h"

#include "compress.h"
#include "exception.h"
#include "extract_item.h"
#include "host.h"
#include "host_files.h"
#include "host_texts.h"
#include "kit_check.h"
#include "report_text.h"

std::string WithBackslash(const std::string& path) {
  if (path.empty() || path.back() == '\\') return path;
  return path + '\\';
}

std::string GetTempFolder() {
  const std::string folder = HostServices.TempFolder();
  if (folder.empty()) Raise<Exception>(HostServices.LoadText(IDS_NO_TEMP_FOLDER));
  return WithBackslash(folder);
}

LaunchOutcome RunLaunchSequence() {
  const std::string StagingDir = GetTempFolder() + "Inst-" + LauncherTitle;
  const std::string staging = WithBackslash(StagingDir);

  // The integrity record before anything is written: a missing or damaged
  // one, or one that does not fit the items, stops here.
  const KitCheck check = KitCheck::Load();

  // A folder that could not be made shows up as the first item's create
  // error, which names the path.
  HostServices.ForceDirectories(StagingDir);

  for (std::size_t i = 0; i < PayloadTable.size(); ++i) {
    const PayloadItem& item = PayloadTable[i];
    ExtractPayloadItem(PayloadResourceType, item.ResourceName, staging + item.FileName,
                       check.Item(i));
  }

  // A failed decode is raised: starting whatever "Setup.exe" happens to be in
  // the folder (an old one that could not be replaced, say) would run the
  // wrong installer.
  InFileName = staging + InstallerFileName;
  OutFileName = staging + DecodedInstallerFileName;
  DecompressWantsCrc = check.ChecksInstaller();
  DecompressFile();
  // Nor is a damaged installer started: it decoded to other bytes than the
  // publisher's, and goes.
  try {
    check.CheckInstaller(DecompressedSize, DecompressedCrc);
  } catch (const EKitDamaged&) {
    HostFiles.Delete(OutFileName);
    throw;
  }

  const std::string SetupPath = OutFileName;
  const ShellOutcome shell = HostServices.ShellOpen(SetupPath, StagingDir);
  if (shell.Started) return LaunchOutcome::Started;
  if (shell.Cancelled) return LaunchOutcome::Declined;
  Raise<EOSError>(
      FormatText(HostServices.LoadText(IDS_START_FAILED), {SetupPath, DecimalText(shell.Code)}));
}
