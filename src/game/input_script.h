#pragma once
// The input script: in test builds, the game plays a small script of the
// player's actions named by the environment variable Q7_INPUT_SCRIPT, so
// that tests drive the real program as a child process. Keys and the mouse
// are pushed as SDL events, which reach the game by the player's own path;
// the launcher's controls are worked through its dialog model. Builds
// without tests compile the no-op half (input_script_off.cpp), so the
// program a player runs reads no such script.
//
// One step a line; blank lines and lines starting with '#' are skipped.
// Steps run in order, each once the one before it is done:
//
//   wait line TEXT        until a debug line holding TEXT has been written
//                         since the step before
//   wait frames N         until N more frames were shown
//   wait ms N             until N milliseconds of real time have passed
//                         since the step started (long runs that pace
//                         themselves by the clock, such as scripts/soak)
//   key NAME              a key pressed for one poll of the input (SDL key
//                         names: "S", "Return", "Escape"); "shift+NAME"
//                         holds Shift around it. A key waits for the frame
//                         after the one of the key before it: a frame
//                         takes only the newest key of its polls.
//   tap NAME              a key pressed and released again before the
//                         input is polled, as a press shorter than a frame
//                         ("shift+NAME" as for "key"); it waits for a frame
//                         of its own as "key" does.
//   hold NAME FRAMES      a key pressed and held down for FRAMES frames,
//                         then released; the steps after it go on
//                         meanwhile, so that keys are held together (a
//                         turn and a thrust). While it is down the
//                         keyboard reads it at every poll. The name may
//                         have blanks ("hold Left Ctrl 20").
//   mouse move DX DY      relative motion
//   mouse down|up BUTTON  left, middle or right
//   wheel N               notches (positive: away from the player)
//   shot                  the next frame is written as a screenshot
//   print TEXT            TEXT goes to the debug lines of the window, and
//                         the window is written as a screenshot at once
//   close                 the window's close button
//   click ID              launcher: the control ID of the top dialog that has
//                         it (waits for such a dialog)
//   pick ID TEXT          launcher: the first item of list ID starting with TEXT
//
// Five lines are settings rather than steps, taken wherever they stand:
//
//   memory PHYS PAGE      the low-memory check sees PHYS and PAGE MB free
//   report frames MS      every MS milliseconds of real time, the count of
//                         frames shown so far goes to stderr ("q7: frames
//                         1200 at 60000 ms", the time since the script
//                         was read)
//   random seed N         the game's random numbers start from N rather than
//                         from the clock's seconds, so that two runs of a
//                         script meet the same fights and the same chances
//   frame time MS         every frame shown moves the game clock by MS
//                         (times the time warp) and nothing else moves it,
//                         however long the frame took: what the game does
//                         then hangs on its frames, not on how fast a busy
//                         machine shows them (the real clock goes on); the
//                         start picture is then not held
//   wait limit FRAMES     a "wait line", "click" or "pick" not done after
//                         FRAMES frames (1000 unless set), or a game that
//                         has not ended FRAMES frames after the last step,
//                         stops the game: it names the step and its last
//                         debug lines on stderr and ends with status 3, so
//                         that a test waiting for a line that never comes
//                         fails instead of waiting for ever
//
// A step the script cannot read ends the program at start with a message
// naming its line.

#include "platform/memory_status.h"

namespace cockpit {
struct CockpitManager;
}
namespace shell {
struct Dialog;
}

namespace game {

struct GameWorld;

// Reads the script, when one is named; at the start of the game main.
void StartInputScript();
// True while a script drives the game clock ("frame time"): its steps count
// frames, so the start picture's hold of a few seconds of real time only
// costs a test run time, and is left out.
bool InputScriptDrivesTheClock();
// Once the configuration has seeded the random numbers from the clock.
void InputScriptSeedRandom();
// After every poll of the input devices (each pump of the window messages).
void InputScriptPoll();
// After every frame shown.
void InputScriptFrame();
// When a run of the game ends: keys the script still holds are let go, since
// no frames count down their hold until the next run starts, and the game
// reads a held key at every poll while it waits for the keyboard to empty.
void InputScriptRunEnded();
// Every debug line a script writes.
void InputScriptDebugLine(const char* text);
// After every pass of the launcher's window, with its top dialog; how
// long the launcher may then wait for events, in ms (negative: no limit).
int InputScriptLauncherFrame(shell::Dialog& top, int pass);
// Once the cockpit engine has filled the space simulation's cockpit hooks:
// while a script plays, every hit that shakes a cockpit of the ship it
// struck is told on stderr ("q7: cockpit of ship 51 shakes at level 5"),
// since nothing a game script can read shows the shake.
void WatchHitShakes(GameWorld& world);
// As the cockpit chunk is written (`when` "saved") or read ("loaded"),
// while a script plays: each cockpit's view mode, zoom, tracking mode and
// tracked object, cockpit number, connect mode, grid (flag, shown, the
// scene it is in) and navigation map's state on stderr ("q7: cockpit 3
// loaded: view 1, zoom 98304, zoom flags 3, tracking 3, target 40, number
// 0, connect 0, grid 1 shown 1 in scene 5, nav map 2"), since no native
// reads the view mode or the zoom.
void InputScriptCockpits(const cockpit::CockpitManager& manager, const char* when);

}  // namespace game
