/*
 * The shared reporting and path checks of kitpack's commands. UsageError and Fail print one line
 * and return the exit status, 2 or 1. SizeOf, InputReason and OutputProblem classify paths through
 * Inspect, so a command can refuse before any work. OutputProblem checks the output's folder and
 * then OUT itself, then refuses when OUT or its temporary name is the same file as any input.
 */
#include "cli.h"

#include "console.h"

int UsageError(const std::string& what) {
  ErrorLine("kitpack: " + what + "\nTry 'kitpack --help'.");
  return 2;
}

int Fail(const std::string& message) {
  ErrorLine(message);
  return 1;
}

// -1 for anything but a regular file: a missing path, a folder, a device or an unreadable path.
std::int64_t SizeOf(const std::string& path) {
  const PathFacts facts = Inspect(path);
  return facts.kind == PathKind::File ? static_cast<std::int64_t>(facts.size) : -1;
}

std::string InputReason(const std::string& path) {
  const PathFacts facts = Inspect(path);
  switch (facts.kind) {
    case PathKind::File:
    case PathKind::Other:  // a device or pipe: read as it comes
      return "";
    case PathKind::Missing:
      return "no such file";
    case PathKind::Folder:
      return "a folder, not a file";
    // Unknown leaves the switch and falls through to the problem text Inspect reported.
    case PathKind::Unknown:
      break;
  }
  return facts.problem;
}

std::string InputProblem(const std::string& path) {
  const std::string reason = InputReason(path);
  return reason.empty() ? "" : path + ": " + reason;
}

std::string OutputProblem(const std::string& out, const std::vector<std::string>& inputs) {
  const std::string folder = FolderOf(out);
  const PathFacts where = Inspect(folder);
  if (where.kind == PathKind::Missing) {
    return out + ": the folder " + folder + " does not exist";
  }
  if (where.kind == PathKind::Unknown) return out + ": the folder " + folder + ": " + where.problem;
  if (where.kind != PathKind::Folder) return out + ": " + folder + " is not a folder";
  // A missing OUT passes; only a folder or an unreadable OUT is refused here.
  const PathFacts facts = Inspect(out);
  if (facts.kind == PathKind::Folder) return out + ": a folder, not a file";
  if (facts.kind == PathKind::Unknown) return out + ": " + facts.problem;
  const std::string temporary = TemporaryNameOf(out);
  // SameFile catches an input reached under another name. The temporary name is checked too,
  // because OUT is written under it first.
  for (const std::string& input : inputs) {
    if (SameFile(out, input)) {
      return out + ": the output would replace the input " + input + "; give another name";
    }
    if (SameFile(temporary, input)) {
      return out + ": the output is written as " + temporary + " first, which is the input " +
             input + "; give another name";
    }
  }
  return "";
}

std::string TemporaryNameOf(const std::string& out) {
  return out + ".kitpack-part";
}
