// Assertions on byte strings and other sequences that, when they fail, say
// where the two first differ instead of printing both whole.
//
//   EXPECT_TRUE(SameBytes(ReadFile(path), want));
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "test_support.h"

inline ::testing::AssertionResult SameBytes(const Bytes& got, const Bytes& want) {
  const std::string difference = ByteDifference(got, want);
  if (difference.empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << difference;
}

// A file's bytes as ReadFile() gives them: a missing file matches nothing.
inline ::testing::AssertionResult SameBytes(const std::optional<Bytes>& got, const Bytes& want) {
  if (!got)
    return ::testing::AssertionFailure() << "no file where " << want.size() << " bytes are due";
  return SameBytes(*got, want);
}

// Sequences of anything GoogleTest can print: the sizes and the first element
// that differs.
template <class T>
::testing::AssertionResult SameSequence(const std::vector<T>& got, const std::vector<T>& want) {
  if (got == want) return ::testing::AssertionSuccess();
  const auto [g, w] = std::mismatch(got.begin(), got.end(), want.begin(), want.end());
  ::testing::AssertionResult result = ::testing::AssertionFailure()
                                      << got.size() << " elements where " << want.size()
                                      << " are due";
  if (g != got.end() && w != want.end()) {
    result << ", first difference at " << (g - got.begin()) << ": " << ::testing::PrintToString(*g)
           << " instead of " << ::testing::PrintToString(*w);
  } else {
    result << ", the same up to the end of the shorter";
  }
  return result;
}
