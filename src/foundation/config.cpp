#include "foundation/config.h"

namespace foundation {
namespace {

SubsystemTable subsystems_;

}  // namespace

const ProgramDescription kGameDescription = {
    "Q7",       0xC,           100,       400,         0,         32,        0,
    "V\\%s",    "L\\%s.obj",   "L\\%s",   "S\\%03d",   "Q%02d.sav", "%02d.cat", "%02d.cat",
    "F\\%s",    "mods\\%s.cat", "T\\%d.txt", "T\\%06d", "tex\\%s", "loadscr",  nullptr,
    "tex\\%s",  "mov\\%s",     "cut\\%s", "types\\%s.txt", "types\\%s.pck"};

SubsystemTable& Subsystems() { return subsystems_; }

GeneralConfig* Config() {
  return static_cast<GeneralConfig*>(subsystems_.slots[kSlotGeneralConfig]);
}

void ResetSubsystemsForTests() { subsystems_ = SubsystemTable{}; }

}  // namespace foundation
