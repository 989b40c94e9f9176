#pragma once
// The program's main routine: start-up builds, in one fixed order, the
// game record, the configuration, the devices and every engine (whose
// table rows must come out in their fixed order: saved games store them),
// then loops over runs until the program ends through ExitGame.

#include <string>
#include <vector>

namespace game {

[[noreturn]] void GameMain(std::vector<std::string>& args);

// Start-up without the runs: the world of World() built step by step and
// the run loop's context connected, ready for the first run. A step that
// fails ends the program through ExitGame. (The game main goes on with the
// runs; the world fuzz target plays runs of its own in it.)
void StartWorld(std::vector<std::string>& args);

}  // namespace game
