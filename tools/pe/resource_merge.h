// The resources the new image carries: the stub's, and the new ones, which
// replace a stub's resource of the same type, name and language.
#pragma once

#include <cstdint>
#include <vector>

#include "pe_image.h"
#include "resource_directory.h"

// One resource of the new image, with where its data comes from.
struct MergedResource {
  ResourceItem item;
  const PeNewResource* fresh = nullptr;  // a new one, read through its callback
  std::uint64_t stubOffset = 0;          // else: the stub's bytes here
};

// Checks and normalises the new resources' types and names (stored in
// capitals, as the loader compares them), and returns the merged list in the
// loader's order. Raises PeError for a name the loader could not find (empty,
// not ASCII, holding a NUL, starting with '#'), an ID 0, a resource given
// twice, a stub with a resource twice, or data over 4 GiB.
std::vector<MergedResource> MergeResources(const std::vector<PeResourceLeaf>& stubLeaves,
                                           const std::vector<PeNewResource>& added);
