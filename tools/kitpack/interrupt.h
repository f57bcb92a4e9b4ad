// Nothing stray after Ctrl-C: while a command writes a file (under its part
// name, part_file.h), that file is named here, and an interruption removes it
// before kitpack ends. On POSIX that is SIGINT, SIGTERM and SIGHUP (kitpack
// then ends by the same signal, as the shell expects); on Windows the
// console's control handler (Ctrl-C, Ctrl-Break, the console closed, logoff,
// shutdown), after which the default handler ends the process; the file is
// opened shared for deletion, so it goes with the process's last handle.
#pragma once

#include <string>

// Installs the handlers; once, at the start.
void InstallInterruptHandlers();

// While it lives, `path` is removed should kitpack be interrupted.
class RemovedOnInterrupt {
 public:
  explicit RemovedOnInterrupt(const std::string& path);
  ~RemovedOnInterrupt();
  RemovedOnInterrupt(const RemovedOnInterrupt&) = delete;
  RemovedOnInterrupt& operator=(const RemovedOnInterrupt&) = delete;
};
