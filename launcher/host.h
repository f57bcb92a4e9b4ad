// The host services the launcher needs besides the file routines
// (host_files.h): the temporary folder, folder creation, the payload lookup,
// the shell start, the texts of the string table and the fatal-error report.
//
// One table of plain functions, like HostFiles: the product uses the Win32
// implementation (host_win32.cpp); the native tests install their own, so
// that the launch sequence and the extraction run on a fake host.
#pragma once

#include <cstdint>
#include <string>

// One payload item as a read-only block inside the program image. `Handle`
// belongs to the host; the block stays valid until FreePayload.
struct PayloadBlock {
  const std::uint8_t* Data = nullptr;
  std::uint32_t Size = 0;
  void* Handle = nullptr;
};

// Whom an owner or an ACE of a folder names, as far as the staging folder's
// safety goes. CreatorOwner stands for whoever makes a file in the folder:
// in a folder only we may write into, that is us.
enum class Trustee : std::uint8_t { CurrentUser, System, Administrators, CreatorOwner, Other };

// One ACE of a folder's DACL: allowing, denying, or of a kind the launcher
// does not read (which is never trusted).
struct FolderAce {
  enum class Kind : std::uint8_t { Allow, Deny, Other };
  Kind kind = Kind::Other;
  Trustee who = Trustee::Other;
  std::uint32_t mask = 0;
  bool inheritOnly = false;  // applies only to what is made in the folder
};

// What stands at a path the launcher may stage into, as the host found it.
struct FolderFacts {
  enum class Kind : std::uint8_t {
    Absent,     // nothing there (the folder above it may be missing too)
    Folder,     // a folder, held open (InspectFolder)
    NotFolder,  // a file
    Unknown,    // something that could not be opened or read
  };
  Kind kind = Kind::Absent;
  bool reparsePoint = false;  // a junction or a symbolic link, found by path or on the handle
  Trustee owner = Trustee::Other;
  // Some ACE lets another than the current user, SYSTEM or Administrators
  // write into it, add to it, delete, or change its DACL or owner; also a
  // DACL that is missing (open to all).
  bool othersMayChange = true;
  bool elevated = false;  // the launcher runs as SYSTEM or elevated
};

enum class FolderMade : std::uint8_t { Made, Exists, Failed };

// What the shell made of a start request.
struct ShellOutcome {
  bool Started = false;
  bool Cancelled = false;  // the user declined an elevation prompt
  int Code = 0;            // the shell's result code
  bool Held = false;       // the program file is held by another: may pass
};

struct HostServiceOps {
  // The user's temporary folder as a full path, or empty when the host
  // reports none.
  std::string (*TempFolder)();
  // Creates `path` and every missing parent; an existing folder is success.
  // Raises Exception for an empty path, otherwise failure is only `false`.
  bool (*ForceDirectories)(const std::string& path);
  // Finds the program's own item of `type` and `name` (names compare without
  // regard to case); false when it has none.
  bool (*FindPayload)(const char* type, const std::string& name, PayloadBlock& block);
  void (*FreePayload)(PayloadBlock& block);
  // Asks the shell to "open" `file` with no parameters in `folder`, show
  // state SW_SHOW and no owner window; returns without waiting.
  ShellOutcome (*ShellOpen)(const std::string& file, const std::string& folder);
  // The text `id` of the string table (host_texts.h), in the ANSI code page.
  std::string (*LoadText)(unsigned id);
  // The program's own file name, without its folder ("Setup_Quarvel.exe").
  std::string (*ProgramName)();
  // Shows the fatal-error report for an error of `className` with `message`
  // (null: the string table's out-of-memory text), raised at the absolute
  // address `address` (null: unknown). Allocates nothing: it is made when
  // memory may have run out.
  void (*ShowFatalReport)(const char* className, const char* message, const void* address);
  // A clock in milliseconds (it may wrap), and a pause of `ms` milliseconds:
  // the waits for a held file, which tests run without sleeping.
  std::uint32_t (*Ticks)();
  void (*Pause)(std::uint32_t ms);
  // Takes the right to stage into `folder`, which one launcher of this user
  // holds at a time, waiting while another one holds it. True when it had
  // to wait; false when it went straight on (an object left behind by a
  // launcher that ended without giving it back counts as free, and a host
  // without such objects goes on at once).
  bool (*EnterStaging)(const std::string& folder);
  // Gives that right back; nothing when it was not taken.
  void (*LeaveStaging)();
  // The bytes free to this user (within any quota) on the volume of the
  // existing folder `folder`; false when they cannot be told (no such
  // folder, say).
  bool (*FreeSpace)(const std::string& folder, std::uint64_t& freeBytes);
  // The size of the file `path` without opening it (so that a file held by
  // another program tells it too), or -1 when there is no such file.
  std::int64_t (*FileSize)(const std::string& path);
  // Removes the empty folder `path`; false when it could not.
  bool (*RemoveFolder)(const std::string& path);
  // Looks at `path` on a handle opened without the right for anyone to
  // delete or rename what it holds, and keeps that handle (a folder stays
  // the folder that was checked) until ReleaseFolder or the next look.
  // A junction or symbolic link is not followed.
  FolderFacts (*InspectFolder)(const std::string& path);
  // Makes the one folder `path` (its parent exists), failing when the name
  // is taken, with a protected DACL: full control for the current user,
  // SYSTEM and Administrators, nothing inherited from the parent.
  FolderMade (*MakePrivateFolder)(const std::string& path);
  // Lets go of the folder InspectFolder holds; nothing when it holds none.
  void (*ReleaseFolder)();
};

// The table in use. The product's is the Win32 one; a native test program
// defines its own.
extern HostServiceOps HostServices;

// The payload item `name` of `type`, held for the lifetime of the object.
// A missing item raises EResNotFound with the name as passed.
class PayloadItemData {
 public:
  PayloadItemData(const char* type, const std::string& name);
  ~PayloadItemData() { HostServices.FreePayload(block_); }
  PayloadItemData(const PayloadItemData&) = delete;
  PayloadItemData& operator=(const PayloadItemData&) = delete;

  const std::uint8_t* Data() const { return block_.Data; }
  std::uint32_t Size() const { return block_.Size; }

 private:
  PayloadBlock block_;
};
