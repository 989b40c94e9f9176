#pragma once
// The writer that matches the space simulation's type-table reader: turns
// records back into a table of any main type and file version, 16.16 values
// written so that they read back exactly. Fields that a version does not
// hold are left out, as the reader expects. Tests build their files with it,
// and fuzz seeds come from it.
//
// A ship's side cockpits are written from its cockpit entries 1 to 6
// (type and text id); even versions write the cockpit and turret tables
// (cockpit count and entries, turret count and entries with their mounts).

#include <cstdint>
#include <vector>

#include "q7tab.h"
#include "space/record/type_tables.h"

namespace q7tab {

Table SpaceTable(int mainType, int32_t version, const std::vector<space::TypeRecord>& records);
std::string SpaceTableText(int mainType, int32_t version,
                           const std::vector<space::TypeRecord>& records);

}  // namespace q7tab
