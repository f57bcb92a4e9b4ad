// kitpack's commands on compressed files: pack, unpack, check.
#pragma once

#include <string>

#include "lzhpack.h"

// Writes IN packed to OUT; OUT appears only when packing succeeded.
int Pack(const std::string& in, const std::string& out, const PackOptions& options);
// Decodes IN to OUT with the launcher's decoder, and reports a failure in
// the words of the launcher's decompressor; on failure OUT does not remain.
int Unpack(const std::string& in, const std::string& out);
// Decodes one compressed file in memory and reports its size, or what is
// wrong with it.
int Check(const std::string& path);
