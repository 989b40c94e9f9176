// The input script in builds without tests: nothing is read or played.
#include "game/input_script.h"

namespace game {

void StartInputScript() {}
void InputScriptPoll() {}
void InputScriptFrame() {}
void InputScriptDebugLine(const char*) {}
void InputScriptLauncherFrame(shell::Dialog&, int) {}
void WatchHitShakes(GameWorld&) {}

}  // namespace game
