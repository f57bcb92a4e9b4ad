// Merges the stub's resources with the new ones (see resource_merge.h).
//
// FindResource looks a name up in capitals: it upper-cases the name it is
// given and compares code units. So a name must be stored in capitals to be
// found at all, and the upper-casing here must agree with Windows' own for
// every character; for ASCII it does, and other names are refused rather
// than stored in a form the loader might not match. A name starting with '#'
// is taken by FindResource for a decimal ID, and a name cannot hold a NUL.
#include "resource_merge.h"

#include <algorithm>
#include <tuple>

#include "pe_check.h"

namespace {

std::string Describe(const ResourceItem& item) {
  return item.type.ToString() + "/" + item.name.ToString() + "/" + std::to_string(item.language);
}

PeResourceName Normalised(const PeResourceName& given, const char* what) {
  if (!given.isName) {
    PE_CHECK(given.id != 0, std::string("a new resource has the ") + what + " ID 0");
    return given;
  }
  const std::string shown = given.ToString();
  PE_CHECK(!given.name.empty(), std::string("a new resource has an empty ") + what);
  PE_CHECK(given.name.size() <= 0xFFFF,
           std::string("a new resource's ") + what + " is longer than 65535 characters");
  PE_CHECK(given.name[0] != u'#',
           std::string("the resource ") + what + " " + shown + " would be read as an ID");
  PeResourceName upper = given;
  for (char16_t& c : upper.name) {
    PE_CHECK(c != 0, std::string("the resource ") + what + " " + shown + " holds a NUL");
    PE_CHECK(c < 0x80,
             std::string("the resource ") + what + " " + shown + " has characters outside ASCII");
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
  }
  return upper;
}

auto Key(const ResourceItem& item) {
  return std::tie(item.type, item.name, item.language);
}

}  // namespace

std::vector<MergedResource> MergeResources(const std::vector<PeResourceLeaf>& stubLeaves,
                                           const std::vector<PeNewResource>& added) {
  std::vector<MergedResource> fresh;
  for (const PeNewResource& r : added) {
    MergedResource m;
    m.item.type = Normalised(r.type, "type");
    m.item.name = Normalised(r.name, "name");
    m.item.language = r.language;
    m.item.codePage = r.codePage;
    PE_CHECK(r.size <= 0xFFFFFFFFu, "the resource " + Describe(m.item) + " is " +
                                        std::to_string(r.size) +
                                        " bytes, more than a resource can hold");
    PE_CHECK(static_cast<bool>(r.read), "the resource " + Describe(m.item) + " has no data source");
    m.item.size = static_cast<std::uint32_t>(r.size);
    m.fresh = &r;
    fresh.push_back(std::move(m));
  }
  const auto byKey = [](const MergedResource& a, const MergedResource& b) {
    return Key(a.item) < Key(b.item);
  };
  const auto sameKey = [](const MergedResource& a, const MergedResource& b) {
    return Key(a.item) == Key(b.item);
  };
  std::stable_sort(fresh.begin(), fresh.end(), byKey);
  const auto twice = std::adjacent_find(fresh.begin(), fresh.end(), sameKey);
  PE_CHECK(twice == fresh.end(), "the resource " + Describe(twice->item) + " is given twice");

  std::vector<MergedResource> kept;
  for (const PeResourceLeaf& leaf : stubLeaves) {
    MergedResource m;
    m.item = {leaf.type, leaf.name, leaf.language, leaf.size, leaf.codePage};
    m.stubOffset = leaf.fileOffset;
    if (!std::binary_search(fresh.begin(), fresh.end(), m, byKey)) kept.push_back(std::move(m));
  }
  std::stable_sort(kept.begin(), kept.end(), byKey);
  const auto duplicate = std::adjacent_find(kept.begin(), kept.end(), sameKey);
  PE_CHECK(duplicate == kept.end(),
           "the stub has the resource " + Describe(duplicate->item) + " twice");

  std::vector<MergedResource> all;
  std::merge(kept.begin(), kept.end(), fresh.begin(), fresh.end(), std::back_inserter(all), byKey);
  return all;
}
