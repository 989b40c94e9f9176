#pragma once
// The exit's hold on the world: the services ExitGame reads (settings,
// screen, message box) and the tear-down of each record start-up makes.
// Start-up arms a record's step right after making it, so that an exit at
// any stage tears down exactly what exists.

#include "shell/exit_game.h"

namespace game {

// Makes ExitGame the program's exit with the world's services.
void InstallExit();

// A warning box with a text of the system's 8-bit code page (Windows-1252,
// as every text of the program's own is); the box is shown in UTF-8.
void ShowWarning(const char* text);

// Fills the exit's slot for `step` with the world's tear-down of that
// record; a step the world has no tear-down for stays empty.
void ArmExitStep(shell::ExitStep step);

}  // namespace game
