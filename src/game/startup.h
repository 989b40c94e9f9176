#pragma once
// The program's main routine: start-up builds, in one fixed order, the
// game record, the configuration, the devices and every engine (whose
// table rows must come out in their fixed order: saved games store them),
// then loops over runs until the program ends through ExitGame.

#include <string>
#include <vector>

#include "shell/game_main.h"

namespace game {

// Start-up to the first run (the steps before the run loop): every device
// and engine made and connected, the run loop's calls too. Ends the
// program through ExitGame when a step that is checked fails. The options
// the runs are started with. (The world fuzz target plays runs of its own
// in the world it leaves.)
shell::StartOptions StartGame(std::vector<std::string>& args);

// StartGame, then the runs until the program ends.
[[noreturn]] void GameMain(std::vector<std::string>& args);

}  // namespace game
