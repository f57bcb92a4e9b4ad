/*
 * On Windows, expands a pattern with FindFirstFileW and returns the matches, sorted, each prefixed
 * with the folder part as typed. Elsewhere no word is a pattern, and expansion returns the
 * argument unchanged.
 */
#include "wildcards.h"

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
//
#include <algorithm>

#include "host_fs.h"
#endif

#ifdef _WIN32

bool HasWildcards(const std::string& word) {
  // Only the text after the last separator counts, so "a*\\x.txt" holds no pattern: the star comes
  // before the final backslash.
  const std::size_t last = word.find_last_of("\\/:");
  return word.find_first_of("*?", last == std::string::npos ? 0 : last + 1) != std::string::npos;
}

std::vector<std::string> ExpandWildcards(const std::string& pattern) {
  const std::size_t last = pattern.find_last_of("\\/:");
  // The folder keeps its trailing separator: "docs\\*.txt" gives "docs\\", and a match "x.txt"
  // becomes "docs\\x.txt".
  const std::string folder = last == std::string::npos ? "" : pattern.substr(0, last + 1);
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW found{};
  const HANDLE search = FindFirstFileW(NativePath(pattern).c_str(), &found);
  // No match yields an empty list, not the pattern itself.
  if (search == INVALID_HANDLE_VALUE) return {};
  do {
    const std::wstring name = found.cFileName;
    if (name != L"." && name != L"..") names.push_back(name);
  } while (FindNextFileW(search, &found));
  FindClose(search);
  // Sorted as a listing of the folder is, the case ignored.
  std::sort(names.begin(), names.end(), [](const std::wstring& a, const std::wstring& b) {
    const int order = CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                           static_cast<int>(b.size()), TRUE);
    // Names equal apart from case fall back to exact order, so "A.txt" sorts before "a.txt" and
    // the result does not vary.
    return order == CSTR_EQUAL ? a < b : order == CSTR_LESS_THAN;
  });
  std::vector<std::string> paths;
  for (const std::wstring& name : names) paths.push_back(folder + Utf8Of(name));
  return paths;
}

#else

bool HasWildcards(const std::string&) {
  return false;
}

std::vector<std::string> ExpandWildcards(const std::string& pattern) {
  return {pattern};
}

#endif
