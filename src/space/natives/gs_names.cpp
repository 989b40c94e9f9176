/*
 * Defines the fixed table of GS_ native names, sized by kGSNativeCount.
 */
#include "space/galaxy/galaxy.h"

namespace space {

const std::array<const char*, kGSNativeCount> kGSNames = {
    "GS_Route",
    "GS_RouteLen",
    "GS_AddGate",
    "GS_RemoveGate",
};

}  // namespace space
