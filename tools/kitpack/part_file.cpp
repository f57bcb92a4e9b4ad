/*
 * Every write goes to the part name; Commit renames it over OUT, and the destructor closes any
 * open stream and deletes a part file that was created but never committed.
 */
#include "part_file.h"

#include "cli.h"
#include "host_fs.h"

PartFile::PartFile(const std::string& out)
    : out_(out), part_(TemporaryNameOf(out)), guard_(part_) {}

PartFile::~PartFile() {
  if (file_) std::fclose(file_);
  if (created_ && !committed_) RemoveFile(part_);
}

bool PartFile::Create() {
  file_ = CreateForWriting(part_);
  // created_ stays true after a later failed Create, so the destructor still removes the part
  // file.
  created_ = created_ || file_ != nullptr;
  return file_ != nullptr;
}

bool PartFile::Close() {
  std::FILE* file = file_;
  file_ = nullptr;
  return file && std::fclose(file) == 0;
}

bool PartFile::Commit() {
  if (file_ && !Close()) return false;
  committed_ = RenameFile(part_, out_);
  return committed_;
}
