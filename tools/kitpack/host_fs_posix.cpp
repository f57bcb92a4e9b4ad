// The file system on POSIX: paths are bytes, handed on as they are.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host_fs.h"

namespace {

// Holds the reason for the last failed call until HostError reports it. Empty means that any
// reason is still only in errno.
std::string lastError;

// Copies errno's text at once, because later calls may change errno before HostError is asked.
void Remember() {
  lastError = std::strerror(errno);
}

}  // namespace

std::string HostError() {
  // A stream's read or write error leaves its reason in errno only.
  std::string error = lastError.empty() ? std::strerror(errno) : lastError;
  // Cleared once read, so a later stream error is reported from its own errno rather than from a
  // stale reason.
  lastError.clear();
  return error;
}

std::string SystemError(const std::string& path) {
  return path + ": " + HostError();
}

PathFacts Inspect(const std::string& path) {
  PathFacts facts;
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    // ENOTDIR counts as missing: in "file/x" a part before the last is not a folder, so nothing
    // can be at the path.
    if (errno == ENOENT || errno == ENOTDIR) {
      facts.kind = PathKind::Missing;
    } else {
      // Other failures leave kind Unknown with the reason in `problem`. lastError is not touched.
      facts.problem = std::strerror(errno);
    }
    return facts;
  }
  facts.kind = S_ISREG(st.st_mode)   ? PathKind::File
               : S_ISDIR(st.st_mode) ? PathKind::Folder
                                     : PathKind::Other;
  facts.size = static_cast<std::uint64_t>(st.st_size);
  return facts;
}

std::FILE* OpenForReading(const std::string& path) {
  // Cleared first, so that a failure message is this call's own.
  lastError.clear();
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) Remember();
  return file;
}

std::FILE* CreateForWriting(const std::string& path) {
  lastError.clear();
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) Remember();
  return file;
}

bool RemoveFile(const std::string& path) {
  if (unlink(path.c_str()) == 0) return true;
  Remember();
  return false;
}

bool RenameFile(const std::string& from, const std::string& to) {
  if (std::rename(from.c_str(), to.c_str()) == 0) return true;
  Remember();
  return false;
}

bool MakeFolder(const std::string& path) {
  // An existing entry of any kind counts as success. MakeFolders has already ruled out a
  // non-folder through Inspect.
  if (mkdir(path.c_str(), 0777) == 0 || errno == EEXIST) return true;
  Remember();
  return false;
}

std::size_t RootLength(const std::string& path) {
  return !path.empty() && path[0] == '/' ? 1 : 0;
}

void NoteHostError(const std::string& reason) {
  lastError = reason;
}

void MakeExecutable(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return;
  // Execute permission wherever read permission is, as a linker leaves it.
  const mode_t read = st.st_mode & (S_IRUSR | S_IRGRP | S_IROTH);
  // Shifting the read bits right by two lands each on the same class's execute bit: 0644 has read
  // bits 0444, shifted to 0111, so the mode becomes 0755.
  chmod(path.c_str(), st.st_mode | (read >> 2));
}

bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa {
  }, sb{};
  // Equal device and inode numbers mean one file, whatever names or hard links reach it. A path
  // that cannot be stat'ed never matches.
  return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

std::vector<std::string> FolderEntries(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = opendir(folder.c_str());
  if (!dir) return names;
  // Names come in the folder's own order, not sorted.
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(dir);
  return names;
}

std::string JoinPath(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  return folder.back() == '/' ? folder + name : folder + "/" + name;
}

std::string FolderOf(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  const std::size_t slash = p.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return p.substr(0, slash);
}

std::string NameOf(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  const std::size_t slash = p.rfind('/');
  // "a/b/" gives "b"; "/" gives an empty name.
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

std::string ProgramFolder() {
  std::string self(4096, '\0');
  for (;;) {
    // readlink adds no terminating null and cuts a long result silently. A result that fills the
    // buffer may be cut, so the buffer is doubled and the read retried until the result comes back
    // shorter.
    const ssize_t n = readlink("/proc/self/exe", self.data(), self.size());
    if (n < 0) return {};
    if (static_cast<std::size_t>(n) < self.size()) {
      self.resize(static_cast<std::size_t>(n));
      return FolderOf(self);
    }
    self.resize(self.size() * 2);
  }
}
