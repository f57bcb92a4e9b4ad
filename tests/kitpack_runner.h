// Runs the build's kitpack command as a user would, for the tests of the
// command line.
#pragma once

#include <sys/wait.h>

#include <cstdlib>
#include <string>

#include "temp_dir.h"

struct KitpackRun {
  int status;  // the exit code; -1 when it did not exit
  std::string out, err;
};

// Runs kitpack (from QUARVEL_BIN_DIR) with the shell words `args`, its stdout
// and stderr caught in files of `dir`. A run that takes more than a minute is
// killed and reported as a hang (status 124).
inline KitpackRun Kitpack(const std::string& args, const TempDir& dir) {
  const char* bin = std::getenv("QUARVEL_BIN_DIR");
  const std::string out = dir / "kitpack.stdout", err = dir / "kitpack.stderr";
  const std::string command = std::string("timeout 60 ") + (bin ? bin : ".") + "/kitpack " + args +
                              " >" + out + " 2>" + err;
  const int raw = std::system(command.c_str());
  return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, ReadText(out), ReadText(err)};
}
