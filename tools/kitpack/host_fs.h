// kitpack's access to the file system, by the paths the user typed.
//
// A path is a std::string throughout kitpack. On POSIX it is the bytes as
// given, whatever they are. On Windows it is the UTF-8 form of the UTF-16
// command line (unpaired surrogates, which Windows allows in names, kept as
// WTF-8 does), turned back into UTF-16 for the W functions at every call, so
// that no name is ever squeezed through the ANSI code page; a path whose full
// form is too long for the classic limit of 260 characters is given to them
// with the \\?\ prefix. Messages show the path as typed.
//
// std::filesystem is not used: on Windows its status queries go through the
// C library's _wstat, which takes no \\?\ path, and it throws where kitpack
// wants a message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

enum class PathKind { Missing, File, Folder, Other, Unknown };

struct PathFacts {
  PathKind kind = PathKind::Unknown;
  std::uint64_t size = 0;  // of a file
  std::string problem;     // for Unknown: why it cannot be told (a loop of links, a name too long)
};

// What is at `path`, symbolic links followed.
PathFacts Inspect(const std::string& path);

// The system's text for the last failure of a function below (or of the C
// library's streams, on a read or write error).
std::string HostError();
// "PATH: " and HostError().
std::string SystemError(const std::string& path);

// A C library stream on the file, or null (HostError() says why). Reading:
// shared with other readers. Writing: created or truncated; on Windows
// shared for deletion, so that a console control handler can remove it.
std::FILE* OpenForReading(const std::string& path);
std::FILE* CreateForWriting(const std::string& path);

bool RemoveFile(const std::string& path);
// Renames `from` to `to`, replacing a file `to`.
bool RenameFile(const std::string& from, const std::string& to);
// Makes the folder and the folders above it that are missing (host_fs.cpp,
// on the two pieces below).
bool MakeFolders(const std::string& path);
// Makes one folder whose parent is there; an existing folder is success.
bool MakeFolder(const std::string& path);
// The length of a path's root: 1 for "/" on POSIX; on Windows "C:",
// "\server\share" and the like; 0 for a relative path.
std::size_t RootLength(const std::string& path);
// Gives HostError() a reason that no system call left.
void NoteHostError(const std::string& reason);
// Marks a file as a program (on POSIX: execute permission where read is).
void MakeExecutable(const std::string& path);

// Whether `a` and `b` are one existing file or folder, by any names (hard
// links, other spellings, other case on Windows).
bool SameFile(const std::string& a, const std::string& b);
// The names in a folder, without "." and ".."; empty when it cannot be read.
std::vector<std::string> FolderEntries(const std::string& folder);

// `name` in `folder`, with the system's separator unless `folder` ends in one.
std::string JoinPath(const std::string& folder, const std::string& name);
// The folder a path names its last part in: "." for a bare name.
std::string FolderOf(const std::string& path);
// The last part of a path.
std::string NameOf(const std::string& path);
// The folder of the running kitpack program, or empty when it cannot be told.
std::string ProgramFolder();

#ifdef _WIN32
// UTF-8 (WTF-8) and UTF-16, both ways; kept apart from the code page.
std::wstring WideOf(const std::string& text);
std::string Utf8Of(const std::wstring& text);
// The UTF-16 path handed to the W functions (\\?\ for a long one).
std::wstring NativePath(const std::string& path);
#endif
