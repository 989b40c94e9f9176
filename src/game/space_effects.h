#pragma once
// What hits and deaths in space show and sound like in the game: the
// effects and sounds of the space engine behind its combat hooks, and the
// sound table's answer to whether an impact sound still plays.

#include "game/world.h"

namespace game {

// After the space engine's sounds are connected (ConnectSpaceBodies).
void ConnectSpaceEffects(GameWorld& w);

}  // namespace game
