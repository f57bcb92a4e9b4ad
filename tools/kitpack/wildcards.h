// File arguments with wildcards. A POSIX shell expands them before kitpack
// runs; on Windows the program does, as the C runtime's expansion of the
// Microsoft tools does: "*" and "?" in the last part of an argument, matched
// by the system (FindFirstFileW), the names found in place of the pattern,
// each with the folder part as typed, sorted. Quoting does not keep a
// pattern from being expanded, since no Windows file name holds "*" or "?".
#pragma once

#include <optional>
#include <string>
#include <vector>

// Whether `word` is a pattern here (always false on POSIX).
bool HasWildcards(const std::string& word);
// The names `pattern` matches, sorted; empty when none does.
std::vector<std::string> ExpandWildcards(const std::string& pattern);
