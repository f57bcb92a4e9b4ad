// The staging folder, and why the launcher may write into it.
//
// Run as SYSTEM (software distribution, a service, a scheduled task), the
// temporary folder can be C:\Windows\Temp, where every user may make
// folders and files. Whoever made the fixed staging folder there first, or
// put a link in its place, would decide what the launcher writes, what it
// starts and which DLLs the installer finds beside itself. So the launcher
// writes only into a folder it holds open and found safe:
//
//  - a real folder, no junction or symbolic link;
//  - owned by the current user (or, run as SYSTEM or elevated, by SYSTEM
//    or Administrators);
//  - with no ACE, inherit-only ones included, that lets anyone else write,
//    add files or folders, delete, or change its DACL or owner.
//
// A missing fixed folder is made with a protected DACL of the current user,
// SYSTEM and Administrators. An unsafe one is left exactly as it is, and the
// kit goes into a fresh folder beside it, made the same way under a name
// that did not exist. A user's own temporary folder grants only the user,
// SYSTEM and Administrators, so the fixed folder in it passes.
#pragma once

#include <cstdint>
#include <string>

#include "host.h"

// Rights over a folder that let their holder change what it holds or who
// may: write or add files, add folders, write its attributes or extended
// attributes, delete in it or the folder itself, change its DACL or owner
// (also through the generic rights).
inline constexpr std::uint32_t FolderChangeRights =
    0x0002 /* FILE_ADD_FILE */ | 0x0004 /* FILE_ADD_SUBDIRECTORY */ | 0x0010 /* FILE_WRITE_EA */ |
    0x0040 /* FILE_DELETE_CHILD */ | 0x0100 /* FILE_WRITE_ATTRIBUTES */ | 0x00010000 /* DELETE */ |
    0x00040000 /* WRITE_DAC */ | 0x00080000 /* WRITE_OWNER */ | 0x10000000 /* GENERIC_ALL */ |
    0x40000000 /* GENERIC_WRITE */;

// Whether `ace` lets someone other than the current user, SYSTEM,
// Administrators (or the creator of a file, who is whoever may make one)
// change the folder. An ACE of a kind not read counts as letting anyone.
bool AceLetsOthersChange(const FolderAce& ace);

// Whether the folder described may be staged into.
bool FolderIsSafe(const FolderFacts& facts);

// How many fresh names are tried before the launcher gives up.
inline constexpr int FreshFolderTries = 100;

// The folder the run stages into, chosen (and made when needed) under
// `fixed`'s name or beside it, and held open until the object goes.
// Raises EFCreateError naming the first item's file in the folder that
// could not be made or used, as a failed create of that file would.
class StagingFolder {
 public:
  explicit StagingFolder(const std::string& fixed);
  ~StagingFolder() { HostServices.ReleaseFolder(); }
  StagingFolder(const StagingFolder&) = delete;
  StagingFolder& operator=(const StagingFolder&) = delete;

  // No backslash at the end.
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};
