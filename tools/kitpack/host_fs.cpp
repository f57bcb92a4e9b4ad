// The file system's operations that are the same on every platform, on the
// platform's pieces (host_fs_posix.cpp, host_fs_win32.cpp).
#include "host_fs.h"

bool MakeFolders(const std::string& path) {
  const PathFacts facts = Inspect(path);
  if (facts.kind == PathKind::Folder) return true;
  if (facts.kind != PathKind::Missing) {
    NoteHostError(facts.kind == PathKind::Unknown ? facts.problem : "not a folder");
    return false;
  }
  const std::string parent = FolderOf(path);
  if (parent.size() > RootLength(path) && parent != "." && parent != path && !MakeFolders(parent)) {
    return false;
  }
  return MakeFolder(path);
}
