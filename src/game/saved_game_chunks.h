#pragma once
// Saved games: the environment the shell's writer and reader work in, and
// each engine's chunk in the order stored games hold them.

#include "game/world.h"

namespace game {

// Fills the world's saved-game environment from the engines start-up made.
void SetUpSaves(GameWorld& w);

}  // namespace game
