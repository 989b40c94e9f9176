// The input script in builds without tests: nothing is read or played.
#include "game/input_script.h"

namespace game {

void StartInputScript() {}
bool InputScriptDrivesTheClock() { return false; }
void InputScriptSeedRandom() {}
void InputScriptPoll() {}
void InputScriptFrame() {}
void InputScriptRunEnded() {}
void InputScriptDebugLine(const char*) {}
int InputScriptLauncherFrame(shell::Dialog&, int) { return -1; }
void WatchHitShakes(GameWorld&) {}
void InputScriptCockpits(const cockpit::CockpitManager&, const char*) {}

}  // namespace game
