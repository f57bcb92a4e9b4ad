// kitpack's commands on launchers: build one from the stub and a kit folder,
// and list, extract and verify the kit a launcher carries.
#pragma once

#include <string>

struct BuildOptions {
  std::string stub;           // empty: Setup_Quarvel-stub.exe beside kitpack
  bool allowMissing = false;  // leave out the items whose file is missing
  bool force = false;         // take compressed items without decoding them
  // Record the kit's figures for the launcher to check; off (--no-record,
  // for comparisons), the record says to check nothing.
  bool record = true;
};

// Writes the ten files of `kitDir` as the payload items into a copy of the
// stub; OUT appears only when everything succeeded.
int Build(const std::string& kitDir, const std::string& out, const BuildOptions& options);
// A table of the items in `launcher`.
int List(const std::string& launcher);
// Writes the items of `launcher` into `dir` under their target file names.
int Extract(const std::string& launcher, const std::string& dir);
// Checks the program file, that all ten items are there, that every
// compressed item decodes completely and the installer is a Windows program.
int Verify(const std::string& launcher);
