// payload: what a launcher carries, as both the launcher that writes it out
// and the tool that builds and reads launchers see it.
//
// The kit is ten payload items, stored in the program file as resources of
// type "FILE". The table fixes the order in which the items are written and
// the file name each gets in the staging folder.
#pragma once

#include <array>
#include <cstddef>

struct PayloadItem {
  const char* ResourceName;  // as looked up; the program file stores it in capitals
  const char* FileName;      // target file name inside the staging folder
  const char* Description;   // what the item is
};

inline constexpr const char* PayloadResourceType = "FILE";

inline constexpr std::array<PayloadItem, 10> PayloadTable = {{
#define PAYLOAD_ITEM(resource, file, description) {resource, file, description},
#include "payload_items.def"
#undef PAYLOAD_ITEM
}};
