#pragma once
// The program's main routine: start-up builds, in one fixed order, the
// game record, the configuration, the devices and every engine (whose
// table rows must come out in their fixed order: saved games store them),
// then loops over runs until the program ends through ExitGame.

#include <string>
#include <vector>

namespace game {

[[noreturn]] void GameMain(std::vector<std::string>& args);

}  // namespace game
