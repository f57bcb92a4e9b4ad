// How kitpack knows a launcher stub of this project.
//
// The stub carries a resource of its own, RCDATA "KITSTUB" (in
// launcher/resources/Setup_Quarvel.rc), of 8 bytes: "QKST", then two 16-bit
// little-endian numbers, the version of the kit the stub reads (1: the items
// as resources FILE "TEST1" ... "TEST10" and the integrity record of version
// 1) and the number of its items (10). Any other program lacks it: `build`
// takes no program without it, nor one whose marker names another kit, nor a
// launcher (a program with the marker that already carries items or a
// record), and `verify` reports a launcher without it. A launcher is never
// taken as a stub: its items would be replaced one by one and any it lacks
// in the new kit kept, so the result would not be the kit given.
#pragma once

#include <string>
#include <vector>

#include "pe_image.h"

inline constexpr const char* kStubMarkerName = "KITSTUB";
inline constexpr std::size_t kStubMarkerSize = 8;
inline constexpr std::uint16_t kStubKitVersion = 1;

// Why the program whose resources these are is not a stub of ours to build
// from, or "" when it is one. `source` holds the program.
std::string StubProblem(PeSource& source, const std::vector<PeResourceLeaf>& resources);
// Whether the program carries a sound marker for this kit (a launcher made
// from a stub of ours does).
bool CarriesStubMarker(PeSource& source, const std::vector<PeResourceLeaf>& resources);
