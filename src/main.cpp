// Process entry: the foundation splits the command line and hands it to
// the game main (src/game/).
#include <string>
#include <vector>

#include "foundation/process_entry.h"
#include "game/startup.h"

// The system's OpenGL and desktop-bus libraries keep a few allocations for
// the life of the process; the sanitizer build should not call them leaks.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libdbus\nleak:libEGL\nleak:libGL\nleak:_dri.so\nleak:libgallium\nleak:libLLVM\n"
         "leak:libglapi\n";
}

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(leak_sanitizer)
// A library that SDL or the GL loader unloads before the exit-time leak
// check leaves its allocations with no module name, so the suppressions
// above cannot match them and every run of the sanitizer build fails. In
// that build libraries stay loaded, as they would at exit anyway: this
// definition takes the place of the C library's (and of the sanitizer
// runtime's weak one, which only passes the call on). The game's own code
// is in this program, whose leaks are reported as ever.
extern "C" int dlclose(void*) { return 0; }
#endif
#endif

namespace {

int Main(std::vector<std::string>& args) { game::GameMain(args); }

}  // namespace

int main(int argc, char** argv) { return foundation::ProcessEntry(argc, argv, Main); }
