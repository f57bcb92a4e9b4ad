/*
 * Decides whether a program is one of this project's launcher stubs, judged by one resource
 * marker. ReadMarker looks for the RCDATA leaf named by kStubMarkerName, checks its size and four
 * tag bytes, then compares its version and item count with what this build writes. StubProblem
 * turns that verdict into a message, and for a sound marker also rejects a program that already
 * holds payload items or a kit record. CarriesStubMarker asks only whether the marker is sound.
 */
#include "stub_marker.h"

#include <algorithm>
#include <array>

#include "kit_items.h"
#include "little_endian.h"
#include "payload.h"

namespace {

enum class Marker { Absent, Sound, OtherKit };

Marker ReadMarker(PeSource& source, const std::vector<PeResourceLeaf>& resources) {
  const PeResourceName type = PeResourceName::Id(kResourceTypeRcData);
  const PeResourceName name = PeResourceName::Name(kStubMarkerName);
  const auto leaf = std::find_if(resources.begin(), resources.end(),
                                 [&](const auto& r) { return r.type == type && r.name == name; });
  // A leaf of the wrong size counts as absent, not as another kit, and is never read into the
  // fixed-size array.
  if (leaf == resources.end() || leaf->size != kStubMarkerSize) return Marker::Absent;
  std::array<std::uint8_t, kStubMarkerSize> bytes{};
  source.ReadAt(leaf->fileOffset, bytes.data(), bytes.size());
  if (bytes[0] != 'Q' || bytes[1] != 'K' || bytes[2] != 'S' || bytes[3] != 'T') {
    return Marker::Absent;
  }
  const unsigned version = Load16(&bytes[4]);
  const unsigned items = Load16(&bytes[6]);
  // Both numbers must match: a marker of version 1 that counts 9 items is OtherKit, not Absent.
  return version == kStubKitVersion && items == PayloadTable.size() ? Marker::Sound
                                                                    : Marker::OtherKit;
}

}  // namespace

std::string StubProblem(PeSource& source, const std::vector<PeResourceLeaf>& resources) {
  switch (ReadMarker(source, resources)) {
    case Marker::Absent:
      return "not a Setup_Quarvel launcher stub (it lacks the stub's " +
             std::string(kStubMarkerName) +
             " marker); build from Setup_Quarvel-stub.exe of this kitpack's archive";
    case Marker::OtherKit:
      return "a launcher stub for another kit format than this kitpack writes; use the stub "
             "that came with this kitpack";
    case Marker::Sound:
      break;
  }
  const std::size_t items = FindPayloadItems(resources).size();
  // Either payload items or a present kit record alone marks a launcher; an empty message means
  // the program can be built from.
  if (items > 0 || FindKitRecord(source, resources).present) {
    return "a launcher that already carries a kit (" + std::to_string(items) +
           " items), not the stub; build from Setup_Quarvel-stub.exe";
  }
  return "";
}

bool CarriesStubMarker(PeSource& source, const std::vector<PeResourceLeaf>& resources) {
  return ReadMarker(source, resources) == Marker::Sound;
}
